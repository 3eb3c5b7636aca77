// The engine's answers to a JVMTI host (see quib.h): whether the
// configuration needs the JVM's first classes, a way to switch the
// define-class instrumentation off before they come, the hook's creation at
// the start of the live phase, and the filter decision for loaded classes.
#include "HostInterface.h"

#include "Config.h"
#include "InstrumentJNI.h"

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

static const QuibHostInterface hostInterface = {
    QUIB_HOST_INTERFACE_VERSION,
    wantsDefineClassInstrumentation,
    disableDefineClassInstrumentation,
    startLivePhase,
    wouldOfferClass,
};

const QuibHostInterface* quibGetHostInterface(int version) {
    return version == QUIB_HOST_INTERFACE_VERSION ? &hostInterface : NULL;
}
