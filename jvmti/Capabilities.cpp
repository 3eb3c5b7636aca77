/*
 * Asks JVMTI for the capabilities behind the default hook's Instrumentation. Redefinition and
 * native method prefixes are added to the host's environment, jvmti. Retransformation gets a
 * second environment, kept in retransformJvmti, whose only callback is the given
 * ClassFileLoadHook. Granted bits build up atomically across calls, so a later call adds to what
 * earlier ones got. The configured bits are only stored, for other code to read.
 */
#include "Capabilities.h"

#include <string.h>

#include <atomic>

#include "Host.h"

jvmtiEnv* retransformJvmti = NULL;

namespace {

std::atomic<int> granted{0};
std::atomic<int> configured{0};

bool addCapabilities(jvmtiEnv* env, const jvmtiCapabilities& capabilities) {
    return env->AddCapabilities(&capabilities) == JVMTI_ERROR_NONE;
}

// A second environment that can retransform; null when the JVM refuses.
jvmtiEnv* createRetransformEnvironment(JavaVM* vm, bool prefix, jvmtiEventClassFileLoadHook hook) {
    jvmtiEnv* env = NULL;
    if (vm->GetEnv((void**)&env, JVMTI_VERSION_1_2) != JNI_OK || env == NULL) {
        return NULL;
    }
    jvmtiCapabilities capabilities;
    memset(&capabilities, 0, sizeof capabilities);
    capabilities.can_retransform_classes = 1;
    // The second environment takes the prefix capability only when the host's environment was
    // granted it in this call.
    capabilities.can_set_native_method_prefix = prefix ? 1 : 0;
    jvmtiEventCallbacks callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.ClassFileLoadHook = hook;
    if (!addCapabilities(env, capabilities) ||
        env->SetEventCallbacks(&callbacks, (jint)sizeof callbacks) != JVMTI_ERROR_NONE) {
        // A failed setup releases the environment rather than keeping one whose capabilities or
        // callbacks are partly set.
        env->DisposeEnvironment();
        return NULL;
    }
    return env;
}

// Adds one capability of the host's environment when wanted; its bit, or 0
// after a line that names what is not supported.
int addToHostEnvironment(int wanted, int bit, void (*set)(jvmtiCapabilities*), const char* cannot,
                         const char* unsupported) {
    if ((wanted & bit) == 0) {
        return 0;
    }
    jvmtiCapabilities capabilities;
    memset(&capabilities, 0, sizeof capabilities);
    set(&capabilities);
    // Each capability is added on its own, so the JVM refusing one does not cost the other.
    if (addCapabilities(jvmti, capabilities)) {
        return bit;
    }
    reportLine(cannot, NULL, unsupported);
    return 0;
}

}  // namespace

int addInstrumentationCapabilities(JavaVM* vm, int wanted, jvmtiEventClassFileLoadHook hook) {
    int added = addToHostEnvironment(
        wanted, QUIB_CAN_REDEFINE_CLASSES, [](jvmtiCapabilities* c) { c->can_redefine_classes = 1; },
        "the JVM cannot redefine classes", "Instrumentation.redefineClasses is not supported");
    added |= addToHostEnvironment(
        wanted, QUIB_CAN_SET_NATIVE_METHOD_PREFIX, [](jvmtiCapabilities* c) { c->can_set_native_method_prefix = 1; },
        "the JVM cannot set native method prefixes", "Instrumentation.setNativeMethodPrefix is not supported");
    // The second environment is made at most once. A later call that also wants retransformation
    // leaves it as it is, and the bit already sits in granted.
    if ((wanted & QUIB_CAN_RETRANSFORM_CLASSES) && retransformJvmti == NULL) {
        retransformJvmti = createRetransformEnvironment(vm, (added & QUIB_CAN_SET_NATIVE_METHOD_PREFIX) != 0, hook);
        if (retransformJvmti != NULL) {
            added |= QUIB_CAN_RETRANSFORM_CLASSES;
        } else {
            reportLine("the JVM cannot retransform classes", NULL,
                       "Instrumentation.retransformClasses is not supported");
        }
    }
    // The result is every bit granted so far, not only those added by this call.
    granted.fetch_or(added);
    return granted.load();
}

int grantedCapabilities() {
    return granted.load();
}

void setConfiguredCapabilities(int bits) {
    configured.store(bits);
}

int configuredCapabilities() {
    return configured.load();
}
