// Stands in for the Java launcher in the launcher's tests: writes its
// arguments, one per line, to the file named by FAKE_AGENT_ARGS, then waits
// to be killed. Built as "fake-gormagent", so the process list names it as an
// agent process.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* path = getenv("FAKE_AGENT_ARGS");
    if (path != NULL) {
        FILE* file = fopen(path, "w");
        for (int i = 0; i < argc && file != NULL; i++) {
            fprintf(file, "%s\n", argv[i]);
        }
        if (file != NULL) {
            fclose(file);
        }
    }
    for (;;) {
        pause();
    }
}
