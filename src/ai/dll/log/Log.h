// The engine log: error, warning and plain lines, and an indented trace.
#ifndef QUIB_LOG_H
#define QUIB_LOG_H

#if defined(__GNUC__)
#define QUIB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUIB_PRINTF(fmt, args)
#endif

void logError(const char* message, ...) QUIB_PRINTF(1, 2);
void logMessage(const char* message, ...) QUIB_PRINTF(1, 2);
void logText(const char* message, ...) QUIB_PRINTF(1, 2);
void logEntry(const char* functionName);
void logExit(const char* functionName);

#endif
