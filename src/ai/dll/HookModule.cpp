#include "HookModule.h"

#include "HookPermissions.h"
#include "Misc.h"
#include "log/Log.h"

static const char LAYER_CLASS[] = "com.orx.bramel.quib.injector.HookModuleLayer";

jobject defineQuibModule(JNIEnv* env, jobjectArray urls, jobject parent) {
    jclass urlClassLoader = env->FindClass("java/net/URLClassLoader");
    jmethodID init = urlClassLoader != NULL
                         ? env->GetMethodID(urlClassLoader, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V")
                         : NULL;
    jmethodID loadClass = urlClassLoader != NULL
                              ? env->GetMethodID(urlClassLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;")
                              : NULL;
    jobject finder = init != NULL && loadClass != NULL ? env->NewObject(urlClassLoader, init, urls, parent) : NULL;
    jstring name = finder != NULL ? env->NewStringUTF(LAYER_CLASS) : NULL;
    jclass layer = name != NULL ? (jclass)env->CallObjectMethod(finder, loadClass, name) : NULL;
    // No such class (a hook class path without quib.jar), or Java 8: the
    // hook's classes stay in the hook class loader's unnamed module.
    env->ExceptionClear();
    if (layer != NULL) {
        // Under a SecurityManager, defining the layer needs quib's own
        // permissions already.
        grantHookPermissions(env, layer, finder);
    }
    jmethodID define = layer != NULL ? env->GetStaticMethodID(layer, "define",
                                                              "([Ljava/net/URL;Ljava/lang/ClassLoader;)Ljava/lang/ClassLoader;")
                                     : NULL;
    env->ExceptionClear();
    jobject loader = define != NULL ? env->CallStaticObjectMethod(layer, define, urls, parent) : NULL;
    if (env->ExceptionCheck()) {
        logError("quib's classes cannot be defined as the module com.orx.bramel.quib; they stay in the hook class "
                 "loader's unnamed module!");
        handleJavaException(env);
        loader = NULL;
    }
    jobject locals[] = {urlClassLoader, finder, name, layer};
    for (jobject local : locals) {
        if (local != NULL) {
            env->DeleteLocalRef(local);
        }
    }
    return loader;
}
