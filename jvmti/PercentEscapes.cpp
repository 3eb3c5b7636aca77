/*
 * Decodes %XX escapes byte by byte: a valid pair becomes high*16+low, so "%4a" gives byte 74, and
 * anything else is copied unchanged.
 */
#include "PercentEscapes.h"

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodePercent(const std::string& value) {
    std::string decoded;
    for (size_t i = 0; i < value.size(); i++) {
        // i + 2 < size requires both digits to be present, so a trailing "%4" stays.
        int high = value[i] == '%' && i + 2 < value.size() ? hexDigit(value[i + 1]) : -1;
        int low = high >= 0 ? hexDigit(value[i + 2]) : -1;
        if (low >= 0) {
            decoded += (char)(high * 16 + low);
            i += 2;
        } else {
            decoded += value[i];
        }
    }
    return decoded;
}
