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

// How an event of this pass goes to the engine: -1 when it does not, else
// the QUIB_EVENT_... flags of its delivery. The rule follows the kinds of
// transformers that the default hook last reported: with the host's two JVMTI
// environments a pass whose kind the hook lacks is skipped, so that a class
// goes through the engine once where one pass suffices. A hook that reports
// no kinds (a hook of one's own) gets every live event in the
// retransformation-capable pass, loads, redefinitions and retransformations
// alike, each once. engineSteps: the engine has work of its own (define-class
// instrumentation), which must be done in the first pass, whose output the
// JVM keeps across retransformations. Call takeFirstPass first in the
// retransformation-capable pass.
int planDelivery(int pass, bool live, bool redefinition, bool engineSteps, int firstPassFlags);

// What the first pass of the event now ending on this thread did (its flags,
// with QUIB_EVENT_CHANGED when the class came out changed, or -1 when it was
// not delivered), kept for the retransformation-capable pass
// of the same event, which follows at once; takeFirstPass answers it once
// (and -1 for another class, or a retransformation, which has no first pass).
void noteFirstPass(const char* name, int flags);
int takeFirstPass(const char* name);

// The natives of HostNatives that answer from the current event, and the one
// through which the hook says which kinds of transformers it has.
void addEventContextNatives(std::vector<JNINativeMethod>* natives);

#endif
