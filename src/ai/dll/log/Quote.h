// Text from outside (the configuration file, its values) as it may stand in a
// log line: control characters written as escapes, so that a message never
// breaks a line or moves the terminal's cursor, and the length bounded.
#ifndef QUIB_QUOTE_H
#define QUIB_QUOTE_H

#include <stddef.h>

typedef struct QuotedText {
    char text[512];
} QuotedText;

// The first length bytes of text (fewer at a NUL), with CR, LF and tab as
// \r, \n and \t, any other byte below 0x20 and 0x7F as \xHH, and "..." where
// the result would not fit.
QuotedText quoteForLog(const char* text, size_t length);
// The same for a NUL-terminated text.
QuotedText quoteForLog(const char* text);

#endif
