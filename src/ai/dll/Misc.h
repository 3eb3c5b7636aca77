#ifndef QUIB_MISC_H
#define QUIB_MISC_H

#include <jni.h>

// Describes (stack trace on the JVM's standard error) and clears a pending
// Java exception, if there is one.
void handleJavaException(JNIEnv* env);

// Wall clock in milliseconds, for the per-class timings.
long long wallClockMillis();

#endif
