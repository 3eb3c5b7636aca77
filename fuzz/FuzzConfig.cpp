// libFuzzer target: the configuration text, through quibInitialize (reading,
// escapes, the scanner, every key), then dumpConfig and freeConfig.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "Config.h"
#include "log/DumpConfig.h"

static Config initialConfig;
static char path[64];

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initialConfig = config;
    snprintf(path, sizeof path, "fuzz-config-%d.properties", (int)getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        return 0;
    }
    fwrite(data, 1, size, file);
    fclose(file);
    unsetenv("DROMQUIB_PROPS");
    quibInitialize(path);
    dumpConfig();
    freeConfig();
    // Back to the state of a freshly loaded library.
    config = initialConfig;
    configRead = FALSE;
    configApplied = FALSE;
    return 0;
}
