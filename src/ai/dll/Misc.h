#ifndef QUIB_MISC_H
#define QUIB_MISC_H

#include <jni.h>

// Describes (stack trace on the JVM's standard error) and clears a pending
// Java exception, if there is one.
void handleJavaException(JNIEnv* env);
// The same after an error line that was written whole; after one that was
// only counted (see logRepeatedError), the exception is cleared silently.
void handleRepeatedJavaException(JNIEnv* env, bool described);

#endif
