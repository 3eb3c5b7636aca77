// An agent jar's Boot-Class-Path, read as the JDK reads it and put on the
// bootstrap class search before the agent's class loads.
#ifndef QUIB_JVMTI_BOOT_CLASS_PATH_H
#define QUIB_JVMTI_BOOT_CLASS_PATH_H

#include <string>
#include <vector>

#include <jvmti.h>

// The entries of a Boot-Class-Path value as paths: separated by blanks, %XX
// escapes decoded, a relative entry resolved against the directory of the
// agent jar's real (canonical) path.
std::vector<std::string> bootClassPathEntries(const std::string& value, const std::string& jarPath);

// Appends entries to the bootstrap class search of env: before the JVM is
// live (live false) jars and directories, once it is live jars only, as
// JVMTI allows. Entries that do not exist, or that are neither a jar that
// can be read nor (before the JVM is live) a directory, are left out and
// said in one line however many they are.
void appendBootClassPath(jvmtiEnv* env, const std::vector<std::string>& entries, const std::string& jarPath,
                         bool live);

#endif
