// What the host knows of the class it is delivering on this thread and the
// engine does not: its defining loader and, on a redefinition or
// retransformation, the class being redefined. The default hook reads them
// through two natives that the host binds with RegisterNatives (through the
// engine, before the hook's first use), so nothing depends on when the JVM
// lists this library among its agents.
#ifndef QUIB_JVMTI_EVENTCONTEXT_H
#define QUIB_JVMTI_EVENTCONTEXT_H

#include <jni.h>

struct EventContext {
    jobject loader;              // global reference, or null for the boot loader
    jclass classBeingRedefined;  // global reference, or null for a first load
};

// Makes loader and classBeingRedefined (the event's local references, or
// null) those of the event now starting on this thread; the outer event's
// context, to be given back to endEventContext when this event ends.
EventContext beginEventContext(JNIEnv* jni, jobject loader, jclass classBeingRedefined);
void endEventContext(JNIEnv* jni, EventContext outer);

// The natives of the default hook that answer from the current event:
// eventLoader0 and eventClassBeingRedefined0.
extern const JNINativeMethod EVENT_CONTEXT_NATIVES[];
extern const int EVENT_CONTEXT_NATIVE_COUNT;

#endif
