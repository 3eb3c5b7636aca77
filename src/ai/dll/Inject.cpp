// The Java hook bridge. Java objects the engine keeps are JNI global
// references, created on first use and published once: when two threads
// create the same reference at once, one wins and the other deletes its own.
// No native lock is held while Java code runs.
#include "Inject.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "ClassFile.h"
#include "Config.h"
#include "HookModule.h"
#include "HookPermissions.h"
#include "InstrumentJNI.h"
#include "Misc.h"
#include "Statistics.h"
#include "log/Log.h"
#include "log/Quote.h"
#include "quib.h"

std::atomic<int> totalJavaTime{0};
std::atomic<PROBE_BOOL> classLoaderMapEnabled{FALSE};

static std::atomic<jobject> globalHookClassLoader{NULL};
static std::atomic<jclass> globalURLClassLoaderClass{NULL};
static std::atomic<jclass> globalHookClass{NULL};
static std::atomic<jobject> globalHookObject{NULL};
static std::atomic<jmethodID> globalProbeClassMethod{NULL};
// probeClassFor(String, byte[], int), where the hook has it (the default hook).
static std::atomic<jmethodID> globalProbeClassForMethod{NULL};
static std::atomic<jclass> globalClassLoaderMapClass{NULL};
static std::atomic<PROBE_BOOL> inAddWatchCall{FALSE};
static std::atomic<bool> creatingHookObject{false};
// The default hook declares that it takes the classes that load while it
// runs (its static boolean TAKES_NESTED_CLASSES): it guards itself against
// its own reentry.
static std::atomic<bool> hookGuardsItself{false};
static std::atomic<PROBE_BOOL> watchRegistered{FALSE};
// Mistakes of the configuration that no later class can mend: said once, in
// words that name the fix, and not tried again.
static std::atomic<bool> hookLoaderImpossible{false};  // a class path value is not a URL
static std::atomic<bool> hookClassMissing{false};      // the hook class is not on the hook class path
static std::atomic<bool> quibJarMissingReported{false};
// The host's natives for classes of the hook class path, offered before the
// live phase.
typedef struct HostNatives {
    const char* className;
    const JNINativeMethod* methods;
    int count;
} HostNatives;
static HostNatives hostNatives[4];
static int hostNativesCount = 0;

static const char* const URL_CLASS = "java/net/URL";
static const char* const URL_INIT_DESCRIPTOR = "(Ljava/lang/String;)V";
static const char* const URL_CLASS_LOADER_CLASS = "java/net/URLClassLoader";
static const char* const URL_CLASS_LOADER_INIT_DESCRIPTOR = "([Ljava/net/URL;Ljava/lang/ClassLoader;)V";
static const char* const LOAD_CLASS_DESCRIPTOR = "(Ljava/lang/String;)Ljava/lang/Class;";
static const char* const CLASS_LOADER_CLASS = "java/lang/ClassLoader";
static const char* const CLASS_LOADER_GETTER_DESCRIPTOR = "()Ljava/lang/ClassLoader;";
static const char* const CLASS_LOADER_MAP_CLASS = "com/orx/bramel/quib/injector/ClassLoaderMap";
static const char* const CLASS_LOADER_MAP_FLAG_CLASS = "com/orx/bramel/quib/injector/ClassLoaderMap$Flag";
static const char* const GET_DEFINING_CLASS_LOADER_DESCRIPTOR = "(Ljava/lang/String;)Ljava/lang/ClassLoader;";
static const char* const PROBE_CLASS_DESCRIPTOR = "(Ljava/lang/String;[B)[B";
static const char* const BOOT_DELEGATION_MESSAGE = "Delegating to the boot ClassLoader!";

// Failures that would repeat for every included class that follows: written
// whole once, then counted (see logRepeatedError).
static RepeatedError classNotFound;        // FindClass of a cached class (the map class)
static RepeatedError hookLoaderFailure;    // the hook class loader cannot be built
static RepeatedError hookClassFailure;     // the hook class cannot be loaded or used
static RepeatedError loadedClassFailure;   // another class cannot be loaded through the hook class loader
static RepeatedError hookObjectFailure;    // the hook object cannot be created

// Makes a global reference of local and publishes it in cache, unless another
// thread published one first; the reference in force, or null.
template <typename T>
static T publishGlobalRef(JNIEnv* env, std::atomic<T>& cache, T local) {
    T global = (T)env->NewGlobalRef(local);
    if (global == NULL) {
        logError("NewGlobalRef failed!");
        return NULL;
    }
    T expected = NULL;
    if (!cache.compare_exchange_strong(expected, global)) {
        env->DeleteGlobalRef(global);
        return expected;
    }
    return global;
}

// Whether the pending Java exception is an instance of the named class; if
// so it is cleared, else it stays pending (for the caller's describe).
static bool clearPendingExceptionOf(JNIEnv* env, const char* className) {
    jthrowable pending = env->ExceptionOccurred();
    if (pending == NULL) {
        return false;
    }
    env->ExceptionClear();
    jclass type = env->FindClass(className);
    bool instance = type != NULL && env->IsInstanceOf(pending, type);
    if (type == NULL) {
        env->ExceptionClear();
    } else {
        env->DeleteLocalRef(type);
    }
    if (!instance) {
        env->Throw(pending);
    }
    env->DeleteLocalRef(pending);
    return instance;
}

// The default hook's classes (the hook, the native file logger) are in
// quib.jar, which the hook class path lacks: one line for all of them.
static void reportQuibJarMissing() {
    if (!configApplied) {
        return;  // no configuration was read, which was said then
    }
    if (!quibJarMissingReported.exchange(true)) {
        logError("The default hook's classes (%s, %s) were not found on the hook class path: add quib.jar with "
                 "the line com.orx.bramel.quib.jvmpi.classpath=file:/path/to/quib.jar!",
                 DEFAULT_HOOK_CLASS_NAME, NATIVE_FILE_LOGGING_CLASS_NAME);
    }
}

const char* getDelegateToDottedName() {
    static std::once_flag converted;
    std::call_once(converted, []() { slashToDot(config.delegateToClassName); });
    return config.delegateToClassName;
}

// ---------------------------------------------------------------------------
// Hook class loader

// The class of that name, found with FindClass once and kept in cache.
static jclass findCachedClass(JNIEnv* env, std::atomic<jclass>& cache, const char* name) {
    jclass cached = cache.load();
    if (cached != NULL) {
        return cached;
    }
    jclass found = env->FindClass(name);
    if (found == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(&classNotFound, "FindClass failed for %s!", name));
        return NULL;
    }
    jclass published = publishGlobalRef(env, cache, found);
    env->DeleteLocalRef(found);
    return published;
}

jclass getURLClassLoaderClass(JNIEnv* env) {
    return findCachedClass(env, globalURLClassLoaderClass, URL_CLASS_LOADER_CLASS);
}

jobjectArray createURLClassPathArray(JNIEnv* env) {
    jclass urlClass = env->FindClass(URL_CLASS);
    if (urlClass == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(&hookLoaderFailure, "FindClass failed for %s!", URL_CLASS));
        return NULL;
    }
    jobjectArray urls = env->NewObjectArray(config.classPathCount, urlClass, NULL);
    if (urls == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(&hookLoaderFailure, "NewObjectArray failed!"));
        return NULL;
    }
    jmethodID init = env->GetMethodID(urlClass, "<init>", URL_INIT_DESCRIPTOR);
    if (init == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(&hookLoaderFailure, "GetMethodID failed for %s.%s%s!",
                                                          URL_CLASS, "<init>", URL_INIT_DESCRIPTOR));
        return NULL;
    }
    for (int i = 0; i < config.classPathCount; i++) {
        jstring text = env->NewStringUTF(config.classPaths[i]);
        if (text == NULL) {
            handleRepeatedJavaException(env, logRepeatedError(&hookLoaderFailure, "NewStringUTF failed!"));
            return NULL;
        }
        jobject url = env->NewObject(urlClass, init, text);
        if (url == NULL && clearPendingExceptionOf(env, "java/net/MalformedURLException")) {
            // A plain path is the usual mistake; the value stays wrong for
            // every class that follows.
            hookLoaderImpossible.store(true);
            logError("The classpath value '%s' is not a URL: a local jar is written "
                     "com.orx.bramel.quib.jvmpi.classpath=file:/path/to/x.jar; no hook runs!",
                     quoteForLog(config.classPaths[i]).text);
            return NULL;
        }
        if (url == NULL) {
            handleRepeatedJavaException(env, logRepeatedError(&hookLoaderFailure, "NewObject failed for %s.%s%s!",
                                                              URL_CLASS, "<init>", URL_INIT_DESCRIPTOR));
            return NULL;
        }
        env->SetObjectArrayElement(urls, i, url);
        env->DeleteLocalRef(url);
        env->DeleteLocalRef(text);
    }
    return urls;
}

jobject getDelegateToClassLoader(JNIEnv* env) {
    if (!classLoaderMapEnabled) {
        logError("%s was never enabled!", CLASS_LOADER_MAP_CLASS);
        logMessage("%s", BOOT_DELEGATION_MESSAGE);
        return NULL;
    }
    jclass mapClass = getClassLoaderMapClass(env);
    if (mapClass == NULL) {
        logMessage("%s", BOOT_DELEGATION_MESSAGE);
        return NULL;
    }
    jmethodID method = env->GetStaticMethodID(mapClass, "getDefiningClassLoader", GET_DEFINING_CLASS_LOADER_DESCRIPTOR);
    if (method == NULL) {
        logError("GetStaticMethodID failed for %s.%s%s!", CLASS_LOADER_MAP_CLASS, "getDefiningClassLoader",
                 GET_DEFINING_CLASS_LOADER_DESCRIPTOR);
        logMessage("%s", BOOT_DELEGATION_MESSAGE);
        handleJavaException(env);
        return NULL;
    }
    jstring name = env->NewStringUTF(getDelegateToDottedName());
    if (name == NULL) {
        logError("NewStringUTF failed!");
        logMessage("%s", BOOT_DELEGATION_MESSAGE);
        handleJavaException(env);
        return NULL;
    }
    jobject loader = env->CallStaticObjectMethod(mapClass, method, name);
    if (env->ExceptionCheck()) {
        logError("CallStaticObjectMethod failed for %s.%s%s!", CLASS_LOADER_MAP_CLASS, "getDefiningClassLoader",
                 GET_DEFINING_CLASS_LOADER_DESCRIPTOR);
        logMessage("%s", BOOT_DELEGATION_MESSAGE);
        handleJavaException(env);
        return NULL;
    }
    if (loader == NULL) {
        logError("CallStaticObjectMethod returned null for %s.%s%s!", CLASS_LOADER_MAP_CLASS,
                 "getDefiningClassLoader", GET_DEFINING_CLASS_LOADER_DESCRIPTOR);
        logMessage("%s", BOOT_DELEGATION_MESSAGE);
    }
    return loader;
}

// Logs a failed step on the way to the parent loader: error, the boot
// delegation message, then the describe when asked.
static jobject parentLookupFailed(JNIEnv* env, const char* format, const char* method, PROBE_BOOL describe) {
    logError(format, CLASS_LOADER_CLASS, method, CLASS_LOADER_GETTER_DESCRIPTOR);
    logMessage("%s", BOOT_DELEGATION_MESSAGE);
    if (describe) {
        handleJavaException(env);
    }
    return NULL;
}

// The platform class loader of Java 9 and later, whose classes the boot
// loader of earlier JVMs held (java.sql, java.net.http, ...); null on Java 8,
// where the boot loader itself is meant.
static jobject getPlatformClassLoader(JNIEnv* env) {
    jclass classLoaderClass = env->FindClass(CLASS_LOADER_CLASS);
    if (classLoaderClass == NULL) {
        handleJavaException(env);
        return NULL;
    }
    jmethodID get = env->GetStaticMethodID(classLoaderClass, "getPlatformClassLoader", CLASS_LOADER_GETTER_DESCRIPTOR);
    if (get == NULL) {
        env->ExceptionClear();  // Java 8
        return NULL;
    }
    jobject loader = env->CallStaticObjectMethod(classLoaderClass, get);
    if (env->ExceptionCheck()) {
        handleJavaException(env);
        return NULL;
    }
    return loader;
}

jobject getParentClassLoader(JNIEnv* env) {
    if (config.delegateTo == 0) {
        return NULL;
    }
    if (config.delegateTo != 1 && config.delegateTo != 2) {
        return getDelegateToClassLoader(env);
    }
    jclass classLoaderClass = env->FindClass(CLASS_LOADER_CLASS);
    if (classLoaderClass == NULL) {
        logError("FindClass failed for %s!", CLASS_LOADER_CLASS);
        logMessage("%s", BOOT_DELEGATION_MESSAGE);
        handleJavaException(env);
        return NULL;
    }
    jmethodID getSystemClassLoader =
        env->GetStaticMethodID(classLoaderClass, "getSystemClassLoader", CLASS_LOADER_GETTER_DESCRIPTOR);
    if (getSystemClassLoader == NULL) {
        return parentLookupFailed(env, "GetStaticMethodID failed for %s.%s%s!", "getSystemClassLoader", TRUE);
    }
    jobject systemClassLoader = env->CallStaticObjectMethod(classLoaderClass, getSystemClassLoader);
    if (env->ExceptionCheck()) {
        return parentLookupFailed(env, "CallStaticObjectMethod failed for %s.%s%s!", "getSystemClassLoader", TRUE);
    }
    if (systemClassLoader == NULL) {
        return parentLookupFailed(env, "CallStaticObjectMethod returned null for %s.%s%s!", "getSystemClassLoader",
                                  FALSE);
    }
    if (config.delegateTo == 2) {
        return systemClassLoader;
    }
    jmethodID getParent = env->GetMethodID(classLoaderClass, "getParent", CLASS_LOADER_GETTER_DESCRIPTOR);
    if (getParent == NULL) {
        return parentLookupFailed(env, "GetMethodID failed for %s.%s%s!", "getParent", TRUE);
    }
    jobject parent = env->CallObjectMethod(systemClassLoader, getParent);
    if (env->ExceptionCheck()) {
        return parentLookupFailed(env, "CallObjectMethod failed for %s.%s%s!", "getParent", TRUE);
    }
    if (parent == NULL) {
        return parentLookupFailed(env, "CallObjectMethod returned null for %s.%s%s!", "getParent", FALSE);
    }
    return parent;
}

jobject getHookClassLoader(JNIEnv* env) {
    jobject cached = globalHookClassLoader.load();
    if (cached != NULL || hookLoaderImpossible.load()) {
        return cached;
    }
    jobjectArray urls = createURLClassPathArray(env);
    if (urls == NULL) {
        return NULL;
    }
    jclass urlClassLoaderClass = getURLClassLoaderClass(env);
    if (urlClassLoaderClass == NULL) {
        return NULL;
    }
    jmethodID init = env->GetMethodID(urlClassLoaderClass, "<init>", URL_CLASS_LOADER_INIT_DESCRIPTOR);
    if (init == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(&hookLoaderFailure, "GetMethodID failed for %s.%s%s!",
                                                          URL_CLASS_LOADER_CLASS, "<init>",
                                                          URL_CLASS_LOADER_INIT_DESCRIPTOR));
        return NULL;
    }
    // "The boot loader" (configured, or where another parent cannot be had)
    // means the platform's own classes, which Java 9 and later split between
    // the boot and the platform class loader.
    jobject parent = getParentClassLoader(env);
    if (parent == NULL) {
        parent = getPlatformClassLoader(env);
    }
    jobject loader = env->NewObject(urlClassLoaderClass, init, urls, parent);
    if (loader == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(&hookLoaderFailure, "NewObject failed for %s.%s%s!",
                                                          URL_CLASS_LOADER_CLASS, "<init>",
                                                          URL_CLASS_LOADER_INIT_DESCRIPTOR));
        return NULL;
    }
    // quib's own classes become a named module of this loader before it
    // defines any of them.
    bindQuibModule(env, loader, urls, parent);
    return publishGlobalRef(env, globalHookClassLoader, loader);
}

// Calls loadClass(name) on the hook class loader; null after logging. With
// detail set, the failure messages name the class in brackets. Failures are
// counted under failure. With notFound, a class that the loader does not
// find sets *notFound, and nothing is logged: the caller says what it means.
static jclass loadWithHookClassLoader(JNIEnv* env, const char* name, PROBE_BOOL detail, RepeatedError* failure,
                                      bool* notFound) {
    if (notFound != NULL) {
        *notFound = false;
    }
    jobject loader = getHookClassLoader(env);
    if (loader == NULL) {
        return NULL;
    }
    jclass urlClassLoaderClass = getURLClassLoaderClass(env);
    if (urlClassLoaderClass == NULL) {
        return NULL;
    }
    jmethodID loadClass = env->GetMethodID(urlClassLoaderClass, "loadClass", LOAD_CLASS_DESCRIPTOR);
    if (loadClass == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(failure, "GetMethodID failed for %s.%s%s!",
                                                          URL_CLASS_LOADER_CLASS, "loadClass", LOAD_CLASS_DESCRIPTOR));
        return NULL;
    }
    jstring javaName = env->NewStringUTF(name);
    if (javaName == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(failure, "NewStringUTF failed!"));
        return NULL;
    }
    jclass loaded = (jclass)env->CallObjectMethod(loader, loadClass, javaName);
    env->DeleteLocalRef(javaName);
    if (notFound != NULL && env->ExceptionCheck() &&
        clearPendingExceptionOf(env, "java/lang/ClassNotFoundException")) {
        *notFound = true;
        return NULL;
    }
    if (env->ExceptionCheck()) {
        PROBE_BOOL whole =
            detail ? logRepeatedError(failure, "CallObjectMethod failed for %s.%s%s [%s]!", URL_CLASS_LOADER_CLASS,
                                      "loadClass", LOAD_CLASS_DESCRIPTOR, name)
                   : logRepeatedError(failure, "CallObjectMethod failed for %s.%s%s!", URL_CLASS_LOADER_CLASS,
                                      "loadClass", LOAD_CLASS_DESCRIPTOR);
        handleRepeatedJavaException(env, whole);
        return NULL;
    }
    if (loaded == NULL) {
        if (detail) {
            logRepeatedError(failure, "CallObjectMethod returned null for %s.%s%s [%s]!", URL_CLASS_LOADER_CLASS,
                             "loadClass", LOAD_CLASS_DESCRIPTOR, name);
        } else {
            logRepeatedError(failure, "CallObjectMethod returned null for %s.%s%s!", URL_CLASS_LOADER_CLASS,
                             "loadClass", LOAD_CLASS_DESCRIPTOR);
        }
    }
    return loaded;
}

jclass findClassWithHookClassLoader(JNIEnv* env, const char* className, bool* notFound) {
    return loadWithHookClassLoader(env, className, TRUE, &loadedClassFailure, notFound);
}

jclass findClassWithHookClassLoader(JNIEnv* env, const char* className) {
    return loadWithHookClassLoader(env, className, TRUE, &loadedClassFailure, NULL);
}

void reportNativeFileLoggerMissing() {
    if (strcmp(config.hookClassName, DEFAULT_HOOK_CLASS_NAME) == 0) {
        reportQuibJarMissing();
        return;
    }
    // A hook of one's own may do without the logger.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        logMessage("%s is not on the hook class path; its natives are not bound.", NATIVE_FILE_LOGGING_CLASS_NAME);
    }
}

// ---------------------------------------------------------------------------
// Hook object and class injection

void offerHostNatives(const char* className, const JNINativeMethod* methods, int count) {
    if (hostNativesCount < (int)(sizeof hostNatives / sizeof hostNatives[0])) {
        hostNatives[hostNativesCount++] = {className, methods, count};
    }
}

// Binds the host's natives to their classes, one by one (a hook of one's own
// need not have those classes or declare them all), and tells each class
// through its static boolean "bound" when all of its natives are bound.
// Silent: without them the Java side simply does not ask the host.
static void bindHostNatives(JNIEnv* env) {
    for (int c = 0; c < hostNativesCount; c++) {
        bool notFound;
        jclass type = loadWithHookClassLoader(env, hostNatives[c].className, FALSE, &loadedClassFailure, &notFound);
        if (type == NULL) {
            continue;
        }
        bool all = true;
        for (int i = 0; i < hostNatives[c].count; i++) {
            if (env->RegisterNatives(type, &hostNatives[c].methods[i], 1) != 0) {
                env->ExceptionClear();
                all = false;
            }
        }
        jfieldID bound = all ? env->GetStaticFieldID(type, "bound", "Z") : NULL;
        if (bound != NULL) {
            env->SetStaticBooleanField(type, bound, JNI_TRUE);
        }
        env->ExceptionClear();
        env->DeleteLocalRef(type);
    }
}

jclass getHookClass(JNIEnv* env) {
    jclass cached = globalHookClass.load();
    if (cached != NULL || hookClassMissing.load()) {
        return cached;
    }
    bool notFound;
    jclass hookClass = loadWithHookClassLoader(env, config.hookClassName, FALSE, &hookClassFailure, &notFound);
    if (notFound && !hookClassMissing.exchange(true)) {
        if (strcmp(config.hookClassName, DEFAULT_HOOK_CLASS_NAME) == 0) {
            reportQuibJarMissing();
        } else {
            logError("The hook class %s was not found on the hook class path; no hook runs!",
                     quoteForLog(config.hookClassName).text);
        }
    }
    if (hookClass == NULL) {
        return NULL;
    }
    bindHostNatives(env);
    grantHookPermissions(env, hookClass, getHookClassLoader(env));
    // Only the default hook itself: a subclass that overrides probeClass
    // inherits the field without the chain's guards.
    jfieldID nested = strcmp(config.hookClassName, DEFAULT_HOOK_CLASS_NAME) == 0
                          ? env->GetStaticFieldID(hookClass, "TAKES_NESTED_CLASSES", "Z")
                          : NULL;
    if (nested != NULL) {
        hookGuardsItself.store(env->GetStaticBooleanField(hookClass, nested) == JNI_TRUE);
    }
    env->ExceptionClear();
    return publishGlobalRef(env, globalHookClass, hookClass);
}

jmethodID getProbeClassMethod(JNIEnv* env) {
    jmethodID cached = globalProbeClassMethod.load();
    if (cached != NULL) {
        return cached;
    }
    jclass hookClass = getHookClass(env);
    if (hookClass == NULL) {
        return NULL;
    }
    jmethodID method = env->GetMethodID(hookClass, "probeClass", PROBE_CLASS_DESCRIPTOR);
    if (method == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(&hookClassFailure, "GetMethodID failed for %s.%s%s!",
                                                          config.hookClassName, "probeClass", PROBE_CLASS_DESCRIPTOR));
        return NULL;
    }
    // The default hook itself only: a subclass may override probeClass.
    jmethodID forAudience = strcmp(config.hookClassName, DEFAULT_HOOK_CLASS_NAME) == 0
                                ? env->GetMethodID(hookClass, "probeClassFor", "(Ljava/lang/String;[BI)[B")
                                : NULL;
    env->ExceptionClear();
    globalProbeClassForMethod.store(forAudience);
    globalProbeClassMethod.store(method);
    return method;
}

// Asks the hook to count what its transformers do, when it can (the default
// hook can; a hook of one's own need not).
static void enableHookStatistics(JNIEnv* env, jclass hookClass, jobject hook) {
    jmethodID enable = env->GetMethodID(hookClass, "enableStatistics", "()V");
    if (enable == NULL) {
        env->ExceptionClear();
        return;
    }
    env->CallVoidMethod(hook, enable);
    handleJavaException(env);
}

void forEachHookStatisticsLine(JNIEnv* env, void (*line)(const char* text)) {
    jobject hook = globalHookObject.load();
    jclass hookClass = globalHookClass.load();
    if (hook == NULL || hookClass == NULL) {
        return;
    }
    jmethodID summary = env->GetMethodID(hookClass, "statisticsSummary", "()[Ljava/lang/String;");
    if (summary == NULL) {
        env->ExceptionClear();
        return;
    }
    jobjectArray lines = (jobjectArray)env->CallObjectMethod(hook, summary);
    if (env->ExceptionCheck() || lines == NULL) {
        handleJavaException(env);
        return;
    }
    jsize count = env->GetArrayLength(lines);
    for (jsize i = 0; i < count; i++) {
        jstring text = (jstring)env->GetObjectArrayElement(lines, i);
        const char* chars = text != NULL ? env->GetStringUTFChars(text, NULL) : NULL;
        if (chars != NULL) {
            line(quoteForLog(chars).text);
            env->ReleaseStringUTFChars(text, chars);
        }
        env->ExceptionClear();
        if (text != NULL) {
            env->DeleteLocalRef(text);
        }
    }
    env->DeleteLocalRef(lines);
}

bool hookTakesNestedClasses() {
    return hookGuardsItself.load() && globalHookObject.load() != NULL && globalProbeClassMethod.load() != NULL;
}

// What became of the first of the agents from index first on that did not
// start, from the hook's outcome per agent (QUIB_AGENT_..., 0 when started).
static int firstFailure(JNIEnv* env, jintArray outcomes, int first, int count) {
    if (outcomes == NULL || env->GetArrayLength(outcomes) != count) {
        return count > first ? QUIB_AGENT_FAILED * 10 : 0;
    }
    for (int i = first; i < count; i++) {
        jint outcome = 0;
        env->GetIntArrayRegion(outcomes, i, 1, &outcome);
        if (outcome != 0) {
            int kind = outcome >= QUIB_AGENT_UNREADABLE && outcome <= QUIB_AGENT_FAILED ? outcome : QUIB_AGENT_FAILED;
            return kind * 10 + (i - first < 9 ? i - first : 9);
        }
    }
    return 0;
}

// agentFailure=exit: the JVM stops as the JDK's agent stops it when an agent
// cannot start (its fatal error, and so its exit status).
static void stopIfStrict(JNIEnv* env, bool strict) {
    if (strict) {
        env->FatalError("processing of -javaagent failed, processJavaStart failed");
    }
}

int startJavaAgents(JNIEnv* env, PROBE_BOOL attach, const char* const* moreAgents, int moreCount) {
    int count = config.javaAgentCount + moreCount;
    if (count == 0) {
        return 0;
    }
    if (moreCount > 0) {
        noteJavaAgents();
    }
    // Unless the hook says otherwise, every agent of moreAgents failed.
    int failed = moreCount > 0 ? QUIB_AGENT_FAILED * 10 : 0;
    // Strict at start-up: as -javaagent does, the JVM stops at the first
    // agent that cannot start (an attach leaves a running JVM alone).
    bool strict = config.agentFailureExit && !attach;
    jobject hook = globalHookObject.load();
    jclass hookClass = globalHookClass.load();
    if (hook == NULL || hookClass == NULL) {
        logError("The Java agents cannot start without the hook; the JVM runs without them!");
        stopIfStrict(env, strict);
        return failed;
    }
    jmethodID start = env->GetMethodID(hookClass, "startJavaAgents", "([Ljava/lang/String;ZZ)[I");
    if (start == NULL) {
        env->ExceptionClear();
        logError("The hook class %s cannot start Java agents; the JVM runs without them!",
                 quoteForLog(config.hookClassName).text);
        stopIfStrict(env, strict);
        return failed;
    }
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray agents = stringClass != NULL ? env->NewObjectArray(count, stringClass, NULL) : NULL;
    for (int i = 0; agents != NULL && i < count; i++) {
        const char* agent = i < config.javaAgentCount ? config.javaAgents[i] : moreAgents[i - config.javaAgentCount];
        jstring text = env->NewStringUTF(agent);
        if (text == NULL) {
            agents = NULL;
            break;
        }
        env->SetObjectArrayElement(agents, i, text);
        env->DeleteLocalRef(text);
    }
    if (agents == NULL) {
        logError("The Java agents cannot be named to the hook; the JVM runs without them!");
        handleJavaException(env);
        stopIfStrict(env, strict);
        return failed;
    }
    jintArray outcomes = (jintArray)env->CallObjectMethod(hook, start, agents, attach ? JNI_TRUE : JNI_FALSE,
                                                          strict ? JNI_TRUE : JNI_FALSE);
    if (env->ExceptionCheck()) {
        handleJavaException(env);
        outcomes = NULL;
    }
    if (outcomes == NULL || firstFailure(env, outcomes, 0, count) != 0) {
        stopIfStrict(env, strict);
    }
    int answer = firstFailure(env, outcomes, config.javaAgentCount, count);
    if (outcomes != NULL) {
        env->DeleteLocalRef(outcomes);
    }
    env->DeleteLocalRef(agents);
    return answer;
}

// Creates the hook object; null after logging.
static jobject createHookObject(JNIEnv* env, jclass hookClass) {
    jmethodID init = env->GetMethodID(hookClass, "<init>", "()V");
    if (init == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(&hookObjectFailure, "GetMethodID failed for %s.%s%s!",
                                                          config.hookClassName, "<init>", "()V"));
        return NULL;
    }
    jobject hook = env->NewObject(hookClass, init);
    if (hook == NULL) {
        handleRepeatedJavaException(env, logRepeatedError(&hookObjectFailure, "NewObject failed for %s.%s%s!",
                                                          config.hookClassName, "<init>", "()V"));
        return NULL;
    }
    jobject published = publishGlobalRef(env, globalHookObject, hook);
    env->DeleteLocalRef(hook);
    if (published != NULL && config.statistics) {
        enableHookStatistics(env, hookClass, published);
    }
    return published;
}

jobject getHookObject(JNIEnv* env) {
    jobject cached = globalHookObject.load();
    if (cached != NULL) {
        return cached;
    }
    jclass hookClass = getHookClass(env);
    if (hookClass == NULL) {
        return NULL;
    }
    // Exactly one hook object, and no thread waits for its creation: the
    // constructor (the transformers' creation) may load classes, and a thread
    // that waited here would hold its own class-loading lock meanwhile. A
    // class that arrives while another thread creates the hook passes
    // unchanged; under the JVMTI host the hook is created at the start of the
    // live phase, before the application's threads run.
    if (creatingHookObject.exchange(true)) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) {
            logError("The hook object is being created on another thread; classes that arrive meanwhile pass "
                     "unchanged!");
        }
        return NULL;
    }
    cached = globalHookObject.load();
    if (cached == NULL) {
        cached = createHookObject(env, hookClass);
    }
    creatingHookObject.store(false);
    return cached;
}

ClassData* injectClass(JNIEnv* env, const char* className, const ClassData* classData, int audience) {
    jobject hook = getHookObject(env);
    if (hook == NULL) {
        return NULL;
    }
    jmethodID probeClass = getProbeClassMethod(env);
    if (probeClass == NULL) {
        return NULL;
    }
    jstring name = env->NewStringUTF(className);
    if (name == NULL) {
        logError("NewStringUTF failed!");
        handleJavaException(env);
        return NULL;
    }
    jbyteArray bytes = env->NewByteArray(classData->classDataLen);
    if (bytes == NULL) {
        logError("NewByteArray failed!");
        handleJavaException(env);
        env->DeleteLocalRef(name);
        return NULL;
    }
    env->SetByteArrayRegion(bytes, 0, classData->classDataLen, (const jbyte*)classData->classData);

    logEntry(className);
    // The clock is read only for the statistics.
    bool timed = config.statistics;
    long long startTime = timed ? statisticsClock() : 0;
    countClass(CLASSES_OFFERED);
    jmethodID probeClassFor = globalProbeClassForMethod.load();
    jbyteArray answer = probeClassFor != NULL
                            ? (jbyteArray)env->CallObjectMethod(hook, probeClassFor, name, bytes, (jint)audience)
                            : (jbyteArray)env->CallObjectMethod(hook, probeClass, name, bytes);
    int elapsed = 0;
    if (timed) {
        long long stopTime = statisticsClock();
        recordHookTime(stopTime - startTime);
        elapsed = (int)(stopTime / 1000000 - startTime / 1000000);
        totalJavaTime += elapsed;
    }
    logExit(className);
    // The very array that was offered means "unchanged": the class stays as
    // delivered, with nothing copied back.
    bool unchanged = answer != NULL && env->IsSameObject(answer, bytes);
    env->DeleteLocalRef(bytes);
    env->DeleteLocalRef(name);
    if (config.statistics && elapsed != 0) {
        logMessage("Java injector time for class %s: %dms", className, elapsed);
    }
    if (env->ExceptionCheck()) {
        logError("CallObjectMethod failed for %s.%s%s [%s]!", config.hookClassName, "probeClass",
                 PROBE_CLASS_DESCRIPTOR, className);
        handleJavaException(env);
        return NULL;
    }
    if (answer == NULL) {
        logError("CallObjectMethod returned null for %s.%s%s [%s]!", config.hookClassName, "probeClass",
                 PROBE_CLASS_DESCRIPTOR, className);
        return NULL;
    }
    if (unchanged) {
        env->DeleteLocalRef(answer);
        return NULL;
    }
    ClassData* result = (ClassData*)malloc(sizeof(ClassData));
    if (result == NULL) {
        logError("malloc failed!");
        env->DeleteLocalRef(answer);
        return NULL;
    }
    result->classDataLen = env->GetArrayLength(answer);
    // At least one byte, so that an empty answer is not mistaken for a failure.
    result->classData = (PROBE_BYTE*)malloc(result->classDataLen > 0 ? (size_t)result->classDataLen : 1);
    if (result->classData == NULL) {
        logError("malloc failed!");
        free(result);
        env->DeleteLocalRef(answer);
        return NULL;
    }
    env->GetByteArrayRegion(answer, 0, result->classDataLen, (jbyte*)result->classData);
    env->DeleteLocalRef(answer);
    return result;
}

void freeInjectGlobalRefs(JNIEnv* env) {
    jobject refs[] = {globalHookClass.load(), globalHookObject.load(), globalHookClassLoader.load(),
                      globalURLClassLoaderClass.load(), globalClassLoaderMapClass.load()};
    for (jobject ref : refs) {
        if (ref != NULL) {
            env->DeleteGlobalRef(ref);
        }
    }
}

// ---------------------------------------------------------------------------
// Class loader map watches

jclass getClassLoaderMapClass(JNIEnv* env) {
    return findCachedClass(env, globalClassLoaderMapClass, CLASS_LOADER_MAP_CLASS);
}

PROBE_BOOL addWatches(JNIEnv* env) {
    // One registration at a time, in the whole process; a nested or a
    // concurrent call is told to try again later.
    if (inAddWatchCall.exchange(TRUE)) {
        return FALSE;
    }
    if (watchRegistered) {  // another thread made it
        inAddWatchCall.store(FALSE);
        return TRUE;
    }
    // A flag class, field or map class that cannot be found now will not be
    // found for the next class either (the map was defined by another loader
    // than the one JNI searches, for example): such a failure is reported once
    // and the registration counts as impossible. Only a flag that is not yet
    // set is worth another try.
    PROBE_BOOL result = TRUE;
    jclass flagClass = env->FindClass(CLASS_LOADER_MAP_FLAG_CLASS);
    if (flagClass == NULL) {
        logError("FindClass failed for %s!", CLASS_LOADER_MAP_FLAG_CLASS);
        handleJavaException(env);
    } else {
        jfieldID initialized = env->GetStaticFieldID(flagClass, "initialized", "Z");
        if (initialized == NULL) {
            logError("GetStaticFieldID failed for %s.%s%s!", CLASS_LOADER_MAP_FLAG_CLASS, "initialized", "Z");
            handleJavaException(env);
        } else if (!env->GetStaticBooleanField(flagClass, initialized)) {
            result = FALSE;
        } else {
            jclass mapClass = getClassLoaderMapClass(env);
            if (mapClass != NULL) {
                jmethodID addWatch = env->GetStaticMethodID(mapClass, "addWatch", "(Ljava/lang/String;)V");
                if (addWatch == NULL) {
                    logError("GetStaticMethodID failed for %s.%s%s!", CLASS_LOADER_MAP_CLASS, "addWatch",
                             "(Ljava/lang/String;)V");
                } else if (config.delegateToClassName != NULL) {
                    jstring name = env->NewStringUTF(getDelegateToDottedName());
                    if (name == NULL) {
                        logError("NewStringUTF failed!");
                    } else {
                        env->CallStaticVoidMethod(mapClass, addWatch, name);
                        env->DeleteLocalRef(name);
                    }
                } else {
                    env->CallStaticVoidMethod(mapClass, addWatch, (jstring)NULL);
                }
                handleJavaException(env);
            }
        }
        env->DeleteLocalRef(flagClass);
    }
    watchRegistered = result;
    inAddWatchCall.store(FALSE);
    return result;
}
