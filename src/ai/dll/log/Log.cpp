#include "Log.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "../Config.h"

#include <atomic>
#include <mutex>

static std::atomic<FILE*> logFile{NULL};
static std::atomic<PROBE_BOOL> logFileFailed{FALSE};
static std::mutex logFileOpening;
// The trace shows the nesting of work on each thread.
static thread_local int traceIndent = 0;

// Until the attempt to read a configuration file is over (successful or not)
// every kind of line is written; while a file is parsed, lines follow the
// flags as the file sets them.
static bool gateOpen(PROBE_BOOL flag) {
    return flag || checkingConfiguration.load() || (!configRead && !configAttempted.load());
}

std::atomic<bool> checkingConfiguration{false};
std::atomic<long> problemLines{0};

// The stream for error, warning and plain lines: the log file once it could be
// opened, else the given standard stream. One failed open is reported and latched.
static FILE* getLogFile(FILE* defaultFile) {
    if (checkingConfiguration.load()) {
        return defaultFile;
    }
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

// Writes prefix, the formatted message and a line end with one fwrite, so
// that lines of different threads never run into each other (the stream's
// own lock covers each call).
static void writeWholeLine(FILE* stream, const char* prefix, const char* message, va_list args) {
    char small[1024];
    size_t prefixLength = strlen(prefix);
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(NULL, 0, message, measure);
    va_end(measure);
    if (length < 0) {
        length = 0;
    }
    size_t total = prefixLength + (size_t)length + 1;
    char* line = total + 1 <= sizeof small ? small : (char*)malloc(total + 1);
    if (line == NULL) {
        return;
    }
    memcpy(line, prefix, prefixLength);
    vsnprintf(line + prefixLength, (size_t)length + 1, message, args);
    line[total - 1] = '\n';
    fwrite(line, 1, total, stream);
    fflush(stream);
    if (line != small) {
        free(line);
    }
}

static void writeLine(FILE* defaultFile, const char* prefix, const char* message, va_list args) {
    writeWholeLine(getLogFile(defaultFile), prefix, message, args);
}

static void printWholeLine(FILE* stream, const char* prefix, const char* message, ...) {
    va_list args;
    va_start(args, message);
    writeWholeLine(stream, prefix, message, args);
    va_end(args);
}

void logError(const char* message, ...) {
    if (!gateOpen(config.loggingException)) {
        return;
    }
    problemLines++;
    va_list args;
    va_start(args, message);
    writeLine(stderr, "QUIB: Error: ", message, args);
    va_end(args);
}

void logMessage(const char* message, ...) {
    if (!gateOpen(config.loggingMessage)) {
        return;
    }
    problemLines++;
    va_list args;
    va_start(args, message);
    writeLine(stderr, "QUIB: Warning: ", message, args);
    va_end(args);
}

void logText(const char* message, ...) {
    if (!gateOpen(config.loggingText)) {
        return;
    }
    va_list args;
    va_start(args, message);
    writeLine(stdout, "QUIB: ", message, args);
    va_end(args);
}

void logStatistics(const char* message, ...) {
    if (!config.statistics) {
        return;
    }
    va_list args;
    va_start(args, message);
    writeLine(stderr, "QUIB: ", message, args);
    va_end(args);
}

PROBE_BOOL logRepeatedError(RepeatedError* error, const char* message, ...) {
    long count = ++error->count;
    bool whole = count == 1;
    long power = 10;
    while (power < count && power <= __LONG_MAX__ / 10) {
        power *= 10;
    }
    bool milestone = power == count;
    if ((!whole && !milestone) || !gateOpen(config.loggingException)) {
        return whole ? TRUE : FALSE;
    }
    char prefix[64];
    if (whole) {
        snprintf(prefix, sizeof prefix, "QUIB: Error: ");
    } else {
        snprintf(prefix, sizeof prefix, "QUIB: Error: %ld times: ", count);
    }
    va_list args;
    va_start(args, message);
    writeLine(stderr, prefix, message, args);
    va_end(args);
    return whole ? TRUE : FALSE;
}

// One trace line: the indent, the arrow and the name, written whole.
static void writeTraceLine(const char* arrow, const char* functionName) {
    char indent[2 * 64 + 1];
    int depth = traceIndent < 0 ? 0 : (traceIndent > 64 ? 64 : traceIndent);
    memset(indent, ' ', (size_t)(2 * depth));
    indent[2 * depth] = '\0';
    char prefix[sizeof indent + 8];
    snprintf(prefix, sizeof prefix, "%s%s", indent, arrow);
    printWholeLine(stdout, prefix, "%s", functionName);
}

void logEntry(const char* functionName) {
    if (!gateOpen(config.loggingEntryExit)) {
        return;
    }
    writeTraceLine("-->  ", functionName);
    traceIndent++;
}

void logExit(const char* functionName) {
    if (!gateOpen(config.loggingEntryExit)) {
        return;
    }
    traceIndent--;
    writeTraceLine("<--  ", functionName);
}
