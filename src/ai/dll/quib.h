// The engine's entry points and the function types under which the agent
// loader holds them after resolving them by name.
#ifndef QUIB_QUIB_H
#define QUIB_QUIB_H

#include <jni.h>

#include "Variv.h"

typedef PROBE_BOOL (*quibProcessClassFunctionType)(JNIEnv* env, ClassData* classData);
typedef void (*quibReleaseClassDataFunctionType)(ClassData* classData);
typedef PROBE_BOOL (*quibInitializeFunctionType)(char* filename);
typedef void (*quibShutdownFunctionType)(JNIEnv* env);

extern "C" {
QUIB_EXPORT PROBE_BOOL quibInitialize(char* filename);
QUIB_EXPORT PROBE_BOOL quibProcessClass(JNIEnv* env, ClassData* classData);
QUIB_EXPORT void quibReleaseClassData(ClassData* classData);
QUIB_EXPORT void quibShutdown(JNIEnv* env);
}

#endif
