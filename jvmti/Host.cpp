// The host's utilities: where its libraries lie, the engine's interface
// beside it, and how it reports.
#include "Host.h"

#include <dlfcn.h>
#include <stdio.h>

jvmtiEnv* jvmti = NULL;
const QuibHostInterface* hostEngine = NULL;

// With a null detail the colon is dropped: ("x", NULL, "y") prints "quib: x; y.".
void reportLine(const char* message, const char* detail, const char* consequence) {
    fprintf(stderr, "quib: %s%s%s; %s.\n", message, detail != NULL ? ": " : "", detail != NULL ? detail : "",
            consequence);
    fflush(stderr);
}

const QuibHostInterface* findEngineInterface() {
    std::string enginePath = ownDirectory() + "libquib.so";
    // RTLD_NOLOAD only finds a libquib.so that is already loaded from this directory; it never
    // loads one.
    void* library = dlopen(enginePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == NULL) {
        return NULL;
    }
    quibGetHostInterfaceFunctionType get =
        (quibGetHostInterfaceFunctionType)dlsym(library, "quibGetHostInterface");
    const QuibHostInterface* answer = get != NULL ? get(QUIB_HOST_INTERFACE_VERSION) : NULL;
    dlclose(library);  // the agent loader's own reference keeps it loaded
    return answer;
}

std::string ownDirectory() {
    Dl_info info;
    // On failure the directory is empty, so the names built from it become relative to the working
    // directory.
    if (dladdr((void*)&ownDirectory, &info) == 0 || info.dli_fname == NULL) {
        return "";
    }
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

void pinOwnLibrary() {
    Dl_info info;
    if (dladdr((void*)&pinOwnLibrary, &info) != 0 && info.dli_fname != NULL) {
        // This handle is never closed, and RTLD_NODELETE keeps the already-loaded library from
        // being unmapped.
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}
