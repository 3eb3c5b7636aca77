/*
 * Makes a bounded, escaped copy of text that can go in a log line. Each byte is copied as itself
 * or as a two- or four-character escape, and the copy ends with "..." once the next piece would
 * not fit.
 */
#include "Quote.h"

#include <stdio.h>
#include <string.h>

QuotedText quoteForLog(const char* text, size_t length) {
    QuotedText quoted;
    // With 512 bytes, room is 508. A break happens at out ≤ 508, so "..." and the NUL still fit,
    // the NUL landing at byte 511 at most.
    static const size_t room = sizeof quoted.text - 4;  // "..." and the NUL
    size_t out = 0;
    for (size_t i = 0; i < length && text[i] != '\0'; i++) {
        unsigned char c = (unsigned char)text[i];
        char escape[5];
        size_t escapeLength = 1;
        escape[0] = (char)c;
        if (c == '\n' || c == '\r' || c == '\t') {
            escape[0] = '\\';
            escape[1] = c == '\n' ? 'n' : (c == '\r' ? 'r' : 't');
            escapeLength = 2;
        } else if (c < 0x20 || c == 0x7F) {
            // Writes four characters plus their NUL, filling the five-byte escape exactly.
            snprintf(escape, sizeof escape, "\\x%02X", c);
            escapeLength = 4;
        }
        // Example: at out 506, a four-byte escape gives 510 > 508, so "..." fills 506–508 and the
        // NUL goes at 509.
        if (out + escapeLength > room) {
            memcpy(quoted.text + out, "...", 3);
            out += 3;
            break;
        }
        memcpy(quoted.text + out, escape, escapeLength);
        out += escapeLength;
    }
    quoted.text[out] = '\0';
    return quoted;
}

QuotedText quoteForLog(const char* text) {
    return quoteForLog(text, strlen(text));
}
