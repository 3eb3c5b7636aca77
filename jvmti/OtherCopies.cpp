#include "OtherCopies.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Host.h"

std::string otherQuibCopy() {
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) {
        return "";
    }
    // The kernel names mapped files by their real paths.
    std::string own = ownDirectory();
    char real[PATH_MAX];
    if (realpath(own.c_str(), real) != NULL) {
        own = std::string(real) + "/";
    }
    std::string found;
    char line[4096];
    while (found.empty() && fgets(line, sizeof line, maps) != NULL) {
        size_t length = strlen(line);
        bool whole = length > 0 && line[length - 1] == '\n';
        if (whole) {
            line[--length] = '\0';
        } else {
            // A path longer than the buffer: no library of ours lies there
            // that matters more than its tail; skip the rest of the line.
            int c;
            while ((c = fgetc(maps)) != EOF && c != '\n') {
            }
        }
        const char* path = strchr(line, '/');
        if (path == NULL) {
            continue;
        }
        const char* slash = strrchr(path, '/');
        const char* name = slash + 1;
        if (strcmp(name, "libquibjvmti.so") != 0 && strcmp(name, "libquibagent.so") != 0 &&
            strcmp(name, "libquib.so") != 0) {
            continue;
        }
        std::string directory(path, (size_t)(name - path));
        if (directory != own) {
            found = directory;
        }
    }
    fclose(maps);
    return found;
}
