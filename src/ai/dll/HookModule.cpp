#include "HookModule.h"

#include "HookPermissions.h"
#include "Misc.h"
#include "log/Log.h"

static const char LAYER_CLASS[] = "com.orx.bramel.quib.injector.HookModuleLayer";

jclass loadClassThrough(JNIEnv* env, jobject loader, const char* name) {
    jclass classLoader = env->FindClass("java/lang/ClassLoader");
    jmethodID loadClass = classLoader != NULL
                              ? env->GetMethodID(classLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;")
                              : NULL;
    jstring text = loadClass != NULL ? env->NewStringUTF(name) : NULL;
    jclass loaded = text != NULL ? (jclass)env->CallObjectMethod(loader, loadClass, text) : NULL;
    env->ExceptionClear();
    if (text != NULL) env->DeleteLocalRef(text);
    if (classLoader != NULL) env->DeleteLocalRef(classLoader);
    return loaded;
}

jobject defineQuibModule(JNIEnv* env, jobjectArray urls, jobject parent) {
    jclass urlClassLoader = env->FindClass("java/net/URLClassLoader");
    jmethodID init = urlClassLoader != NULL
                         ? env->GetMethodID(urlClassLoader, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V")
                         : NULL;
    jobject finder = init != NULL ? env->NewObject(urlClassLoader, init, urls, parent) : NULL;
    env->ExceptionClear();
    // No such class (a hook class path without quib.jar), or Java 8: the
    // hook's classes stay in the hook class loader's unnamed module.
    jclass layer = finder != NULL ? loadClassThrough(env, finder, LAYER_CLASS) : NULL;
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
    jobject locals[] = {urlClassLoader, finder, layer};
    for (jobject local : locals) {
        if (local != NULL) {
            env->DeleteLocalRef(local);
        }
    }
    return loader;
}
