// The JVMPI agent loader: loads the engine library from its own directory,
// resolves its four entry points, initialises it with the agent options and
// hands every class-load-hook event's bytes to it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jni.h>

#include "jvmpi.h"
#include "quib.h"

#if defined(_WIN32)
#include <windows.h>
#define QUIB_LIBRARY_NAME "quib.dll"
typedef HMODULE LibraryHandle;
#define PLAT_DLOPEN(name) LoadLibraryA(name)
#define PLAT_DLSYM(handle, name) ((void*)GetProcAddress(handle, name))
#define AGENT_EXPORT extern "C" __declspec(dllexport)
#else
#include <dlfcn.h>
#define QUIB_LIBRARY_NAME "libquib.so"
typedef void* LibraryHandle;
#define PLAT_DLOPEN(name) dlopen(name, RTLD_LAZY)
#define PLAT_DLSYM(handle, name) dlsym(handle, name)
#define AGENT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The engine's path: its name in this library's own directory, so that no
// library of that name elsewhere (the working directory, LD_LIBRARY_PATH) can
// stand in for it. A malloc block; null when the directory cannot be found.
char* enginePath();

PROBE_BOOL quibInitialized = FALSE;
quibInitializeFunctionType quibInitialize = NULL;
quibProcessClassFunctionType quibProcessClass = NULL;
quibReleaseClassDataFunctionType quibReleaseClassData = NULL;
quibShutdownFunctionType quibShutdown = NULL;
LibraryHandle quib_dll = NULL;
int quib_dll_loads_attempted = 0;
JVMPI_Interface* jvmpi_interface = NULL;

// Resolves one entry point; reports it when missing.
void* resolve(const char* name) {
    void* symbol = PLAT_DLSYM(quib_dll, name);
    if (symbol == NULL) {
        printf("ERROR: PLAT_DLSYM for function %s\n", name);
        fflush(stdout);
    }
    return symbol;
}

PROBE_BOOL loadQuib() {
    if (quib_dll_loads_attempted > 1) {
        return FALSE;
    }
    char* path = enginePath();
    quib_dll = path != NULL ? PLAT_DLOPEN(path) : NULL;
    free(path);
    quib_dll_loads_attempted++;
    if (quib_dll == NULL) {
        printf("ERROR: PLAT_DLOPEN for library %s\n", QUIB_LIBRARY_NAME);
        fflush(stdout);
        return FALSE;
    }
    // All four are tried, so that every missing one is reported.
    quibProcessClass = (quibProcessClassFunctionType)resolve("quibProcessClass");
    quibInitialize = (quibInitializeFunctionType)resolve("quibInitialize");
    quibReleaseClassData = (quibReleaseClassDataFunctionType)resolve("quibReleaseClassData");
    quibShutdown = (quibShutdownFunctionType)resolve("quibShutdown");
    return quibProcessClass != NULL && quibInitialize != NULL && quibReleaseClassData != NULL &&
           quibShutdown != NULL;
}

PROBE_BOOL initialize(char* options) {
    PROBE_BOOL loaded = loadQuib();
    if (!loaded) {
        return loaded;
    }
    if (quibInitialize == NULL) {
        return loaded;
    }
    quibInitialized = quibInitialize(options);
    return quibInitialized;
}

void disableClassLoadHook() {
    jvmpi_interface->DisableEvent(JVMPI_EVENT_CLASS_LOAD_HOOK, NULL);
}

void notifyEvent(JVMPI_Event* event) {
    if (!quibInitialized) {
        return;
    }
    ClassData local;
    local.classDataLen = event->u.class_load_hook.class_data_len;
    local.classData = event->u.class_load_hook.class_data;
    PROBE_BOOL disable = quibProcessClass(event->env_id, &local);
    if (local.classData == event->u.class_load_hook.class_data) {
        // Unchanged: the pointer alone decides.
        event->u.class_load_hook.new_class_data = event->u.class_load_hook.class_data;
        event->u.class_load_hook.new_class_data_len = event->u.class_load_hook.class_data_len;
    } else {
        unsigned char* buffer = NULL;
        if (local.classDataLen >= 0) {
            buffer = (unsigned char*)event->u.class_load_hook.malloc_f((unsigned int)local.classDataLen);
        }
        if (buffer != NULL) {
            memcpy(buffer, local.classData, (size_t)local.classDataLen);
            event->u.class_load_hook.new_class_data = buffer;
            event->u.class_load_hook.new_class_data_len = local.classDataLen;
        } else {
            event->u.class_load_hook.new_class_data = event->u.class_load_hook.class_data;
            event->u.class_load_hook.new_class_data_len = event->u.class_load_hook.class_data_len;
        }
        quibReleaseClassData(&local);
    }
    if (disable) {
        disableClassLoadHook();
    }
}

#if defined(_WIN32)
char* enginePath() {
    HMODULE self = NULL;
    char own[MAX_PATH];
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCSTR)&enginePath, &self) ||
        GetModuleFileNameA(self, own, MAX_PATH) == 0) {
        return NULL;
    }
    char* slash = strrchr(own, '\\');
    size_t directory = slash != NULL ? (size_t)(slash - own) + 1 : 0;
#else
char* enginePath() {
    Dl_info info;
    if (dladdr((void*)&enginePath, &info) == 0 || info.dli_fname == NULL) {
        return NULL;
    }
    const char* own = info.dli_fname;
    const char* slash = strrchr(own, '/');
    size_t directory = slash != NULL ? (size_t)(slash - own) + 1 : 0;
#endif
    if (directory == 0) {
        return NULL;  // no directory known: no search path may choose instead
    }
    size_t nameLength = sizeof QUIB_LIBRARY_NAME;  // with its NUL
    char* path = (char*)malloc(directory + nameLength);
    if (path != NULL) {
        memcpy(path, own, directory);
        memcpy(path + directory, QUIB_LIBRARY_NAME, nameLength);
    }
    return path;
}

}  // namespace

AGENT_EXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void* reserved) {
    (void)reserved;
    // Called again once the engine is loaded (the JVMTI host and -Xrun, or
    // -Xrun twice): the engine is initialised once, and the first load runs
    // on alone. A load that found no engine is tried again.
    if (quib_dll != NULL) {
        fprintf(stderr, "quib: the engine is already loaded in this JVM; this load of the agent library is "
                        "ignored.\n");
        fflush(stderr);
        return JNI_OK;
    }
    if (!initialize(options)) {
        return JNI_OK;
    }
    if (vm->GetEnv((void**)&jvmpi_interface, JVMPI_VERSION_1) != JNI_OK) {
        fprintf(stderr, "quib: this JVM offers no JVMPI; load quib with -agentpath:<directory>/libquibjvmti.so="
                        "<configuration file> instead.\n");
        fflush(stderr);
        return JNI_OK;
    }
    jvmpi_interface->NotifyEvent = notifyEvent;
    jvmpi_interface->EnableEvent(JVMPI_EVENT_CLASS_LOAD_HOOK, NULL);
    jvmpi_interface->EnableEvent(2000, NULL);
    return JNI_OK;
}
