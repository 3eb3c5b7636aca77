#include "Misc.h"

#include <time.h>

void handleJavaException(JNIEnv* env) {
    jthrowable exception = env->ExceptionOccurred();
    if (exception != NULL) {
        env->ExceptionDescribe();
        env->ExceptionClear();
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

long long wallClockMillis() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
