/*
 * Splits manifest text into lines and collects the main section's attributes in order, joining
 * continuation lines onto the attribute before them. Lookups then scan that list: manifestValue
 * matches a name without regard to case, and manifestSaysTrue trims the value it finds and
 * compares it with "true".
 */
#include "ManifestAttributes.h"

#include <strings.h>

ManifestAttributes parseManifestMain(const char* text, size_t length) {
    ManifestAttributes attributes;
    bool attributeOpen = false;  // the last line was an attribute that a continuation may extend
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n' && text[end] != '\r') {
            end++;
        }
        std::string line(text + at, end - at);
        // Past the line's end: CR LF counts as one.
        at = end < length && text[end] == '\r' && end + 1 < length && text[end + 1] == '\n' ? end + 2 : end + 1;
        if (line.empty()) {
            break;  // the main section ends here
        }
        if (line[0] == ' ') {
            if (attributeOpen) {
                // Only the one leading space is dropped: "Main-Class: a.B" followed by " ar" gives
                // "a.Bar".
                attributes.back().value.append(line, 1, std::string::npos);
            }
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            // A malformed line closes the attribute, so continuations after it are dropped.
            attributeOpen = false;
            continue;
        }
        ManifestAttribute attribute;
        attribute.name = line.substr(0, colon);
        // Only one space after the colon is skipped: "Name:  x" keeps " x".
        size_t valueStart = colon + 1 < line.size() && line[colon + 1] == ' ' ? colon + 2 : colon + 1;
        attribute.value = line.substr(valueStart);
        attributes.push_back(attribute);
        attributeOpen = true;
    }
    return attributes;
}

const std::string* manifestValue(const ManifestAttributes& attributes, const char* name) {
    // Scanning backwards makes a repeated name answer its last value.
    for (size_t i = attributes.size(); i > 0; i--) {
        // strcasecmp would stop at an embedded NUL and match on the prefix alone, so such a name
        // is refused.
        if (strcasecmp(attributes[i - 1].name.c_str(), name) == 0 && attributes[i - 1].name.find('\0') ==
                                                                             std::string::npos) {
            return &attributes[i - 1].value;
        }
    }
    return NULL;
}

std::string trimBlanks(const std::string& value) {
    const char* blanks = " \t\r\n";
    size_t first = value.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return "";
    }
    return value.substr(first, value.find_last_not_of(blanks) - first + 1);
}

bool manifestSaysTrue(const ManifestAttributes& attributes, const char* name) {
    // For the same reason, "true\0x" reads as "true" through c_str but is rejected.
    const std::string* value = manifestValue(attributes, name);
    return value != NULL && strcasecmp(trimBlanks(*value).c_str(), "true") == 0 &&
           value->find('\0') == std::string::npos;
}
