#include "Log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "../Config.h"

#include <atomic>
#include <mutex>

static std::atomic<FILE*> logFile{NULL};
static std::atomic<PROBE_BOOL> logFileFailed{FALSE};
static std::mutex logFileOpening;
// The trace shows the nesting of work on each thread.
static thread_local int traceIndent = 0;

// Until a configuration file has been opened every kind of line is written.
static bool gateOpen(PROBE_BOOL flag) {
    return !configRead || flag;
}

// The stream for error, warning and plain lines: the log file once it could be
// opened, else the given standard stream. One failed open is reported and latched.
static FILE* getLogFile(FILE* defaultFile) {
    FILE* file = logFile.load();
    if (file != NULL) {
        return file;
    }
    if (logFileFailed || config.logFileName == NULL) {
        return defaultFile;
    }
    int error = 0;
    {
        // One thread opens the file; no Java code runs under this lock.
        std::lock_guard<std::mutex> opening(logFileOpening);
        file = logFile.load();
        if (file != NULL) {
            return file;
        }
        if (logFileFailed) {
            return defaultFile;
        }
        file = fopen(config.logFileName, "a");
        if (file != NULL) {
            time_t now = time(NULL);
            char text[64];
            fprintf(file, "--------------- %s", ctime_r(&now, text));
            fflush(file);
            logFile.store(file);
            return file;
        }
        error = errno;
        logFileFailed = TRUE;
    }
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
