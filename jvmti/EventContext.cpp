// The event's loader and class being redefined, per thread, held as global
// references while the event runs: the event's own local references belong
// to a frame that the hook's native calls do not see.
#include "EventContext.h"

namespace {

thread_local EventContext current = {NULL, NULL};

jobject globalOrNull(JNIEnv* jni, jobject local) {
    return local != NULL ? jni->NewGlobalRef(local) : NULL;
}

jobject JNICALL eventLoader0(JNIEnv* env, jclass hookClass) {
    (void)hookClass;
    return current.loader != NULL ? env->NewLocalRef(current.loader) : NULL;
}

jclass JNICALL eventClassBeingRedefined0(JNIEnv* env, jclass hookClass) {
    (void)hookClass;
    return current.classBeingRedefined != NULL ? (jclass)env->NewLocalRef(current.classBeingRedefined) : NULL;
}

}  // namespace

const JNINativeMethod EVENT_CONTEXT_NATIVES[] = {
    {(char*)"eventLoader0", (char*)"()Ljava/lang/ClassLoader;", (void*)eventLoader0},
    {(char*)"eventClassBeingRedefined0", (char*)"()Ljava/lang/Class;", (void*)eventClassBeingRedefined0},
};
const int EVENT_CONTEXT_NATIVE_COUNT = 2;

EventContext beginEventContext(JNIEnv* jni, jobject loader, jclass classBeingRedefined) {
    EventContext outer = current;
    current.loader = globalOrNull(jni, loader);
    current.classBeingRedefined = (jclass)globalOrNull(jni, classBeingRedefined);
    return outer;
}

void endEventContext(JNIEnv* jni, EventContext outer) {
    if (current.loader != NULL) {
        jni->DeleteGlobalRef(current.loader);
    }
    if (current.classBeingRedefined != NULL) {
        jni->DeleteGlobalRef(current.classBeingRedefined);
    }
    current = outer;
}
