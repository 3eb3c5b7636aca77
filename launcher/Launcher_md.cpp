// Process control for the launcher: starting the agent's command line,
// reading the process list, killing processes, the error window.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Launcher.h"

static const int MAX_WORDS = 65536;

// The process list is read through a pipe, never through a file of a fixed
// name that anybody could plant a link at.
static const char* const RUNNING_PIDS_COMMAND = "ps -e -o pid";
static const char* const GORMAGENT_PIDS_COMMAND = "ps -e -o pid,ppid,comm | grep gormagent";

// Splits cmdLine in place into words: spaces separate them, a word that starts
// with a double quote runs to the next double quote. The array ends with null.
static void splitCommandLine(char* cmdLine, char** words) {
    int count = 0;
    char* p = cmdLine;
    while (*p == ' ') p++;
    while (*p != '\0' && count < MAX_WORDS - 1) {
        char* end;
        if (*p == '"') {
            p++;
            end = strchr(p, '"');
        } else {
            end = strchr(p, ' ');
        }
        words[count++] = p;
        if (end == NULL) {
            // The last word (or a quote that is never closed): the rest.
            break;
        }
        *end = '\0';
        p = end + 1;
        while (*p == ' ') p++;
    }
    words[count] = NULL;
}

int hc_launchProcess(char* program, char* cmdLine) {
    (void)program;
    pid_t pid = fork();
    if (pid != 0) {
        return pid;  // the launcher: the child's id, or -1 when fork failed
    }
    char** words = (char**)do_malloc(MAX_WORDS * sizeof(char*));
    splitCommandLine(cmdLine, words);
    if (words[0] != NULL) {
        execv(words[0], words);
    }
    fprintf(stderr, "Error occurred trying to launch kev agent: %d\n", words[0] != NULL ? errno : ENOENT);
    _exit(-1);
}

int isProcessRunning(int pid) {
    FILE* list = popen(RUNNING_PIDS_COMMAND, "r");
    if (list == NULL) {
        return 0;
    }
    char line[256];
    int found = 0;
    if (fgets(line, sizeof line, list) != NULL) {  // the column heading
        while (!found && fgets(line, sizeof line, list) != NULL) {
            int listed;
            if (sscanf(line, "%d", &listed) == 1 && listed == pid) {
                found = 1;
            }
        }
    }
    // Read to the end so that ps never writes into a closed pipe.
    while (fgets(line, sizeof line, list) != NULL) {
    }
    pclose(list);
    return found;
}

void addPidToList(PidList** list, int pid) {
    PidList* node = (PidList*)do_malloc(sizeof(PidList));
    node->pid = pid;
    node->next = NULL;
    if (*list == NULL) {
        *list = node;
        return;
    }
    PidList* last = *list;
    while (last->next != NULL) last = last->next;
    last->next = node;
}

PidList* getChildPIDs(int pid) {
    (void)pid;
    PidList* result = NULL;
    FILE* list = popen(GORMAGENT_PIDS_COMMAND, "r");
    if (list == NULL) {
        return NULL;
    }
    char line[256];
    while (fgets(line, sizeof line, list) != NULL) {
        int listed;
        int parent;
        char command[256];
        if (sscanf(line, "%d %d %255s", &listed, &parent, command) == 3) {
            addPidToList(&result, listed);
        }
    }
    pclose(list);
    return result;
}

int killPID(int pid) {
    // 0 and negative ids name process groups: never signalled.
    if (pid <= 0) {
        return -1;
    }
    return kill(pid, SIGKILL);
}

int deleteFile(const char* path) {
    return unlink(path);
}

void throwErrorMessage(const char* message, int flag) {
    if (flag == 1) {
        fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            execlp("xmessage", "Error", "", message, (char*)NULL);
            fputs("Critical Error: Unable to create new thread. The program will now terminate.\n", stderr);
            _exit(-1);
        }
        int status = -1;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
            fputs("Error: Unable to load X Window system. xmessage cannot be loaded in this console.\n\n", stderr);
        }
    }
    fputs(message, stderr);
    fflush(stderr);
}
