// A library named libquib.so planted where a search path might find it: its
// constructor leaves a mark (the file named by QUIB_PLANTED_MARKER) the
// moment it is loaded.
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void leaveMark() {
    const char* marker = getenv("QUIB_PLANTED_MARKER");
    if (marker != NULL) {
        FILE* f = fopen(marker, "w");
        if (f != NULL) {
            fputs("planted libquib.so was loaded\n", f);
            fclose(f);
        }
    }
}
