// libFuzzer target: an agent jar's manifest text, through the parser of its
// main section, the attribute lookups the host makes, and the Boot-Class-Path
// entries (blanks, % escapes, paths relative to the jar).
#include <stddef.h>
#include <stdint.h>

#include "BootClassPath.h"
#include "ManifestAttributes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ManifestAttributes attributes = parseManifestMain((const char*)data, size);
    for (const char* name : {"Premain-Class", "Agent-Class", "Launcher-Agent-Class", "Can-Redefine-Classes",
                             "Can-Retransform-Classes", "Can-Set-Native-Method-Prefix"}) {
        manifestSaysTrue(attributes, name);
    }
    const std::string* bootClassPath = manifestValue(attributes, "Boot-Class-Path");
    if (bootClassPath != NULL) {
        bootClassPathEntries(*bootClassPath, "lib/agent.jar");
    }
    return 0;
}
