// The event's loader per thread. The JVM looks up an unregistered native
// among the agent libraries too, so the default hook's eventLoader0 binds to
// the function below, which answers with the loader of the innermost event on
// the calling thread. The loader is held as a global reference while the
// event runs: the event's own local reference belongs to a frame that the
// hook's native call does not see.
#include "EventLoader.h"

namespace {

thread_local jobject eventLoader = NULL;

}  // namespace

jobject beginEventLoader(JNIEnv* jni, jobject loader) {
    jobject outer = eventLoader;
    eventLoader = loader != NULL ? jni->NewGlobalRef(loader) : NULL;
    return outer;
}

void endEventLoader(JNIEnv* jni, jobject outer) {
    if (eventLoader != NULL) {
        jni->DeleteGlobalRef(eventLoader);
    }
    eventLoader = outer;
}

extern "C" __attribute__((visibility("default"))) jobject JNICALL
Java_com_orx_bramel_quib_injector_JVMPIClassLoadHook_eventLoader0(JNIEnv* env, jclass hookClass) {
    (void)hookClass;
    return eventLoader != NULL ? env->NewLocalRef(eventLoader) : NULL;
}
