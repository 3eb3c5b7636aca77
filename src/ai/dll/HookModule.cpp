#include "HookModule.h"

#include "HookPermissions.h"
#include "Misc.h"
#include "log/Log.h"

static const char INFO_CLASS[] = "com.orx.bramel.quib.injector.HookModuleInfo";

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

namespace {

// Calls owner's static addReads(module, other) for each module that the
// descriptor requires (of those present) and addExports(module, package) for
// each package that it exports to all, as quib's HookModuleInfo lists them;
// false after an exception, which is cleared.
bool applyEdges(JNIEnv* env, jclass info, jobject descriptor, jobject module, jclass owner, jmethodID addReads,
                jmethodID addExports) {
    jmethodID exported = env->GetStaticMethodID(info, "exportedPackages",
                                                "(Ljava/lang/module/ModuleDescriptor;)[Ljava/lang/String;");
    jmethodID required = exported != NULL ? env->GetStaticMethodID(info, "requiredModules",
                                                                   "(Ljava/lang/module/ModuleDescriptor;)[Ljava/lang/Module;")
                                          : NULL;
    jobjectArray arrays[2] = {NULL, NULL};
    if (required != NULL) {
        arrays[0] = (jobjectArray)env->CallStaticObjectMethod(info, required, descriptor);
        arrays[1] = env->ExceptionCheck() ? NULL : (jobjectArray)env->CallStaticObjectMethod(info, exported, descriptor);
    }
    bool done = arrays[0] != NULL && arrays[1] != NULL && !env->ExceptionCheck();
    for (int kind = 0; done && kind < 2; kind++) {
        jsize count = env->GetArrayLength(arrays[kind]);
        for (jsize i = 0; done && i < count; i++) {
            jobject element = env->GetObjectArrayElement(arrays[kind], i);
            env->CallStaticVoidMethod(owner, kind == 0 ? addReads : addExports, module, element);
            done = !env->ExceptionCheck();
            env->DeleteLocalRef(element);
        }
    }
    env->ExceptionClear();
    for (jobject local : arrays) {
        if (local != NULL) env->DeleteLocalRef(local);
    }
    return done;
}

// The descriptor's exports and requires applied to module through the JDK's
// own jdk.internal.module.Modules (JNI reaches it whatever the module
// system exports); false after an exception, which is cleared.
bool exportAndRead(JNIEnv* env, jclass info, jobject descriptor, jobject module) {
    jclass modules = env->FindClass("jdk/internal/module/Modules");
    jmethodID addExports = modules != NULL ? env->GetStaticMethodID(modules, "addExports",
                                                                    "(Ljava/lang/Module;Ljava/lang/String;)V")
                                           : NULL;
    jmethodID addReads = addExports != NULL ? env->GetStaticMethodID(modules, "addReads",
                                                                     "(Ljava/lang/Module;Ljava/lang/Module;)V")
                                            : NULL;
    bool done = addReads != NULL && applyEdges(env, info, descriptor, module, modules, addReads, addExports);
    env->ExceptionClear();
    if (modules != NULL) env->DeleteLocalRef(modules);
    return done;
}

// What a module of a layer gets from its descriptor, given to module
// directly: the VM's read edges and exports to all, and the Module's own
// record of them (reads, exportedPackages), so that reflection sees the
// same. Module's private members, as JNI reaches them; false, with nothing
// changed, where this JDK lacks one of them (an exception is cleared). The
// Modules API does the same, but spins a lambda on its first export: a few
// milliseconds of every start-up.
bool recordAsLayerWould(JNIEnv* env, jclass info, jobject descriptor, jobject module) {
    jclass moduleClass = env->FindClass("java/lang/Module");
    jfieldID everyoneField =
        moduleClass != NULL ? env->GetStaticFieldID(moduleClass, "EVERYONE_SET", "Ljava/util/Set;") : NULL;
    jfieldID readsField = everyoneField != NULL ? env->GetFieldID(moduleClass, "reads", "Ljava/util/Set;") : NULL;
    jfieldID exportsField =
        readsField != NULL ? env->GetFieldID(moduleClass, "exportedPackages", "Ljava/util/Map;") : NULL;
    jmethodID addReads0 = exportsField != NULL ? env->GetStaticMethodID(moduleClass, "addReads0",
                                                                        "(Ljava/lang/Module;Ljava/lang/Module;)V")
                                               : NULL;
    jmethodID addExportsToAll0 = addReads0 != NULL ? env->GetStaticMethodID(moduleClass, "addExportsToAll0",
                                                                            "(Ljava/lang/Module;Ljava/lang/String;)V")
                                                   : NULL;
    jmethodID exportsToAll = addExportsToAll0 != NULL
                                 ? env->GetStaticMethodID(info, "exportsToAll",
                                                          "(Ljava/lang/module/ModuleDescriptor;Ljava/util/Set;)Ljava/util/Map;")
                                 : NULL;
    jmethodID reads = exportsToAll != NULL ? env->GetStaticMethodID(info, "reads",
                                                                    "(Ljava/lang/module/ModuleDescriptor;)Ljava/util/Set;")
                                           : NULL;
    jobject everyone = reads != NULL ? env->GetStaticObjectField(moduleClass, everyoneField) : NULL;
    jobject exportsRecord = everyone != NULL ? env->CallStaticObjectMethod(info, exportsToAll, descriptor, everyone)
                                             : NULL;
    jobject readsRecord = exportsRecord != NULL && !env->ExceptionCheck()
                              ? env->CallStaticObjectMethod(info, reads, descriptor)
                              : NULL;
    bool done = readsRecord != NULL && !env->ExceptionCheck();
    env->ExceptionClear();
    done = done && applyEdges(env, info, descriptor, module, moduleClass, addReads0, addExportsToAll0);
    if (done) {
        env->SetObjectField(module, readsField, readsRecord);
        env->SetObjectField(module, exportsField, exportsRecord);
    }
    jobject locals[] = {moduleClass, everyone, exportsRecord, readsRecord};
    for (jobject local : locals) {
        if (local != NULL) env->DeleteLocalRef(local);
    }
    return done;
}

}  // namespace

void bindQuibModule(JNIEnv* env, jobject hookLoader, jobjectArray urls, jobject parent) {
    jclass urlClassLoader = env->FindClass("java/net/URLClassLoader");
    jmethodID init = urlClassLoader != NULL
                         ? env->GetMethodID(urlClassLoader, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V")
                         : NULL;
    jobject finder = init != NULL ? env->NewObject(urlClassLoader, init, urls, parent) : NULL;
    env->ExceptionClear();
    // No such class (a hook class path without quib.jar), or Java 8: the
    // hook's classes stay in the hook class loader's unnamed module.
    jclass info = finder != NULL ? loadClassThrough(env, finder, INFO_CLASS) : NULL;
    if (info != NULL) {
        // Under a SecurityManager, reading the descriptor needs quib's own
        // permissions already.
        grantHookPermissions(env, info, finder);
    }
    jmethodID describe =
        info != NULL ? env->GetStaticMethodID(info, "descriptor", "()Ljava/lang/module/ModuleDescriptor;") : NULL;
    env->ExceptionClear();
    jobject descriptor = describe != NULL ? env->CallStaticObjectMethod(info, describe) : NULL;
    env->ExceptionClear();
    if (descriptor != NULL) {
        jclass modules = env->FindClass("jdk/internal/module/Modules");
        jmethodID defineModule = modules != NULL
                                     ? env->GetStaticMethodID(modules, "defineModule",
                                                              "(Ljava/lang/ClassLoader;Ljava/lang/module/"
                                                              "ModuleDescriptor;Ljava/net/URI;)Ljava/lang/Module;")
                                     : NULL;
        jobject module = defineModule != NULL ? env->CallStaticObjectMethod(modules, defineModule, hookLoader,
                                                                            descriptor, (jobject)NULL)
                                              : NULL;
        if (module == NULL || env->ExceptionCheck() ||
            (!recordAsLayerWould(env, info, descriptor, module) && !exportAndRead(env, info, descriptor, module))) {
            logError("quib's classes cannot be defined as the module com.orx.bramel.quib; they stay in the hook "
                     "class loader's unnamed module!");
            handleJavaException(env);
        }
        jobject locals[] = {modules, module};
        for (jobject local : locals) {
            if (local != NULL) env->DeleteLocalRef(local);
        }
    }
    jobject locals[] = {urlClassLoader, finder, info, descriptor};
    for (jobject local : locals) {
        if (local != NULL) {
            env->DeleteLocalRef(local);
        }
    }
}
