/*
 * Runs quibInitialize on configuration text through a temporary file, deleted once it returns.
 */
#include <unistd.h>

#include "Config.h"
#include "TestSupport.h"

PROBE_BOOL initializeWith(const std::string& text) {
    std::string path = writeTempFile(text);
    PROBE_BOOL result = quibInitialize((char*)path.c_str());
    unlink(path.c_str());
    return result;
}
