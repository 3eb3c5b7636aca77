// The function types under which the agent loader holds the engine's entry
// points after resolving them by name.
#ifndef QUIB_QUIB_H
#define QUIB_QUIB_H

#include <jni.h>

#include "Variv.h"

typedef PROBE_BOOL (*quibProcessClassFunctionType)(JNIEnv* env, ClassData* classData);
typedef void (*quibReleaseClassDataFunctionType)(ClassData* classData);
typedef PROBE_BOOL (*quibInitializeFunctionType)(char* filename);
typedef void (*quibShutdownFunctionType)(JNIEnv* env);

#endif
