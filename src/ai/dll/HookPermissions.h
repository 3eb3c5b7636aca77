// Under a SecurityManager, quib's own Java classes hold every permission, as
// the JDK's own agent classes do.
#ifndef QUIB_HOOKPERMISSIONS_H
#define QUIB_HOOKPERMISSIONS_H

#include <jni.h>

// When a SecurityManager is installed: puts the policy HookPolicy (loaded
// through quibLoader) in force, granting every permission to the code source
// of quibClass (quib.jar) and asking the policy in force for everything else.
// Called from native code, with no Java frame of quib's on the stack, before
// quib's Java code runs. Nothing happens without a SecurityManager, where a
// HookPolicy is in force already, or where HookPolicy is missing (a hook of
// one's own).
void grantHookPermissions(JNIEnv* env, jclass quibClass, jobject quibLoader);

#endif
