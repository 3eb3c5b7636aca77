/*
 * Clears a pending Java exception so later JNI calls can run, printing its stack trace first
 * unless the caller asks for a silent clear.
 */
#include "Misc.h"

void handleJavaException(JNIEnv* env) {
    jthrowable exception = env->ExceptionOccurred();
    if (exception != NULL) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        // ExceptionOccurred returned a new local reference; deleting it stops references piling up
        // when a native frame handles many exceptions.
        env->DeleteLocalRef(exception);
    }
}

void handleRepeatedJavaException(JNIEnv* env, bool described) {
    if (described) {
        handleJavaException(env);
    } else {
        env->ExceptionClear();
    }
}
