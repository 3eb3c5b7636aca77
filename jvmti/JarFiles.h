// Jar files read before any Java runs, with minizip (over zlib): an agent jar's manifest,
// and whether a file is a jar that can be read at all.
#ifndef QUIB_JVMTI_JAR_FILES_H
#define QUIB_JVMTI_JAR_FILES_H

#include <stddef.h>

#include <string>

// At most this much of a manifest is read: its main section comes first, and
// the per-entry sections of a large signed jar can run to megabytes.
const size_t MANIFEST_READ_LIMIT = 1 << 20;

// The first MANIFEST_READ_LIMIT bytes at most of the jar's
// META-INF/MANIFEST.MF (found without regard to case) in *text, empty when
// the jar has none; false, with why in *why, when the jar cannot be read.
bool readJarManifest(const char* path, std::string* text, std::string* why);

// Whether path is a zip file that minizip can open; why not in *why.
bool isReadableJar(const char* path, std::string* why);

#endif
