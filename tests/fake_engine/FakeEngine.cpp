// A stand-in for libquib.so, for the agent loader's tests: it records what the
// loader does and answers by the first byte of the class data ('R': replace
// the class, 'T': ask the loader to disable the hook). Built once with all four
// entry points and once (FAKE_PARTIAL) without quibProcessClass and
// quibShutdown.
#include <stdlib.h>
#include <string.h>

#include <jni.h>

#include "Variv.h"

extern "C" {
QUIB_EXPORT int fakeInitializeCount = 0;
QUIB_EXPORT int fakeProcessCount = 0;
QUIB_EXPORT int fakeReleaseCount = 0;
QUIB_EXPORT char fakeOptions[256] = "";
QUIB_EXPORT JNIEnv* fakeLastEnv = NULL;
QUIB_EXPORT PROBE_BYTE* fakeLastReplacement = NULL;

QUIB_EXPORT PROBE_BOOL quibInitialize(char* filename) {
    fakeInitializeCount++;
    strncpy(fakeOptions, filename != NULL ? filename : "(null)", sizeof fakeOptions - 1);
    return filename == NULL || strcmp(filename, "fail") != 0;
}

QUIB_EXPORT void quibReleaseClassData(ClassData* classData) {
    fakeReleaseCount++;
    free(classData->classData);
}

#ifndef FAKE_PARTIAL
QUIB_EXPORT PROBE_BOOL quibProcessClass(JNIEnv* env, ClassData* classData) {
    fakeProcessCount++;
    fakeLastEnv = env;
    if (classData->classData[0] == 'R') {
        static const char prefix[] = "replaced:";
        int32_t length = (int32_t)(sizeof prefix - 1) + classData->classDataLen;
        PROBE_BYTE* bytes = (PROBE_BYTE*)malloc((size_t)length);
        memcpy(bytes, prefix, sizeof prefix - 1);
        memcpy(bytes + sizeof prefix - 1, classData->classData, (size_t)classData->classDataLen);
        classData->classData = bytes;
        classData->classDataLen = length;
        fakeLastReplacement = bytes;
    }
    return classData->classData[0] == 'T';
}

QUIB_EXPORT void quibShutdown(JNIEnv* env) {
    (void)env;
}
#endif
}
