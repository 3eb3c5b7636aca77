// The engine's answers to a JVMTI host (see quib.h): whether the
// configuration needs the JVM's first classes, a way to switch the
// define-class instrumentation off before they come, the hook's creation at
// the start of the live phase, the filter decision for loaded classes, the
// defaults for today's JVMs, and the summary at the JVM's exit.
#include "HostInterface.h"

#include "Config.h"
#include "Inject.h"
#include "InstrumentJNI.h"
#include "Statistics.h"

static PROBE_BOOL wantsDefineClassInstrumentation() {
    return config.instrumentDefineClass && config.classLoaderMethodCount + config.proxyMethodCount > 0 ? TRUE
                                                                                                       : FALSE;
}

static void disableDefineClassInstrumentation() {
    config.instrumentDefineClass = FALSE;
}

// Whether the default hook's transformers property names any: their
// constructors may use their Instrumentation whatever the filters include.
static bool transformersNamed(JNIEnv* env) {
    jclass system = env->FindClass("java/lang/System");
    jmethodID getProperty = system != NULL ? env->GetStaticMethodID(system, "getProperty",
                                                                    "(Ljava/lang/String;)Ljava/lang/String;")
                                           : NULL;
    jstring key = getProperty != NULL ? env->NewStringUTF("com.orx.bramel.quib.injector.transformers") : NULL;
    jstring value = key != NULL ? (jstring)env->CallStaticObjectMethod(system, getProperty, key) : NULL;
    bool named = value != NULL && !env->ExceptionCheck() && env->GetStringLength(value) > 0;
    env->ExceptionClear();
    jobject locals[] = {system, key, value};
    for (jobject local : locals) {
        if (local != NULL) env->DeleteLocalRef(local);
    }
    return named;
}

// The hook is created now only when it may have work: filters that exclude
// every class, no agent and no named transformer leave Java alone for the
// whole run.
static void startLivePhase(JNIEnv* env) {
    if (mayIncludeAnyClass() || config.javaAgentCount > 0 || transformersNamed(env)) {
        prepareHookStage(env);
    }
}

static PROBE_BOOL wouldOfferClass(const char* className, int classNameLength, int accessFlags) {
    if (!config.includeInterfaces && (accessFlags & ACC_INTERFACE) != 0) {
        return FALSE;
    }
    return isClassIncluded((const PROBE_BYTE*)className, classNameLength);
}

static PROBE_BOOL wouldOfferToAgents(const char* className, int classNameLength) {
    return isClassIncludedForAgents((const PROBE_BYTE*)className, classNameLength);
}

static void endOfRun(JNIEnv* env) {
    writeStatisticsSummary(env);
}

static int configuredCapabilities() {
    return (config.canRetransformClasses ? QUIB_CAN_RETRANSFORM_CLASSES : 0) |
           (config.canRedefineClasses ? QUIB_CAN_REDEFINE_CLASSES : 0) |
           (config.canSetNativeMethodPrefix ? QUIB_CAN_SET_NATIVE_METHOD_PREFIX : 0);
}

// Java agents may ask for any of them (their manifests say which, and only
// the Java side reads those).
static int wantedCapabilities() {
    if (config.javaAgentCount > 0) {
        return QUIB_CAN_RETRANSFORM_CLASSES | QUIB_CAN_REDEFINE_CLASSES | QUIB_CAN_SET_NATIVE_METHOD_PREFIX;
    }
    return configuredCapabilities();
}

static int javaAgentCount() {
    return config.javaAgentCount;
}

static const char* javaAgent(int index) {
    return index >= 0 && index < config.javaAgentCount ? config.javaAgents[index] : NULL;
}

static PROBE_BOOL agentFailureExits() {
    return config.agentFailureExit;
}

static const QuibHostInterface hostInterface = {
    QUIB_HOST_INTERFACE_VERSION,
    wantsDefineClassInstrumentation,
    disableDefineClassInstrumentation,
    startLivePhase,
    wouldOfferClass,
    applyHostDefaults,
    endOfRun,
    offerHostNatives,
    wantedCapabilities,
    markRedefinition,
    startJavaAgents,
    markEvent,
    configuredCapabilities,
    wouldOfferToAgents,
    javaAgentCount,
    javaAgent,
    agentFailureExits,
};

// Each version only appends to the one before, so the table answers every
// version up to its own.
const QuibHostInterface* quibGetHostInterface(int version) {
    return version >= 1 && version <= QUIB_HOST_INTERFACE_VERSION ? &hostInterface : NULL;
}
