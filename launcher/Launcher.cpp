// quiblaunch: starts the Java agent process in the background (-start) and
// stops it and every agent process (-stop). Configured by environment
// variables; the started process's id is kept in $KEV_HOME/KEV.pid.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Launcher.h"

// throwErrorMessage with flag 1 first tries to show these in an xmessage window, then writes them
// to standard error.
static const char* const ENVIRONMENT_ERROR =
    "Error attempting to read the environment variables.\n"
    "The installation may be corrupt. You may need to reinstall the product.\n";
static const char* const FILE_SYSTEM_ERROR =
    "Unable to start monitoring due to file system read/write restrictions.\n"
    "Please ensure you login to the operating system using an Adminsitrator or root account.\n";
static const char* const ALREADY_MONITORED = "This system is already being monitored.\n";
static const char* const NOT_MONITORED = "The system is no longer being monitored.\n";
static const char* const MEMORY_ERROR = "Critical Error: Unable to allocate memory.\n";
static const char* const MAIN_CLASS = "com.orx.kev.runtime.AgentExecution";
static const char* const WRITE_TEST_FILE = "kevWriteTest";

// Each entry is appended to HPATH, in this order, to form the first classpath entries; tjars
// follows the same way with TPATH.
static const char* const hjars[12] = {
    "/kev-runtime.jar",   "/kev-agent-core.jar", "/kev-probes.jar",      "/kev-config.jar",
    "/kev-transport.jar", "/kev-collector.jar",  "/kev-instrument.jar",  "/kev-scheduler.jar",
    "/kev-security.jar",  "/kev-metrics.jar",    "/kev-persistence.jar", "/kev-util.jar",
};

static const char* const tjars[10] = {
    "/commons-logging.jar", "/commons-codec.jar", "/commons-io.jar",  "/commons-lang.jar", "/xercesImpl.jar",
    "/xml-apis.jar",        "/log4j.jar",         "/jaxb-api.jar",    "/activation.jar",   "/mail.jar",
};

// Zeroed memory of at least one byte. Because a size of 0 becomes 1, a NULL result always means
// failure, and then the process exits instead of returning.
void* do_malloc(size_t size) {
    void* block = calloc(1, size > 0 ? size : 1);
    if (block == NULL) {
        fputs(MEMORY_ERROR, stderr);
        exit(-1);
    }
    return block;
}

void* do_realloc(void* block, size_t size) {
    void* resized = realloc(block, size > 0 ? size : 1);
    if (resized == NULL) {
        fputs(MEMORY_ERROR, stderr);
        exit(-1);
    }
    return resized;
}

char* stripLeadingBlanks(char* text) {
    while (*text != '\0' && isspace((unsigned char)*text)) text++;
    return text;
}

static void printUsage(const char* programName) {
    fprintf(stderr, "Usage: %s [%s | %s]\n", programName, "-start", "-stop");
}

// A missing variable is fatal: the message may also appear in a window, and the launcher exits
// with -1.
static const char* getEnvVar(const char* name) {
    const char* value = getenv(name);
    if (value == NULL) {
        throwErrorMessage(ENVIRONMENT_ERROR, 1);
        exit(-1);
    }
    return value;
}

// sizeof counts the NUL, so with KEV_HOME "/opt/kev" (8 characters) 17 bytes hold
// "/opt/kev/KEV.pid". The name is both stored and returned, so calls can be nested; the caller
// frees it.
static char* getPIDFileName(char** fileName) {
    const char* home = getEnvVar("KEV_HOME");
    *fileName = (char*)do_malloc(strlen(home) + sizeof "/KEV.pid");
    sprintf(*fileName, "%s/KEV.pid", home);
    return *fileName;
}

static FILE* openFile(const char* path) {
    return fopen(path, "w");
}

// The recorded process id; 0 when none is recorded (no file, no number, or a
// number that is no process id).
static int readPID() {
    char* fileName;
    getPIDFileName(&fileName);
    int pid = 0;
    FILE* file = fopen(fileName, "r");
    if (file != NULL) {
        // A missing file, one without a leading integer, or a negative number all give 0, which
        // callers read as no recorded process.
        if (fscanf(file, "%d", &pid) != 1 || pid < 0) {
            pid = 0;
        }
        fclose(file);
    }
    free(fileName);
    return pid;
}

// Errors are reported but not fatal. The launched process keeps running even when its id was not
// recorded, and then -stop finds nothing.
static void writePIDToFile(const char* directory, int pid) {
    char* fileName = (char*)do_malloc(strlen(directory) + sizeof "/KEV.pid");
    sprintf(fileName, "%s/KEV.pid", directory);
    FILE* file = openFile(fileName);
    if (file == NULL || fprintf(file, "%d\n", pid) < 0) {
        throwErrorMessage(FILE_SYSTEM_ERROR, 1);
    }
    if (file != NULL) {
        fclose(file);
    }
    free(fileName);
}

// JAVA RUNTIME_PROPERTIES LOGGING_PROPERTIES -classpath "<24 entries>" main class
static char* buildCommandLine(const char* java, const char* hpath, const char* tpath, const char* jarPath,
                              const char* loggingJar, const char* loggingProperties,
                              const char* runtimeProperties) {
    // Mirrors the sprintf calls below: the two 1s are the spaces after java and the runtime
    // properties, each jar adds its path and a colon, then jarPath's colon and the NUL.
    size_t length = strlen(java) + 1 + strlen(runtimeProperties) + 1 + strlen(loggingProperties) +
                    strlen(" -classpath \"") + strlen(jarPath) + 1 + strlen(loggingJar) + strlen("\" ") +
                    strlen(MAIN_CLASS) + 1;
    for (const char* jar : hjars) length += strlen(hpath) + strlen(jar) + 1;
    for (const char* jar : tjars) length += strlen(tpath) + strlen(jar) + 1;
    char* command = (char*)do_malloc(length);
    char* p = command;
    // sprintf returns the characters written, so p stays on the NUL just written and the next call
    // appends there.
    p += sprintf(p, "%s %s %s -classpath \"", java, runtimeProperties, loggingProperties);
    for (const char* jar : hjars) p += sprintf(p, "%s%s:", hpath, jar);
    for (const char* jar : tjars) p += sprintf(p, "%s%s:", tpath, jar);
    // The double quotes make splitCommandLine keep the whole classpath as one argument; everything
    // else is split at spaces.
    sprintf(p, "%s:%s\" %s", jarPath, loggingJar, MAIN_CLASS);
    return command;
}

static void doLaunch() {
    // The test file is created, empty, in the current working directory, not under KEV_HOME, and
    // is left there.
    FILE* test = openFile(WRITE_TEST_FILE);
    if (test == NULL) {
        throwErrorMessage(FILE_SYSTEM_ERROR, 1);
        return;
    }
    fclose(test);

    // A recorded id whose process is gone does not block a start; the file is overwritten once the
    // new process exists.
    int recorded = readPID();
    if (recorded != 0 && isProcessRunning(recorded)) {
        fputs(ALREADY_MONITORED, stderr);
        exit(-1);
    }
    const char* kevHome = getEnvVar("KEV_HOME");
    const char* java = getEnvVar("JAVA");
    const char* hpath = getEnvVar("HPATH");
    const char* tpath = getEnvVar("TPATH");
    const char* jarPath = getEnvVar("JARPATH");
    const char* loggingJar = getEnvVar("KEV_LOGGING_JAR");
    const char* loggingProperties = getEnvVar("LOGGING_PROPERTIES");
    const char* runtimeProperties = getEnvVar("RUNTIME_PROPERTIES");
    bool debug = getenv("DEBUG_KEV_LAUNCHER") != NULL;
    if (debug) {
        fprintf(stderr, "hpath = %s\n", hpath);
        fprintf(stderr, "tpath = %s\n", tpath);
        fprintf(stderr, "kevma = %s\n", jarPath);
        fprintf(stderr, "logging_props = %s\n", loggingProperties);
        fprintf(stderr, "kev_logging_jar: %s\n", loggingJar);
        fprintf(stderr, "runtime_properties: %s\n", runtimeProperties);
    }
    char* command = buildCommandLine(java, hpath, tpath, jarPath, loggingJar, loggingProperties, runtimeProperties);
    if (debug) {
        fprintf(stderr, "java = %s\n", java);
        fprintf(stderr, "cmdStr = %s\n", command);
    }
    // Flushing before hc_launchProcess forks keeps buffered diagnostics from being written twice,
    // once by each process.
    fflush(stderr);
    // The result is the forked child's id. The child runs execv on the first word of command, and
    // hc_launchProcess does not use java otherwise.
    int pid = hc_launchProcess((char*)java, command);
    if (pid <= 0) {
        // No process was created: nothing is recorded.
        fprintf(stderr, "Error occurred trying to launch kev agent: %d\n", errno);
        free(command);
        exit(-1);
    }
    if (debug) {
        fprintf(stderr, "Launched process %d\n", pid);
    }
    writePIDToFile(kevHome, pid);
    free(command);
}

static void doTerminate() {
    int recorded = readPID();
    if (recorded <= 0) {
        fputs(NOT_MONITORED, stderr);
        exit(-1);
    }
    // getChildPIDs lists every process whose ps line contains gormagent. The list is taken before
    // anything is killed; the recorded process gets SIGKILL first, then each listed one.
    PidList* agents = getChildPIDs(recorded);
    killPID(recorded);
    for (PidList* node = agents; node != NULL; node = node->next) {
        killPID(node->pid);
    }
    char* fileName;
    deleteFile(getPIDFileName(&fileName));
    free(fileName);
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "-start") == 0) {
        doLaunch();
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "-stop") == 0) {
        doTerminate();
        return 0;
    }
    // argv[0] is absent when argc is 0, so a fixed program name is printed then.
    printUsage(argc > 0 ? argv[0] : "quiblaunch");
    return -1;
}
