// The engine's answers to a JVMTI host (see quib.h): whether the
// configuration needs the JVM's first classes, and a way to switch the
// define-class instrumentation off before they come.
#include "HostInterface.h"

#include "Config.h"

static PROBE_BOOL wantsDefineClassInstrumentation() {
    return config.instrumentDefineClass && config.classLoaderMethodCount + config.proxyMethodCount > 0 ? TRUE
                                                                                                       : FALSE;
}

static void disableDefineClassInstrumentation() {
    config.instrumentDefineClass = FALSE;
}

static const QuibHostInterface hostInterface = {
    QUIB_HOST_INTERFACE_VERSION,
    wantsDefineClassInstrumentation,
    disableDefineClassInstrumentation,
};

const QuibHostInterface* quibGetHostInterface(int version) {
    return version == QUIB_HOST_INTERFACE_VERSION ? &hostInterface : NULL;
}
