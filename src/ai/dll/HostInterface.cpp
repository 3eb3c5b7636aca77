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

static void startLivePhase(JNIEnv* env) {
    prepareHookStage(env);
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
};

// Each version only appends to the one before, so the table answers every
// version up to its own.
const QuibHostInterface* quibGetHostInterface(int version) {
    return version >= 1 && version <= QUIB_HOST_INTERFACE_VERSION ? &hostInterface : NULL;
}
