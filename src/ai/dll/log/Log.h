// The engine log: error, warning and plain lines, and an indented trace.
#ifndef QUIB_LOG_H
#define QUIB_LOG_H

#include <atomic>

#include "../Variv.h"

#if defined(__GNUC__)
#define QUIB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUIB_PRINTF(fmt, args)
#endif

// Set by the configuration checker (quibconfig): every error and warning
// line is written, to standard error, whatever the file's flags and log file
// say.
extern std::atomic<bool> checkingConfiguration;
// How many error and warning lines were written.
extern std::atomic<long> problemLines;

void logError(const char* message, ...) QUIB_PRINTF(1, 2);
void logMessage(const char* message, ...) QUIB_PRINTF(1, 2);
void logText(const char* message, ...) QUIB_PRINTF(1, 2);
// The statistics summary: written when statistics are on, whatever the other
// flags say, to the log file or else standard error, prefixed "QUIB: ".
void logStatistics(const char* message, ...) QUIB_PRINTF(1, 2);
void logEntry(const char* functionName);
void logExit(const char* functionName);

// An error that would repeat for every class that follows (a hook class that
// cannot be loaded, a map class that cannot be found, a native registration
// that failed): its first occurrence is written whole, later ones only
// counted, with a short line at each power of ten ("QUIB: Error: 100 times:
// ..."). One counter per kind of message, whatever class it names.
typedef struct RepeatedError {
    std::atomic<long> count;
} RepeatedError;

// TRUE when this occurrence was written whole (the caller then also describes
// the pending Java exception; otherwise it only clears it).
PROBE_BOOL logRepeatedError(RepeatedError* error, const char* message, ...) QUIB_PRINTF(2, 3);

#endif
