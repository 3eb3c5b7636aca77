#include "Misc.h"

void handleJavaException(JNIEnv* env) {
    jthrowable exception = env->ExceptionOccurred();
    if (exception != NULL) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        env->DeleteLocalRef(exception);
    }
}
