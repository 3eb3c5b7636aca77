// %XX escapes, as the attach options and a manifest's Boot-Class-Path write
// bytes that would otherwise end or split their value.
#ifndef QUIB_JVMTI_PERCENT_ESCAPES_H
#define QUIB_JVMTI_PERCENT_ESCAPES_H

#include <string>

// The value with its %XX escapes decoded (each stands for one byte); a '%'
// not followed by two hex digits stays as written.
std::string decodePercent(const std::string& value);

#endif
