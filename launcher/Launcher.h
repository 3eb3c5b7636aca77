// The agent launcher: -start and -stop commands (Launcher.cpp) over process
// control utilities (Launcher_md.cpp).
#ifndef QUIB_LAUNCHER_H
#define QUIB_LAUNCHER_H

#include <stddef.h>

// A list of process ids, in the order they were read.
typedef struct PidList {
    int pid;
    struct PidList* next;
} PidList;

// Process control.
int hc_launchProcess(char* program, char* cmdLine);
int isProcessRunning(int pid);
PidList* getChildPIDs(int pid);
void addPidToList(PidList** list, int pid);
int killPID(int pid);
int deleteFile(const char* path);
void throwErrorMessage(const char* message, int flag);

// Memory that is always there, or the program ends.
void* do_malloc(size_t size);
void* do_realloc(void* block, size_t size);

#endif
