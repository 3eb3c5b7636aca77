// What the host knows of the class it is delivering on this thread and the
// engine does not: what JVMTI's ClassFileLoadHook gives (the defining loader,
// the class being redefined, the protection domain, the name, from which the
// module follows) and which of the host's two JVMTI environments delivers it.
// The default hook reads it through natives of HostNatives that the host
// binds with RegisterNatives (through the engine, before the hook's first
// use), so nothing depends on when the JVM lists this library among its
// agents.
#ifndef QUIB_JVMTI_EVENTCONTEXT_H
#define QUIB_JVMTI_EVENTCONTEXT_H

#include <jni.h>

#include <vector>

// Which transformers of the default hook an event is for: all of them (the
// host has one JVMTI environment), those added without canRetransform (the
// environment that cannot retransform), or the retransformable ones.
enum EventPass { PASS_ALL = 0, PASS_NOT_RETRANSFORMABLE = 1, PASS_RETRANSFORMABLE = 2 };

struct EventContext {
    jobject loader;              // global reference, or null for the boot loader
    jclass classBeingRedefined;  // global reference, or null for a first load
    jobject protectionDomain;    // global reference, or null
    const char* name;            // the JVM's name of the class, or null
    int pass;                    // an EventPass
};

// Makes these (the event's local references, or null) the context of the
// event now starting on this thread; the outer event's context, to be given
// back to endEventContext when this event ends.
EventContext beginEventContext(JNIEnv* jni, jobject loader, jclass classBeingRedefined, jobject protectionDomain,
                               const char* name, int pass);
void endEventContext(JNIEnv* jni, EventContext outer);

// Whether the default hook has transformers of each kind, as it last said.
bool hasNonRetransformableTransformers();
bool hasRetransformableTransformers();

// The natives of HostNatives that answer from the current event, and the one
// through which the hook says which kinds of transformers it has.
void addEventContextNatives(std::vector<JNINativeMethod>* natives);

#endif
