// The engine's entry points and the per-class pipeline: check the class file,
// find its name, decide by the filters, trace and time the work.
#include "InstrumentJNI.h"

#include <stdlib.h>
#include <string.h>

#include "Config.h"
#include "Misc.h"
#include "log/DumpClass.h"
#include "log/Log.h"

int classCount = 0;
int totalTime = 0;
int injectClassCount = 0;

static const PROBE_ULONG CLASS_FILE_MAGIC = 0xCAFEBABE;

PROBE_BOOL isClassIncluded(const PROBE_BYTE* class_name, int class_name_length) {
    PROBE_BOOL inject = FALSE;
    int matchLength = 0;
    for (int i = 0; i < config.filterCount; i++) {
        const Filter* filter = &config.filters[i];
        if (class_name_length >= filter->filterLength && filter->filterLength >= matchLength &&
            memcmp(class_name, filter->filterString, (size_t)filter->filterLength) == 0) {
            inject = filter->isInclude;
            matchLength = filter->filterLength;
        }
    }
    return inject;
}

PROBE_BOOL readClassHeader(const ClassData* classData, const ConstantPool* constant_pool, PROBE_USHORT* access_flags,
                           PROBE_BYTE** class_name, PROBE_USHORT* class_name_length) {
    const PROBE_BYTE* dataEnd = classData->classData + classData->classDataLen;
    if (dataEnd - constant_pool->end < 4) {
        return FALSE;
    }
    *access_flags = readUSHORT(constant_pool->end);
    return getClassEntryName(constant_pool, readUSHORT(constant_pool->end + 2), class_name, class_name_length);
}

// The class as delivered is reported as corrupt and dumped as "BadClass".
static void reportCorruptClass(const ClassData* classData) {
    logError("Class file seems to be corrupt!");
    ClassData bad = *classData;
    if (bad.classData == NULL || bad.classDataLen < 0) {
        bad.classDataLen = 0;
    }
    dumpClass("BadClass", 8, &bad);
}

// Checks magic and version and parses the pool; null (after the message) when
// the class cannot be processed.
static ConstantPool* checkClassFile(const ClassData* classData) {
    if (classData->classData == NULL || classData->classDataLen < 4) {
        reportCorruptClass(classData);
        return NULL;
    }
    const PROBE_BYTE* bytes = classData->classData;
    PROBE_ULONG magic = readULONG(bytes);
    if (magic != CLASS_FILE_MAGIC) {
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
        logError("Class file version is not supported (%d.%d)!", major_version, minor_version);
        return NULL;
    }
    ConstantPool* constant_pool = parseConstantPool(classData->classData + 8, classData->classDataLen - 8);
    if (constant_pool == NULL) {
        reportCorruptClass(classData);
    }
    return constant_pool;
}

PROBE_BOOL quibProcessClass(JNIEnv* env, ClassData* classData) {
    (void)env;
    PROBE_BOOL result = FALSE;
    char* className = NULL;
    ClassData origClassData = *classData;
    long long startTime = wallClockMillis();
    classCount++;

    ConstantPool* constant_pool = checkClassFile(classData);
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
        // The loader-map stage (watch, flag class, loader rewriting) runs here.

        className = (char*)malloc((size_t)class_name_length + 1);
        if (className == NULL) {
            logError("malloc failed!");
            freeConstantPool(constant_pool);
        } else {
            memcpy(className, class_name, class_name_length);
            className[class_name_length] = '\0';
            slashToDot(className);
            logEntry(className);
            if (config.includeInterfaces || (access_flags & ACC_INTERFACE) == 0) {
                if (isClassIncluded(class_name, class_name_length)) {
                    injectClassCount++;
                }
            }
            logExit(className);
            freeConstantPool(constant_pool);
        }
    }
    (void)origClassData;

    int elapsed = (int)(wallClockMillis() - startTime);
    totalTime += elapsed;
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
    (void)env;
    logMessage("JVMPI_EVENT_JVM_SHUT_DOWN event received!");
    freeConfig();
}
