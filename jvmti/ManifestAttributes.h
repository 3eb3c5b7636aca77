// The main section of a jar's manifest, read from its bytes as the JDK's
// agent reads it before the JVM is live: "Name: value" lines, a line that
// starts with a space continuing the one before, CR, LF or CR LF ending each
// line, the section ending at the first empty line.
#ifndef QUIB_JVMTI_MANIFEST_ATTRIBUTES_H
#define QUIB_JVMTI_MANIFEST_ATTRIBUTES_H

#include <stddef.h>

#include <string>
#include <vector>

struct ManifestAttribute {
    std::string name;
    std::string value;
};

typedef std::vector<ManifestAttribute> ManifestAttributes;

// The attributes of the main section of length bytes of manifest text, in
// their order. A line with no ':' is passed over, as is a continuation line
// with no attribute before it.
ManifestAttributes parseManifestMain(const char* text, size_t length);

// The value of the last attribute of that name (names compare without
// regard to case), or null.
const std::string* manifestValue(const ManifestAttributes& attributes, const char* name);

// Whether the attribute says "true" (in any case, blanks around it ignored).
bool manifestSaysTrue(const ManifestAttributes& attributes, const char* name);

// The value with the blanks (space, tab, CR, LF) around it taken off.
std::string trimBlanks(const std::string& value);

#endif
