/*
 * Collects the counters and timings behind the statistics summary in process-wide atomics, so
 * class-loading threads can update them without a lock. A thread-local depth lets only the
 * outermost quibProcessClass call on each thread add engine and hook time, because nested calls
 * already fall within it. writeStatisticsSummary reads everything once and writes it through the
 * engine log.
 */
#include "Statistics.h"

#include <time.h>

#include <atomic>

#include "Config.h"
#include "Inject.h"
#include "InstrumentJNI.h"
#include "log/Log.h"
#include "quib.h"

static std::atomic<long> counters[STATISTICS_COUNTER_COUNT];
static std::atomic<long long> engineNanos{0};        // outermost calls of quibProcessClass
static std::atomic<long long> hookNanos{0};          // probeClass within them
static std::atomic<long long> hookCreationNanos{0};  // the hook and its transformers created
static std::atomic<bool> summaryWritten{false};
// Nesting depth of quibProcessClass on this thread. beginClassTiming and endClassTiming must be
// called in pairs to keep it balanced.
static thread_local int classDepth = 0;

// Once per delivery: what an earlier delivery of the same event (the host's
// other JVMTI environment) counted is not counted again.
void countClass(StatisticsCounter counter) {
    if (!config.statistics) {
        return;
    }
    int flags = currentEventFlags();
    // CLASSES_REFUSED maps to mask 0, so the test below always passes and every refusal counts,
    // even when an earlier delivery of the event has already counted one.
    int countedBefore = counter == CLASSES_OFFERED   ? QUIB_EVENT_OFFERED
                        : counter == CLASSES_CHANGED ? QUIB_EVENT_CHANGED
                        : counter == CLASSES_REFUSED ? 0  // each answer refused counts
                                                     : QUIB_EVENT_COUNTED;
    if ((flags & countedBefore) == 0) {
        counters[counter].fetch_add(1, std::memory_order_relaxed);
    }
}

long long statisticsClock() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds are folded into one count; for example, 2 s and 500 ns give
    // 2000000500.
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long beginClassTiming() {
    classDepth++;
    return statisticsClock();
}

long long endClassTiming(long long start) {
    long long elapsed = statisticsClock() - start;
    // Only the outermost call adds its elapsed time, because nested calls' time is already inside
    // it and would otherwise be counted twice.
    if (--classDepth == 0) {
        engineNanos.fetch_add(elapsed, std::memory_order_relaxed);
    }
    return elapsed;
}

void recordHookTime(long long nanos) {
    // Hook time counts only at depth 1, so it stays a part of the outermost engine time that the
    // summary subtracts.
    if (classDepth == 1) {
        hookNanos.fetch_add(nanos, std::memory_order_relaxed);
    }
}

void recordHookCreationTime(long long nanos) {
    hookCreationNanos.fetch_add(nanos, std::memory_order_relaxed);
}

static double millis(long long nanos) {
    return (double)nanos / 1e6;
}

static void writeHookLine(const char* line) {
    logStatistics("Summary: %s", line);
}

void writeStatisticsSummary(JNIEnv* env) {
    // exchange lets only the first caller in the process write the summary, even when several
    // threads reach exit at once.
    if (!config.statistics || summaryWritten.exchange(true)) {
        return;
    }
    long value[STATISTICS_COUNTER_COUNT];
    for (int i = 0; i < STATISTICS_COUNTER_COUNT; i++) {
        value[i] = counters[i].load();
    }
    logStatistics("Summary: %d classes seen: %ld included, %ld offered to the hook, %ld changed by it, %ld of its "
                  "answers refused, %ld left alone as corrupt.",
                  classCount.load(), value[CLASSES_INCLUDED], value[CLASSES_OFFERED], value[CLASSES_CHANGED],
                  value[CLASSES_REFUSED], value[CLASSES_CORRUPT]);
    long long engine = engineNanos.load();
    long long hook = hookNanos.load();
    // The engine's own time excludes the hook and never goes negative; for example, 50 ms engine
    // and 30 ms hook print as 20 ms.
    logStatistics("Summary: %.1f ms in the engine's native steps, %.1f ms in the hook, %.1f ms to create the hook.",
                  millis(engine > hook ? engine - hook : 0), millis(hook), millis(hookCreationNanos.load()));
    if (env != NULL) {
        forEachHookStatisticsLine(env, writeHookLine);
    }
}
