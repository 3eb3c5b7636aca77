// Early delivery: the engine is asked through its host interface, the class
// loader map goes on the bootstrap class search, and java.base is given a
// read edge to it. The early capabilities are asked for always, in the
// OnLoad phase (holding them keeps class data sharing on); the configuration
// decides afterwards whether anything is delivered before the live phase,
// since delivering early turns class data sharing off.
#include "EarlyDelivery.h"

#include <string.h>
#include <unistd.h>

#include <string>

#include "Host.h"

namespace {

const char* const BOOT_JAR = "quib-boot.jar";
const char* const NO_MAP = "define-class instrumentation is off";

// A static method of a java.base class, with its class in *type; null (and no
// pending exception) when there is none.
jmethodID findStaticMethod(JNIEnv* jni, const char* className, const char* name, const char* descriptor,
                           jclass* type) {
    *type = jni->FindClass(className);
    jmethodID method = *type != NULL ? jni->GetStaticMethodID(*type, name, descriptor) : NULL;
    if (method == NULL) {
        jni->ExceptionClear();
    }
    return method;
}

}  // namespace

bool addEarlyDeliveryCapabilities() {
    jvmtiCapabilities capabilities;
    memset(&capabilities, 0, sizeof capabilities);
    capabilities.can_generate_all_class_hook_events = 1;
    capabilities.can_generate_early_class_hook_events = 1;
    return jvmti->AddCapabilities(&capabilities) == JVMTI_ERROR_NONE;
}

bool setUpEarlyDelivery(const QuibHostInterface* engine, bool capabilitiesAdded) {
    if (engine == NULL || !engine->wantsDefineClassInstrumentation()) {
        return false;
    }
    std::string jar = ownDirectory() + BOOT_JAR;
    if (!capabilitiesAdded) {
        reportLine("the JVM offers no early class hook events", NULL, NO_MAP);
    } else if (access(jar.c_str(), R_OK) != 0) {
        reportLine("the class loader map is missing", jar.c_str(), NO_MAP);
    } else if (jvmti->AddToBootstrapClassLoaderSearch(jar.c_str()) != JVMTI_ERROR_NONE) {
        reportLine("the class loader map cannot be put on the bootstrap class path", jar.c_str(), NO_MAP);
    } else if (jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_START, NULL) != JVMTI_ERROR_NONE) {
        reportLine("the JVM start cannot be watched", NULL, NO_MAP);
    } else {
        return true;
    }
    engine->disableDefineClassInstrumentation();
    return false;
}

void letJavaBaseReadTheMap(JNIEnv* jni) {
    // java.base's module (that of java.lang.Object) reads the boot loader's
    // unnamed module (what --add-reads java.base=ALL-UNNAMED grants, narrowed
    // to that one module).
    // JVMTI's AddModuleReads waits for the live phase, but an application's
    // own system class loader defines classes before that.
    jclass object = jni->FindClass("java/lang/Object");
    jobject javaBase = object != NULL ? jni->GetModule(object) : NULL;
    jclass bootLoader = NULL;
    jclass modules = NULL;
    jmethodID getUnnamedModule =
        findStaticMethod(jni, "jdk/internal/loader/BootLoader", "getUnnamedModule", "()Ljava/lang/Module;", &bootLoader);
    jmethodID addReads = findStaticMethod(jni, "jdk/internal/module/Modules", "addReads",
                                          "(Ljava/lang/Module;Ljava/lang/Module;)V", &modules);
    jobject unnamed = getUnnamedModule != NULL ? jni->CallStaticObjectMethod(bootLoader, getUnnamedModule) : NULL;
    if (javaBase != NULL && unnamed != NULL && addReads != NULL && !jni->ExceptionCheck()) {
        jni->CallStaticVoidMethod(modules, addReads, javaBase, unnamed);
        if (!jni->ExceptionCheck()) {
            return;
        }
    }
    jni->ExceptionClear();
    reportLine("java.base cannot be made to read the class loader map", NULL,
               "class definitions may fail with IllegalAccessError");
}
