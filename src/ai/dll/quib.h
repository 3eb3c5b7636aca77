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

// What a JVMTI host asks the engine, beside the four entry points that the
// agent loader uses. The agent loader carries nothing back from the engine,
// yet the host must decide from the engine's configuration, while the JVM is
// still loading (before its first class), whether classes are delivered from
// the first one on. Contract of the host: it calls quibProcessClass (through
// the agent loader) with a null env until the JVM is live, and the engine then
// makes no JNI call.
#define QUIB_HOST_INTERFACE_VERSION 5

typedef struct QuibHostInterface {
    int version;
    // TRUE when the configuration asks for define-class instrumentation (the
    // key on and at least one define-class row): the define-class methods
    // load among the JVM's very first classes.
    PROBE_BOOL (*wantsDefineClassInstrumentation)(void);
    // Turns define-class instrumentation off for the life of the process;
    // called before the first class when the class loader map cannot be put
    // where the rewritten classes would find it.
    void (*disableDefineClassInstrumentation)(void);
    // The JVM is live (VMInit), and the application's threads do not run
    // yet: the engine creates the hook (and its transformers) now, so that no
    // class that loads later waits for that creation.
    void (*startLivePhase)(JNIEnv* env);
    // Whether the engine would hand a class of that name (slash form, not
    // NUL-terminated) and those access flags to the hook: the filter decision,
    // for a host that chooses which loaded classes to retransform.
    PROBE_BOOL (*wouldOfferClass)(const char* className, int classNameLength, int accessFlags);
    // Version 2 on.
    // The engine runs under the host, on a JVM of Java 9 or later: the
    // defaults of today's JVMs apply to the keys that the configuration file
    // did not set. Called once, right after the agent loader's JVM_OnLoad.
    void (*useHostDefaults)(void);
    // The JVM is about to exit (VMDeath): the engine writes its summary.
    void (*endOfRun)(JNIEnv* env);
    // Natives that the host implements for a class of the hook class path
    // (className in dotted form; the default hook's view of the event being
    // delivered, and its Instrumentation). The engine loads that class
    // through the hook class loader and binds them with RegisterNatives as
    // soon as it has loaded the hook class, before the hook's first use, and
    // sets the class's static boolean "bound" when all are bound; nothing
    // happens where the class is missing. Called before the live phase; the
    // strings and the table must outlive the engine.
    void (*offerHostNatives)(const char* className, const JNINativeMethod* methods, int count);
    // The JVMTI capabilities that the configuration asks for (QUIB_CAN_...),
    // all three when there are agent jars (a host of version 5 on asks for
    // configuredCapabilities and reads what the jars' manifests ask for).
    int (*wantedCapabilities)(void);
    // Marks the events on this thread as redefinitions or retransformations
    // (no define-class step) or as loads; answers the previous mark, which
    // the host puts back when its event ends.
    PROBE_BOOL (*markRedefinition)(PROBE_BOOL redefinition);
    // Starts the Java agent jars of the configuration and then moreAgents
    // (each "<jar>[=<options>]"), through the default hook, as -javaagent
    // does (premain) or, after an attach, as an attach does (agentmain), each
    // an agent of its own. Called once, in the live phase, after
    // startLivePhase. What became of the first of moreAgents that did not
    // start: QUIB_AGENT_... times 10 plus its index (at most 9), or 0 when
    // all of them started. (Version 2 returned nothing.)
    int (*startJavaAgents)(JNIEnv* env, PROBE_BOOL attach, const char* const* moreAgents, int moreCount);
    // Version 3 on.
    // Marks the events on this thread (QUIB_EVENT_... flags, replacing
    // markRedefinition's mark); answers the previous flags, which the host
    // puts back when its event ends.
    int (*markEvent)(int flags);
    // The JVMTI capabilities that the configuration's own keys ask for (those
    // of the hook's named transformers), whatever the agent jars need.
    int (*configuredCapabilities)(void);
    // Version 4 on.
    // Whether the agents' filters let a class of that name (slash form, not
    // NUL-terminated) reach the Java agents.
    PROBE_BOOL (*wouldOfferToAgents)(const char* className, int classNameLength);
    // Version 5 on.
    // The configuration's javaagent lines ("<jar>[=<options>]"), so that the
    // host reads the jars' manifests before the JVM is live: how many, and
    // each (null past the last).
    int (*javaAgentCount)(void);
    const char* (*javaAgent)(int index);
    // Whether an agent jar that cannot start stops the JVM, as under
    // -javaagent (agentFailure=exit): the host then stops it in Agent_OnLoad
    // for a jar that cannot be read or names no Premain-Class, and
    // startJavaAgents stops it for one whose class cannot be loaded or
    // whose premain throws.
    PROBE_BOOL (*agentFailureExits)(void);
} QuibHostInterface;

// What the host says of the event it delivers (markEvent).
#define QUIB_EVENT_REDEFINITION 1  // a redefinition or retransformation: no define-class step
#define QUIB_EVENT_COUNTED 2       // an earlier delivery of this event counted the class
#define QUIB_EVENT_OFFERED 4       // an earlier delivery of this event offered it to the hook
#define QUIB_EVENT_NO_HOOK 8       // the engine's own steps only: the hook gets the class in another delivery
#define QUIB_EVENT_CHANGED 16      // an earlier delivery of this event changed the class

// Why an agent jar did not start (startJavaAgents).
#define QUIB_AGENT_UNREADABLE 1     // the jar cannot be read
#define QUIB_AGENT_NO_AGENT_CLASS 2  // its manifest names no class to call
#define QUIB_AGENT_FAILED 3         // the class cannot be loaded or called, or it threw

#define QUIB_CAN_RETRANSFORM_CLASSES 1
#define QUIB_CAN_REDEFINE_CLASSES 2
#define QUIB_CAN_SET_NATIVE_METHOD_PREFIX 4

// The interface of the given version, or null when the engine has none such.
typedef const QuibHostInterface* (*quibGetHostInterfaceFunctionType)(int version);

#endif
