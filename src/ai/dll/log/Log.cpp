#include "Log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "../Config.h"

static FILE* logFile = NULL;
static PROBE_BOOL logFileFailed = FALSE;
static int traceIndent = 0;

// Until a configuration file has been opened every kind of line is written.
static bool gateOpen(PROBE_BOOL flag) {
    return !configRead || flag;
}

// The stream for error, warning and plain lines: the log file once it could be
// opened, else the given standard stream. One failed open is reported and latched.
static FILE* getLogFile(FILE* defaultFile) {
    if (logFile != NULL) {
        return logFile;
    }
    if (logFileFailed || config.logFileName == NULL) {
        return defaultFile;
    }
    FILE* file = fopen(config.logFileName, "a");
    if (file != NULL) {
        logFile = file;
        time_t now = time(NULL);
        fprintf(logFile, "--------------- %s", ctime(&now));
        fflush(logFile);
        return logFile;
    }
    int error = errno;
    logFileFailed = TRUE;
    logError("Error opening log file '%s' for writing (fopen=%d)!", config.logFileName, error);
    return defaultFile;
}

static void writeLine(FILE* defaultFile, const char* kind, const char* message, va_list args) {
    FILE* stream = getLogFile(defaultFile);
    fputs("QUIB: ", stream);
    fputs(kind, stream);
    vfprintf(stream, message, args);
    fputs("\n", stream);
    fflush(stream);
}

void logError(const char* message, ...) {
    if (!gateOpen(config.loggingException)) {
        return;
    }
    va_list args;
    va_start(args, message);
    writeLine(stderr, "Error: ", message, args);
    va_end(args);
}

void logMessage(const char* message, ...) {
    if (!gateOpen(config.loggingMessage)) {
        return;
    }
    va_list args;
    va_start(args, message);
    writeLine(stderr, "Warning: ", message, args);
    va_end(args);
}

void logText(const char* message, ...) {
    if (!gateOpen(config.loggingText)) {
        return;
    }
    va_list args;
    va_start(args, message);
    writeLine(stdout, "", message, args);
    va_end(args);
}

static void writeIndent() {
    for (int i = 0; i < traceIndent; i++) {
        fputs("  ", stdout);
    }
}

void logEntry(const char* functionName) {
    if (!gateOpen(config.loggingEntryExit)) {
        return;
    }
    writeIndent();
    printf("-->  %s\n", functionName);
    fflush(stdout);
    traceIndent++;
}

void logExit(const char* functionName) {
    if (!gateOpen(config.loggingEntryExit)) {
        return;
    }
    traceIndent--;
    writeIndent();
    printf("<--  %s\n", functionName);
    fflush(stdout);
}
