// quibconfig <file>: reads a configuration file with the engine's own reader
// and prints the values in force under the JVMTI host, in dumpConfig's
// format; on standard error, one line for each unknown key and each value
// that the reader cut or rejected. Exits 0 for a clean file, 1 when it said
// something, 2 for a wrong command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Config.h"
#include "log/DumpConfig.h"
#include "log/Log.h"

static const char USAGE[] =
    "usage: quibconfig <configuration file>\n"
    "\n"
    "Reads the file as the engine reads it (escapes, the last line of a key wins)\n"
    "and prints the values in force under the JVMTI host; unknown keys and values\n"
    "that were cut or rejected are said on standard error. Exits 0 for a clean\n"
    "file, 1 when something was said, 2 for a wrong command line.\n";

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0') {
        fputs(USAGE, stderr);
        return 2;
    }
    // The file named here, not one that the environment names instead.
    unsetenv("DROMQUIB_PROPS");
    checkingConfiguration.store(true);
    PROBE_BOOL read = quibInitialize(argv[1]);
    applyHostDefaults();
    dumpConfig();
    return read && configApplied && problemLines.load() == 0 ? 0 : 1;
}
