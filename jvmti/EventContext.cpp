// The event's context, per thread, its references held as global references
// while the event runs: the event's own local references belong to a frame
// that the hook's native calls do not see. The module is worked out only
// when a transformer asks for it.
#include "EventContext.h"

#include <string.h>

#include <atomic>
#include <string>

#include "Host.h"
#include "quib.h"

namespace {

thread_local EventContext current = {NULL, NULL, NULL, NULL, PASS_ALL};
std::atomic<bool> kindsReported{false};
std::atomic<bool> nonRetransformable{false};
std::atomic<bool> retransformable{false};

// The first pass of the event that ended last on this thread.
thread_local std::string firstPassName;
thread_local int firstPassFlags = -1;

jobject globalOrNull(JNIEnv* jni, jobject local) {
    return local != NULL ? jni->NewGlobalRef(local) : NULL;
}

jobject localOrNull(JNIEnv* env, jobject global) {
    return global != NULL ? env->NewLocalRef(global) : NULL;
}

jobject JNICALL eventLoader0(JNIEnv* env, jclass type) {
    (void)type;
    return localOrNull(env, current.loader);
}

jclass JNICALL eventClassBeingRedefined0(JNIEnv* env, jclass type) {
    (void)type;
    return (jclass)localOrNull(env, current.classBeingRedefined);
}

jobject JNICALL eventProtectionDomain0(JNIEnv* env, jclass type) {
    (void)type;
    return localOrNull(env, current.protectionDomain);
}

jint JNICALL eventPass0(JNIEnv* env, jclass type) {
    (void)env;
    (void)type;
    return current.pass;
}

// A class and a method found once and kept: FindClass and GetMethodID cost
// more than the call they serve.
struct CachedMethod {
    std::atomic<jclass> type{NULL};
    std::atomic<jmethodID> method{NULL};
};

bool findCached(JNIEnv* env, CachedMethod* cached, const char* className, const char* name, const char* descriptor,
                bool isStatic) {
    if (cached->method.load() != NULL) {
        return true;
    }
    jclass local = env->FindClass(className);
    jmethodID method = NULL;
    if (local != NULL) {
        method = isStatic ? env->GetStaticMethodID(local, name, descriptor) : env->GetMethodID(local, name, descriptor);
    }
    if (method == NULL) {
        if (local != NULL) env->DeleteLocalRef(local);
        return false;
    }
    jclass global = (jclass)env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    jclass expected = NULL;
    if (!cached->type.compare_exchange_strong(expected, global)) {
        env->DeleteGlobalRef(global);  // another thread was first
    }
    cached->method.store(method);
    return true;
}

// The unnamed module of a loader (the boot loader's for null).
jobject unnamedModule(JNIEnv* env, jobject loader) {
    static CachedMethod ofLoader;
    static CachedMethod ofBootLoader;
    jobject module = NULL;
    if (loader != NULL) {
        if (findCached(env, &ofLoader, "java/lang/ClassLoader", "getUnnamedModule", "()Ljava/lang/Module;", false)) {
            module = env->CallObjectMethod(loader, ofLoader.method.load());
        }
    } else {
        // JNI is not held to module access: the boot loader's unnamed module
        // has no public accessor.
        if (findCached(env, &ofBootLoader, "jdk/internal/loader/BootLoader", "getUnnamedModule",
                       "()Ljava/lang/Module;", true)) {
            module = env->CallStaticObjectMethod(ofBootLoader.type.load(), ofBootLoader.method.load());
        }
    }
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return NULL;
    }
    return module;
}

// The class's module: a redefined class's own; for a new class the named
// module that holds its package in its loader, or else the loader's unnamed
// module.
jobject JNICALL eventModule0(JNIEnv* env, jclass type) {
    (void)type;
    if (current.classBeingRedefined != NULL) {
        return env->GetModule(current.classBeingRedefined);
    }
    if (current.name != NULL) {
        const char* slash = strrchr(current.name, '/');
        std::string package = slash != NULL ? std::string(current.name, (size_t)(slash - current.name)) : "";
        jobject module = NULL;
        if (jvmti->GetNamedModule(current.loader, package.c_str(), &module) == JVMTI_ERROR_NONE && module != NULL) {
            return module;
        }
    }
    return unnamedModule(env, current.loader);
}

void JNICALL setTransformerKinds0(JNIEnv* env, jclass type, jboolean hasNonRetransformable,
                                  jboolean hasRetransformable) {
    (void)env;
    (void)type;
    nonRetransformable.store(hasNonRetransformable == JNI_TRUE);
    retransformable.store(hasRetransformable == JNI_TRUE);
    kindsReported.store(true);
}

}  // namespace

void addEventContextNatives(std::vector<JNINativeMethod>* natives) {
    const JNINativeMethod methods[] = {
        {(char*)"eventLoader0", (char*)"()Ljava/lang/ClassLoader;", (void*)eventLoader0},
        {(char*)"eventClassBeingRedefined0", (char*)"()Ljava/lang/Class;", (void*)eventClassBeingRedefined0},
        {(char*)"eventProtectionDomain0", (char*)"()Ljava/security/ProtectionDomain;", (void*)eventProtectionDomain0},
        {(char*)"eventModule0", (char*)"()Ljava/lang/Object;", (void*)eventModule0},
        {(char*)"eventPass0", (char*)"()I", (void*)eventPass0},
        {(char*)"setTransformerKinds0", (char*)"(ZZ)V", (void*)setTransformerKinds0},
    };
    natives->insert(natives->end(), methods, methods + sizeof methods / sizeof methods[0]);
}

int planDelivery(int pass, bool live, bool redefinition, bool engineSteps, int earlier) {
    int flags = redefinition ? QUIB_EVENT_REDEFINITION : 0;
    if (pass == PASS_ALL || !live) {
        return pass == PASS_RETRANSFORMABLE ? -1 : flags;
    }
    bool known = kindsReported.load();
    bool other = nonRetransformable.load();
    bool retransformableOnes = retransformable.load();
    if (pass == PASS_NOT_RETRANSFORMABLE) {
        if (known && (other || !retransformableOnes)) {
            return flags;  // the hook's transformers that cannot retransform, or none at all
        }
        return engineSteps ? flags | QUIB_EVENT_NO_HOOK : -1;
    }
    if (known && !retransformableOnes) {
        return -1;
    }
    if (earlier >= 0) {
        flags |= QUIB_EVENT_COUNTED | ((earlier & QUIB_EVENT_NO_HOOK) == 0 ? QUIB_EVENT_OFFERED : 0) |
                 (earlier & QUIB_EVENT_CHANGED);
    }
    return flags;
}

void noteFirstPass(const char* name, int flags) {
    firstPassName = name != NULL ? name : "";
    firstPassFlags = flags;
}

int takeFirstPass(const char* name) {
    int flags = firstPassFlags;
    firstPassFlags = -1;
    return flags >= 0 && firstPassName == (name != NULL ? name : "") ? flags : -1;
}

EventContext beginEventContext(JNIEnv* jni, jobject loader, jclass classBeingRedefined, jobject protectionDomain,
                               const char* name, int pass) {
    EventContext outer = current;
    current.loader = globalOrNull(jni, loader);
    current.classBeingRedefined = (jclass)globalOrNull(jni, classBeingRedefined);
    current.protectionDomain = globalOrNull(jni, protectionDomain);
    current.name = name;
    current.pass = pass;
    return outer;
}

void endEventContext(JNIEnv* jni, EventContext outer) {
    jobject held[] = {current.loader, current.classBeingRedefined, current.protectionDomain};
    for (jobject ref : held) {
        if (ref != NULL) {
            jni->DeleteGlobalRef(ref);
        }
    }
    current = outer;
}
