// What the engine did, for the summary that statistics=true writes at the
// JVM's exit: classes counted by what became of them, and the time spent in
// the engine's native steps and in the hook. With statistics off nothing here
// reads a clock or counts.
#ifndef QUIB_STATISTICS_H
#define QUIB_STATISTICS_H

#include <jni.h>

typedef enum StatisticsCounter {
    CLASSES_INCLUDED,  // the filters include the class
    CLASSES_OFFERED,   // handed to the hook
    CLASSES_CHANGED,   // the hook's answer replaced the class
    CLASSES_REFUSED,   // the hook's answer failed its check
    CLASSES_CORRUPT,   // left alone: not a class file the engine can read
    STATISTICS_COUNTER_COUNT
} StatisticsCounter;

// Adds one to the counter when statistics are on.
void countClass(StatisticsCounter counter);

// Wall clock in nanoseconds.
long long statisticsClock();

// Timing of one call of quibProcessClass on this thread, begun and ended
// around the call; nested calls (classes that Java code run by the engine
// loads) are part of the outer call's time. The end answers the elapsed time.
long long beginClassTiming();
long long endClassTiming(long long start);
// Time spent in the hook's probeClass by the current class, and in the
// hook's creation.
void recordHookTime(long long nanos);
void recordHookCreationTime(long long nanos);

// Writes the summary through the engine log, once per process, when
// statistics are on; with env, the default hook's lines for its transformers
// too.
void writeStatisticsSummary(JNIEnv* env);

#endif
