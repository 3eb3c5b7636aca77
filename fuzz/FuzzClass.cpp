// libFuzzer target: arbitrary class bytes through quibProcessClass, with a
// configuration whose class-loader and proxy rows name the seeds' loader
// classes, so that the rewrite is reached; the same bytes straight into the
// rewrite as well. Every rewritten class must itself parse, to its last byte.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ClassFile.h"
#include "Config.h"
#include "Inject.h"
#include "InstrumentJNI.h"
#include "LoaderMap.h"

static const char CONFIG_TEXT[] =
    "com.orx.bramel.quib.jvmpi.exclude=\n"
    "com.orx.bramel.quib.jvmpi.modernClassFiles=true\n"
    "com.orx.bramel.quib.jvmpi.logging.loggingException=false\n"
    "com.orx.bramel.quib.jvmpi.classLoader=loaders.TestLoader:loaders.TestLoader:defineClass0:"
    "(Ljava/lang/String;[BIILjava/security/ProtectionDomain;)Ljava/lang/Class;:0:1:2:3:4\n"
    "com.orx.bramel.quib.jvmpi.proxy=loaders.TestProxy:loaders.TestProxy:defineClass0:"
    "(Ljava/lang/ClassLoader;Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4\n";

// Steps over the whole class after its pool; the class must end exactly at
// its last byte.
static void checkRewrittenClass(const ClassData* classData) {
    const PROBE_BYTE* data = classData->classData;
    const PROBE_BYTE* limit = data + classData->classDataLen;
    ConstantPool* pool = parseConstantPool(classData->classData + 8, classData->classDataLen - 8);
    if (pool == NULL || limit - pool->end < 10) {
        abort();
    }
    const PROBE_BYTE* p = pool->end + 6;
    p += 2 + 2 * readUSHORT(p);
    for (int kind = 0; kind < 2; kind++) {
        if (limit - p < 2) abort();
        int count = readUSHORT(p);
        p += 2;
        for (int i = 0; i < count; i++) {
            int length = getMemberLength(p, limit);
            if (length < 0) abort();
            p += length;
        }
    }
    if (limit - p < 2) abort();
    int attributes = readUSHORT(p);
    p += 2;
    for (int i = 0; i < attributes; i++) {
        int length = getAttributeLength(p, limit);
        if (length < 0) abort();
        p += length;
    }
    if (p != limit) {
        abort();
    }
    freeConstantPool(pool);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[64];
    snprintf(path, sizeof path, "fuzz-class-%d.properties", (int)getpid());
    FILE* file = fopen(path, "wb");
    fputs(CONFIG_TEXT, file);
    fclose(file);
    if (!quibInitialize(path)) {
        abort();
    }
    unlink(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    // Each input may be rewritten, and the map never gets enabled (no JVM).
    instrumentedClassLoader = FALSE;
    instrumentedProxy = FALSE;
    classLoaderMapEnabled = FALSE;

    PROBE_BYTE* bytes = (PROBE_BYTE*)malloc(size > 0 ? size : 1);
    memcpy(bytes, data, size);
    ClassData record = {(int32_t)size, bytes};
    quibProcessClass(NULL, &record);
    if (record.classData != bytes) {
        checkRewrittenClass(&record);
        quibReleaseClassData(&record);
    }

    // The rewrite itself, whatever the class is called.
    ClassData input = {(int32_t)size, bytes};
    ConstantPool* pool = size >= 10 ? parseConstantPool(bytes + 8, (int32_t)size - 8) : NULL;
    if (pool != NULL) {
        for (int i = 0; i < config.classLoaderMethodCount + config.proxyMethodCount; i++) {
            const DefineClassMethod* row = i < config.classLoaderMethodCount
                                               ? &config.classLoaderMethods[i]
                                               : &config.proxyMethods[i - config.classLoaderMethodCount];
            ClassData* rewritten = instrumentDefineClass(&input, row, pool);
            if (rewritten != NULL) {
                checkRewrittenClass(rewritten);
                free(rewritten->classData);
                free(rewritten);
            }
        }
        freeConstantPool(pool);
    }
    free(bytes);
    return 0;
}
