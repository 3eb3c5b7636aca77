// The JVMTI capabilities behind the default hook's Instrumentation, asked for
// only when the configuration (or an attach) wants them: retransformation
// makes the JVM keep the class bytes of every class that loads.
//
// Retransformation runs in a second JVMTI environment, as the JDK's own agent
// does it: the JVM calls the environment that cannot retransform first, and
// hands the retransformation-capable one that environment's output, which it
// also keeps; a retransformation then calls the second environment alone,
// from the first one's output. So a transformer added without canRetransform
// keeps its change across every retransformation, and only the
// retransformable ones run again.
#ifndef QUIB_JVMTI_CAPABILITIES_H
#define QUIB_JVMTI_CAPABILITIES_H

#include <jni.h>
#include <jvmti.h>

#include "quib.h"

// The retransformation-capable environment, or null.
extern jvmtiEnv* retransformJvmti;

// Adds what wanted (QUIB_CAN_... bits) asks for: redefinition and native
// method prefixes to the host's environment, retransformation (and prefixes)
// in a new environment whose ClassFileLoadHook is hook. Says in one line what
// the JVM refuses. The bits granted.
int addInstrumentationCapabilities(JavaVM* vm, int wanted, jvmtiEventClassFileLoadHook hook);

// The bits granted so far.
int grantedCapabilities();

// The bits that the configuration's own keys ask for (the hook's named
// transformers'), as the engine said.
void setConfiguredCapabilities(int bits);
int configuredCapabilities();

#endif
