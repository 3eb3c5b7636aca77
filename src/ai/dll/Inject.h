// The Java hook bridge: the hook class loader, the hook object and class
// injection, and the watch registration with the Java-side class loader map.
#ifndef QUIB_INJECT_H
#define QUIB_INJECT_H

#include <jni.h>

#include <atomic>

#include "Variv.h"

#define NATIVE_FILE_LOGGING_CLASS_NAME "com.orx.bramel.quib.logging.NativeFileLoggingImpl"

extern std::atomic<int> totalJavaTime;                // milliseconds spent in probeClass
extern std::atomic<PROBE_BOOL> classLoaderMapEnabled;  // the class loader map may be used

// Hook class loader.
jobject getHookClassLoader(JNIEnv* env);
jclass getURLClassLoaderClass(JNIEnv* env);
jobjectArray createURLClassPathArray(JNIEnv* env);
jobject getParentClassLoader(JNIEnv* env);
jobject getDelegateToClassLoader(JNIEnv* env);
jclass findClassWithHookClassLoader(JNIEnv* env, const char* className);
// The same, with *notFound set (and nothing logged) when the hook class loader
// does not find the class.
jclass findClassWithHookClassLoader(JNIEnv* env, const char* className, bool* notFound);
// The native file logger's class is not on the hook class path: said once.
void reportNativeFileLoggerMissing();

// Natives that the host offers for a class of the hook class path, bound as
// soon as the hook class is loaded (see QuibHostInterface.offerHostNatives).
void offerHostNatives(const char* className, const JNINativeMethod* methods, int count);

// Hook object and class injection.
jclass getHookClass(JNIEnv* env);
jmethodID getProbeClassMethod(JNIEnv* env);
jobject getHookObject(JNIEnv* env);
// A new ClassData with the hook's bytes for the class, or null to leave it.
// audience: whom the class is for (QUIB_AUDIENCE_...), told to a hook that
// has probeClassFor(String, byte[], int); others get probeClass.
ClassData* injectClass(JNIEnv* env, const char* className, const ClassData* classData, int audience);
void freeInjectGlobalRefs(JNIEnv* env);
// Has the hook start the configured Java agents and then moreAgents (see
// QuibHostInterface.startJavaAgents).
int startJavaAgents(JNIEnv* env, PROBE_BOOL attach, const char* const* moreAgents, int moreCount);

// Whether the hook takes the classes that load while it runs (it guards
// itself against its own reentry, and it is made).
bool hookTakesNestedClasses();
// Hands each line of the hook's statistics (its statisticsSummary(), where it
// has one) to line.
void forEachHookStatisticsLine(JNIEnv* env, void (*line)(const char* text));

// The configured delegate class name in dotted form (converted in place once,
// whichever thread asks first), or null.
const char* getDelegateToDottedName();

// Class loader map watches.
jclass getClassLoaderMapClass(JNIEnv* env);
PROBE_BOOL addWatches(JNIEnv* env);

#endif
