// The engine's entry points and the per-class pipeline: check the class file,
// find its name, decide by the filters, trace and time the work.
#include "InstrumentJNI.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "Config.h"
#include "Inject.h"
#include "LoaderMap.h"
#include "Misc.h"
#include "NativeFileIO.h"
#include "Statistics.h"
#include "quib.h"
#include "log/DumpClass.h"
#include "log/Log.h"

std::atomic<int> classCount{0};
std::atomic<int> totalTime{0};
std::atomic<int> injectClassCount{0};
std::atomic<PROBE_BOOL> addWatchCalled{FALSE};
std::atomic<PROBE_BOOL> nativesRegistered{FALSE};
std::atomic<PROBE_BOOL> instrumentedClassLoader{FALSE};
std::atomic<PROBE_BOOL> instrumentedProxy{FALSE};

static std::atomic<PROBE_BOOL> inRegisterNatives{FALSE};
// The hook class path lacks the native file logger: not looked for again.
static std::atomic<bool> nativesUnavailable{false};
// Set while this thread runs the hook stage: the Java code it runs (the hook
// class loader, the hook, its transformers) loads classes, and those arrive
// here nested. Handing them to a hook that is still being made would have the
// hook class loader wait for a class that this very thread is loading
// (ClassCircularityError), so they pass unchanged. A hook that guards itself
// against its own reentry (the default hook guards each of its agents) gets
// them once it is made, as the JDK shows one agent the classes that another
// agent's transformer loads.
static thread_local bool inHookStage = false;

// The host's word on the events on this thread (QUIB_EVENT_... flags).
static thread_local int eventFlags = 0;

static const char FLAG_CLASS_NAME[] = "com/orx/bramel/quib/injector/ClassLoaderMap$Flag";
static const char* const NATIVE_FILE_LOGGING_CLASS = NATIVE_FILE_LOGGING_CLASS_NAME;

static const PROBE_ULONG CLASS_FILE_MAGIC = 0xCAFEBABE;

static std::atomic<bool> javaAgents{false};

void noteJavaAgents() {
    javaAgents.store(true);
}

// The decision of one filter list: the longest matching prefix, and among
// equally long ones the later filter.
static PROBE_BOOL isIncludedBy(const Filter* filters, int filterCount, const PROBE_BYTE* class_name,
                               int class_name_length) {
    PROBE_BOOL inject = FALSE;
    int matchLength = 0;
    for (int i = 0; i < filterCount; i++) {
        const Filter* filter = &filters[i];
        if (class_name_length >= filter->filterLength && filter->filterLength >= matchLength &&
            memcmp(class_name, filter->filterString, (size_t)filter->filterLength) == 0) {
            inject = filter->isInclude;
            matchLength = filter->filterLength;
        }
    }
    return inject;
}

PROBE_BOOL isClassIncluded(const PROBE_BYTE* class_name, int class_name_length) {
    return isIncludedBy(config.filters, config.filterCount, class_name, class_name_length);
}

PROBE_BOOL mayIncludeAnyClass() {
    PROBE_BOOL emptyPrefix = FALSE;  // what decides for a name that only the empty prefix matches
    for (int i = 0; i < config.filterCount; i++) {
        if (config.filters[i].filterLength == 0) {
            emptyPrefix = config.filters[i].isInclude;
        } else if (config.filters[i].isInclude) {
            return TRUE;
        }
    }
    return emptyPrefix;
}

PROBE_BOOL isClassIncludedForAgents(const PROBE_BYTE* class_name, int class_name_length) {
    return isIncludedBy(config.agentFilters, config.agentFilterCount, class_name, class_name_length);
}

// Binds the Java file logger's natives; a nested (or concurrent) call while
// the class is being loaded does nothing. Success is recorded only when the
// natives were bound, so that a later class tries again (the class path may
// be complete by then); the failure is written whole once, then counted.
static void registerNatives(JNIEnv* env) {
    static RepeatedError registrationFailure;
    if (inRegisterNatives.exchange(TRUE)) {
        return;
    }
    if (nativesRegistered) {  // another thread was first
        inRegisterNatives.store(FALSE);
        return;
    }
    bool notFound = false;
    jclass loggingClass = findClassWithHookClassLoader(env, NATIVE_FILE_LOGGING_CLASS, &notFound);
    if (notFound) {
        nativesUnavailable.store(true);
        reportNativeFileLoggerMissing();
    }
    if (loggingClass != NULL) {
        static const JNINativeMethod methods[] = {
            {(char*)"openLogFile0", (char*)"(Ljava/lang/String;Z)V",
             (void*)Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_openLogFile0},
            {(char*)"writeLogEntry0", (char*)"(Ljava/lang/String;)V",
             (void*)Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_writeLogEntry0},
            {(char*)"closeLogFile0", (char*)"()V",
             (void*)Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_closeLogFile0},
            {(char*)"test0", (char*)"()V", (void*)Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_test0},
        };
        jint rc = env->RegisterNatives(loggingClass, methods, 4);
        if (rc != 0) {
            handleRepeatedJavaException(env, logRepeatedError(&registrationFailure,
                                                              "RegisterNatives failed for class %s (rc=%d)!",
                                                              NATIVE_FILE_LOGGING_CLASS, (int)rc));
        } else {
            nativesRegistered = TRUE;
        }
        env->DeleteLocalRef(loggingClass);
    }
    inRegisterNatives.store(FALSE);
}

const char* checkHookAnswer(const ClassData* answer, const PROBE_BYTE* class_name, PROBE_USHORT class_name_length) {
    if (answer->classDataLen < 10 || readULONG(answer->classData) != CLASS_FILE_MAGIC) {
        return "it is not a class file";
    }
    if (readUSHORT(answer->classData + 6) < 45) {
        return "its version is below 45";
    }
    ConstantPool* constant_pool = parseConstantPoolQuietly(answer->classData + 8, answer->classDataLen - 8, TRUE);
    if (constant_pool == NULL) {
        return "its constant pool cannot be read";
    }
    PROBE_USHORT access_flags;
    PROBE_BYTE* name;
    PROBE_USHORT name_length;
    bool sameClass = readClassHeader(answer, constant_pool, &access_flags, &name, &name_length) &&
                     name_length == class_name_length && memcmp(name, class_name, class_name_length) == 0;
    freeConstantPool(constant_pool);
    return sameClass ? NULL : "it does not define that class";
}

// Hands an included class to the Java hook; the hook's bytes replace the
// record's, once checked, and an intermediate engine buffer is freed.
static void runHookStage(JNIEnv* env, const char* className, const PROBE_BYTE* class_name,
                         PROBE_USHORT class_name_length, ClassData* classData, const ClassData* origClassData,
                         int audience) {
    bool outerHookStage = inHookStage;
    if (outerHookStage && !hookTakesNestedClasses()) {
        return;
    }
    inHookStage = true;
    if (!nativesRegistered && !nativesUnavailable) {
        registerNatives(env);
    }
    injectClassCount.fetch_add(1, std::memory_order_relaxed);
    ClassData* newClassData = injectClass(env, className, classData, audience);
    inHookStage = outerHookStage;
    if (newClassData != NULL) {
        dumpHookAnswer((const char*)class_name, class_name_length, newClassData);
        const char* refusal = checkHookAnswer(newClassData, class_name, class_name_length);
        if (refusal != NULL) {
            logError("The hook's answer for class %s was refused: %s; the class is left as it was!", className,
                     refusal);
            countClass(CLASSES_REFUSED);
            free(newClassData->classData);
            free(newClassData);
            newClassData = NULL;
        }
    }
    if (newClassData != NULL) {
        if (classData->classData != origClassData->classData) {
            free(classData->classData);
        }
        classData->classDataLen = newClassData->classDataLen;
        classData->classData = newClassData->classData;
        free(newClassData);
        countClass(CLASSES_CHANGED);
    }
}

PROBE_BOOL markRedefinition(PROBE_BOOL redefinition) {
    PROBE_BOOL previous = (eventFlags & QUIB_EVENT_REDEFINITION) != 0 ? TRUE : FALSE;
    eventFlags = redefinition ? QUIB_EVENT_REDEFINITION : 0;
    return previous;
}

int markEvent(int flags) {
    int previous = eventFlags;
    eventFlags = flags;
    return previous;
}

int currentEventFlags() {
    return eventFlags;
}

void prepareHookStage(JNIEnv* env) {
    if (inHookStage) {
        return;
    }
    inHookStage = true;
    long long startTime = config.statistics ? statisticsClock() : 0;
    if (!nativesRegistered && !nativesUnavailable) {
        registerNatives(env);
    }
    if (getHookObject(env) != NULL) {
        getProbeClassMethod(env);
    }
    if (config.statistics) {
        recordHookCreationTime(statisticsClock() - startTime);
    }
    inHookStage = false;
}

// Watch and flag steps of the loader-map stage: the watch is registered
// once the class loader map is known to be present (and the JVM is live: env
// is null before), and the map counts as present from the definition of its
// flag class on.
static void runClassLoaderMapWatch(JNIEnv* env, const PROBE_BYTE* class_name, PROBE_USHORT class_name_length) {
    // Only TRUE is stored: a thread told to try later must not undo the
    // registration that another thread has just made.
    if (env != NULL && !addWatchCalled && classLoaderMapEnabled && addWatches(env)) {
        addWatchCalled = TRUE;
    }
    if (!classLoaderMapEnabled && config.instrumentDefineClass &&
        config.classLoaderMethodCount + config.proxyMethodCount > 0 &&
        class_name_length == sizeof FLAG_CLASS_NAME - 1 &&
        memcmp(class_name, FLAG_CLASS_NAME, sizeof FLAG_CLASS_NAME - 1) == 0) {
        classLoaderMapEnabled = TRUE;
    }
}

// Offers the class to each row of one define-class table; TRUE at the first
// row that rewrote it.
static PROBE_BOOL instrumentWithTable(const DefineClassMethod* methods, int count, const PROBE_BYTE* class_name,
                                      PROBE_USHORT class_name_length, ClassData* classData,
                                      const ConstantPool* constant_pool, const ClassData* origClassData) {
    for (int i = 0; i < count; i++) {
        if (instrumentLoader(methods[i], class_name, class_name_length, classData, constant_pool, *origClassData)) {
            return TRUE;
        }
    }
    return FALSE;
}

// Loader step of the loader-map stage: the class is rewritten when it is the
// first class-loader (or proxy) class of the configuration to load. After a
// rewrite the pool and the header are read again from the new bytes; FALSE
// when that fails, with the original class put back.
static PROBE_BOOL runLoaderInstrumentation(ClassData* classData, const ClassData* origClassData,
                                           ConstantPool** constant_pool, PROBE_USHORT* access_flags,
                                           PROBE_BYTE** class_name, PROBE_USHORT* class_name_length,
                                           PROBE_BOOL modernTags) {
    PROBE_BOOL didInstrument = FALSE;
    if (!instrumentedClassLoader &&
        instrumentWithTable(config.classLoaderMethods, config.classLoaderMethodCount, *class_name, *class_name_length,
                            classData, *constant_pool, origClassData)) {
        instrumentedClassLoader = TRUE;
        didInstrument = TRUE;
    }
    if (!instrumentedProxy && !didInstrument &&
        instrumentWithTable(config.proxyMethods, config.proxyMethodCount, *class_name, *class_name_length, classData,
                            *constant_pool, origClassData)) {
        instrumentedProxy = TRUE;
        didInstrument = TRUE;
    }
    if (!didInstrument) {
        return TRUE;
    }
    freeConstantPool(*constant_pool);
    *constant_pool = parseConstantPoolQuietly(classData->classData + 8, classData->classDataLen - 8, modernTags);
    if (*constant_pool != NULL &&
        readClassHeader(classData, *constant_pool, access_flags, class_name, class_name_length)) {
        return TRUE;
    }
    if (*constant_pool != NULL) {
        freeConstantPool(*constant_pool);
        *constant_pool = NULL;
    }
    // The rewritten bytes are the engine's and nothing uses them any more.
    free(classData->classData);
    *classData = *origClassData;
    return FALSE;
}

PROBE_BOOL readClassHeader(const ClassData* classData, const ConstantPool* constant_pool, PROBE_USHORT* access_flags,
                           PROBE_BYTE** class_name, PROBE_USHORT* class_name_length) {
    const PROBE_BYTE* dataEnd = classData->classData + classData->classDataLen;
    if (dataEnd - constant_pool->end < 4) {
        return FALSE;
    }
    *access_flags = readUSHORT(constant_pool->end);
    // The name reaches JNI's NewStringUTF, which is defined for modified
    // UTF-8 only.
    return getClassEntryName(constant_pool, readUSHORT(constant_pool->end + 2), class_name, class_name_length) &&
           isModifiedUtf8(*class_name, *class_name_length);
}

// The class as delivered is reported as corrupt and dumped as "BadClass".
static void reportCorruptClass(const ClassData* classData) {
    countClass(CLASSES_CORRUPT);
    logError("Class file seems to be corrupt!");
    ClassData bad = *classData;
    if (bad.classData == NULL || bad.classDataLen < 0) {
        bad.classDataLen = 0;
    }
    dumpClass("BadClass", 8, &bad);
}

// Whether a define-class table that has not rewritten its class yet has a row
// for this class.
static bool isPendingLoaderClass(const PROBE_BYTE* class_name, PROBE_USHORT class_name_length) {
    const struct {
        bool pending;
        const DefineClassMethod* rows;
        int count;
    } tables[] = {{!instrumentedClassLoader, config.classLoaderMethods, config.classLoaderMethodCount},
                  {!instrumentedProxy, config.proxyMethods, config.proxyMethodCount}};
    for (const auto& table : tables) {
        for (int i = 0; table.pending && i < table.count; i++) {
            if (table.rows[i].fromClassNameLength == class_name_length &&
                memcmp(table.rows[i].fromClassName, class_name, class_name_length) == 0) {
                return true;
            }
        }
    }
    return false;
}

// For a class whose pool could not be read while modernClassFiles is off:
// whether the constant-pool tags of Java 7 and later are what stopped it, and,
// when it is a class that a define-class table still waits for, its pool read
// with those tags (today's JDKs compile java/lang/ClassLoader with them, and
// the rewrite needs none of them). No message.
static ConstantPool* parseModernClass(const ClassData* classData, bool* modernTagsOnly) {
    *modernTagsOnly = false;
    if (config.modernClassFiles) {
        return NULL;
    }
    ConstantPool* constant_pool = parseConstantPoolQuietly(classData->classData + 8, classData->classDataLen - 8, TRUE);
    if (constant_pool == NULL) {
        return NULL;
    }
    *modernTagsOnly = true;
    PROBE_USHORT access_flags;
    PROBE_BYTE* class_name;
    PROBE_USHORT class_name_length;
    if (!config.instrumentDefineClass ||
        !readClassHeader(classData, constant_pool, &access_flags, &class_name, &class_name_length) ||
        !isPendingLoaderClass(class_name, class_name_length)) {
        freeConstantPool(constant_pool);
        constant_pool = NULL;
    }
    return constant_pool;
}

// After the first class refused for the tags of Java 7 and later: which key
// reads them. Once per process.
static void reportModernClassFilesKey() {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        logError("Class files of Java 7 and later hold constant-pool tags 15 to 20: set "
                 "com.orx.bramel.quib.jvmpi.modernClassFiles=true to read them!");
    }
}

// Checks magic and version and parses the pool; null (after the message) when
// the class cannot be processed. *loaderOnly is set when only the loader step
// may see the class (see parseModernClass).
static ConstantPool* checkClassFile(const ClassData* classData, PROBE_BOOL* loaderOnly) {
    if (classData->classData == NULL || classData->classDataLen < 4) {
        reportCorruptClass(classData);
        return NULL;
    }
    const PROBE_BYTE* bytes = classData->classData;
    PROBE_ULONG magic = readULONG(bytes);
    if (magic != CLASS_FILE_MAGIC) {
        countClass(CLASSES_CORRUPT);
        logError("Class file magic number does not match (0x%X)!", magic);
        return NULL;
    }
    if (classData->classDataLen < 8) {
        reportCorruptClass(classData);
        return NULL;
    }
    int minor_version = readUSHORT(bytes + 4);
    int major_version = readUSHORT(bytes + 6);
    if (major_version < 45) {
        countClass(CLASSES_CORRUPT);
        logError("Class file version is not supported (%d.%d)!", major_version, minor_version);
        return NULL;
    }
    ConstantPool* constant_pool =
        parseConstantPoolQuietly(classData->classData + 8, classData->classDataLen - 8, config.modernClassFiles);
    if (constant_pool != NULL) {
        return constant_pool;
    }
    bool modernTagsOnly;
    constant_pool = parseModernClass(classData, &modernTagsOnly);
    if (constant_pool != NULL) {
        *loaderOnly = TRUE;
        return constant_pool;
    }
    // Parsed once more for the message that says what is wrong.
    constant_pool = parseConstantPool(classData->classData + 8, classData->classDataLen - 8);
    if (constant_pool == NULL) {
        reportCorruptClass(classData);
        if (modernTagsOnly) {
            reportModernClassFilesKey();
        }
    }
    return constant_pool;
}

PROBE_BOOL quibProcessClass(JNIEnv* env, ClassData* classData) {
    PROBE_BOOL result = FALSE;
    char* className = NULL;
    ClassData origClassData = *classData;
    // With statistics off no clock is read and one relaxed increment counts
    // the class.
    bool timed = config.statistics;
    long long startTime = timed ? beginClassTiming() : 0;
    if ((eventFlags & QUIB_EVENT_COUNTED) == 0) {
        classCount.fetch_add(1, std::memory_order_relaxed);
    }

    PROBE_BOOL loaderOnly = FALSE;
    ConstantPool* constant_pool = checkClassFile(classData, &loaderOnly);
    PROBE_USHORT access_flags = 0;
    PROBE_BYTE* class_name = NULL;
    PROBE_USHORT class_name_length = 0;
    if (constant_pool != NULL &&
        !readClassHeader(classData, constant_pool, &access_flags, &class_name, &class_name_length)) {
        freeConstantPool(constant_pool);
        constant_pool = NULL;
        reportCorruptClass(classData);
    }

    if (constant_pool != NULL) {
        runClassLoaderMapWatch(env, class_name, class_name_length);
        if (config.instrumentDefineClass && (eventFlags & QUIB_EVENT_REDEFINITION) == 0 &&
            !runLoaderInstrumentation(classData, &origClassData, &constant_pool, &access_flags, &class_name,
                                      &class_name_length, loaderOnly || config.modernClassFiles)) {
            constant_pool = NULL;
        }
    }
    if (constant_pool != NULL && loaderOnly) {
        // The class goes no further: a rewritten one silently; one that could
        // not be rewritten is reported as the pool parse reports it.
        freeConstantPool(constant_pool);
        constant_pool = NULL;
        if (classData->classData == origClassData.classData) {
            ConstantPool* reported = parseConstantPool(classData->classData + 8, classData->classDataLen - 8);
            if (reported != NULL) {
                freeConstantPool(reported);
            } else {
                reportCorruptClass(classData);
                reportModernClassFilesKey();
            }
        }
    }

    if (constant_pool != NULL) {
        className = (char*)malloc((size_t)class_name_length + 1);
        if (className == NULL) {
            logError("malloc failed!");
            freeConstantPool(constant_pool);
        } else {
            memcpy(className, class_name, class_name_length);
            className[class_name_length] = '\0';
            slashToDot(className);
            logEntry(className);
            // Before the JVM is live (env null) an included class passes
            // unchanged: the hook is Java. The named transformers' filters
            // and, with Java agents, the agents' own decide, each for its own.
            int audience = 0;
            if ((config.includeInterfaces || (access_flags & ACC_INTERFACE) == 0) &&
                isClassIncluded(class_name, class_name_length)) {
                audience |= QUIB_AUDIENCE_NAMED;
            }
            if ((config.javaAgentCount > 0 || javaAgents.load(std::memory_order_relaxed)) &&
                isClassIncludedForAgents(class_name, class_name_length)) {
                audience |= QUIB_AUDIENCE_AGENTS;
            }
            if (audience != 0) {
                countClass(CLASSES_INCLUDED);
                if (env != NULL && (eventFlags & QUIB_EVENT_NO_HOOK) == 0) {
                    runHookStage(env, className, class_name, class_name_length, classData, &origClassData,
                                 audience);
                }
            }
            logExit(className);
            freeConstantPool(constant_pool);
        }
    }

    int elapsed = 0;
    if (timed) {
        long long stopTime = startTime + endClassTiming(startTime);
        // Milliseconds of the wall clock, as the per-class message counts them.
        elapsed = (int)(stopTime / 1000000 - startTime / 1000000);
        totalTime += elapsed;
    }
    if (className != NULL) {
        if (config.statistics && elapsed != 0) {
            logMessage(".DLL injector time for class %s: %dms", className, elapsed);
        }
        free(className);
    }
    return result;
}

void quibReleaseClassData(ClassData* classData) {
    free(classData->classData);
}

void quibShutdown(JNIEnv* env) {
    logMessage("JVMPI_EVENT_JVM_SHUT_DOWN event received!");
    writeStatisticsSummary(env);
    freeConfig();
    freeInjectGlobalRefs(env);
}
