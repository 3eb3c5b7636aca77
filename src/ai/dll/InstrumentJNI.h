// The per-class pipeline behind quibProcessClass, and its process-wide state.
#ifndef QUIB_INSTRUMENTJNI_H
#define QUIB_INSTRUMENTJNI_H

#include "ClassFile.h"
#include "Variv.h"
#include <jni.h>

#include <atomic>

extern "C" {
QUIB_EXPORT PROBE_BOOL quibProcessClass(JNIEnv* env, ClassData* classData);
QUIB_EXPORT void quibReleaseClassData(ClassData* classData);
QUIB_EXPORT void quibShutdown(JNIEnv* env);
}

// Process-wide state, shared by every class-loading thread.
extern std::atomic<int> classCount;        // classes seen
extern std::atomic<int> totalTime;         // milliseconds spent in quibProcessClass
extern std::atomic<int> injectClassCount;  // classes offered to the hook
extern std::atomic<PROBE_BOOL> addWatchCalled;           // the class loader map watch has been registered
extern std::atomic<PROBE_BOOL> instrumentedClassLoader;  // a class-loader define-class method was rewritten
extern std::atomic<PROBE_BOOL> instrumentedProxy;        // a proxy define-class method was rewritten
extern std::atomic<PROBE_BOOL> nativesRegistered;        // the file logger's natives were bound (or tried)

// Creates what the hook stage needs (the file logger's natives, the hook
// class loader, the hook object and so its transformers) ahead of the first
// included class. Classes that load meanwhile pass unchanged.
void prepareHookStage(JNIEnv* env);

// Marks the events on this thread as redefinitions or retransformations
// (TRUE: the define-class step is skipped, the class being loaded long since)
// or as loads; the previous mark.
PROBE_BOOL markRedefinition(PROBE_BOOL redefinition);

// Marks the events on this thread with QUIB_EVENT_... flags (the
// redefinition mark among them); the previous flags.
int markEvent(int flags);

// The current event's flags on this thread.
int currentEventFlags();

// Why the hook's answer cannot replace the class offered under class_name
// (slash form), or null when it can: it must be a class file that today's
// JVMs read (magic, version, every constant-pool tag they know), of that very
// class. One pool walk.
const char* checkHookAnswer(const ClassData* answer, const PROBE_BYTE* class_name, PROBE_USHORT class_name_length);

// The filter decision for a class name in slash form: the longest matching
// prefix decides, and among equally long ones the later filter.
PROBE_BOOL isClassIncluded(const PROBE_BYTE* class_name, int class_name_length);
// Whether the filters may include any class at all: an include line, or the
// empty prefix deciding for inclusion. False when every class is excluded.
PROBE_BOOL mayIncludeAnyClass();
// The same decision by the agents' own filters.
PROBE_BOOL isClassIncludedForAgents(const PROBE_BYTE* class_name, int class_name_length);

// Java agents run in this JVM (configured, or named on an attach): from now
// on the agents' filters decide too which classes reach the hook.
void noteJavaAgents();

// Whom a class is for (the hook's probeClassFor): the hook's named
// transformers, the agents, or both.
#define QUIB_AUDIENCE_NAMED 1
#define QUIB_AUDIENCE_AGENTS 2

// access_flags and the this_class name of the class whose pool is given,
// checked against the end of the class data. FALSE when they do not fit or
// this_class is not a Class entry naming a Utf8 entry.
PROBE_BOOL readClassHeader(const ClassData* classData, const ConstantPool* constant_pool, PROBE_USHORT* access_flags,
                           PROBE_BYTE** class_name, PROBE_USHORT* class_name_length);

#endif
