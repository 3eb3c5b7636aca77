// The engine's configuration record, filled once by quibInitialize.
#ifndef QUIB_CONFIG_H
#define QUIB_CONFIG_H

#include <atomic>

#include "Variv.h"

typedef struct Filter {
    char* filterString;  // prefix in slash form
    int filterLength;
    PROBE_BOOL isInclude;
} Filter;

// Local-variable slots of a define-class method's arguments.
typedef struct ParameterIndex {
    PROBE_USHORT classLoader;
    PROBE_USHORT className;
    PROBE_USHORT byteArray;
    PROBE_USHORT offset;
    PROBE_USHORT length;
} ParameterIndex;

typedef struct DefineClassMethod {
    char* fromClassName;  // class whose class file is rewritten (slash form)
    PROBE_ULONG fromClassNameLength;
    char* toClassName;  // class named in the Methodref entries (slash form)
    PROBE_ULONG toClassNameLength;
    char* methodName;
    char* methodDescriptor;
    ParameterIndex parameterIndex;
    PROBE_BOOL instrumented;
} DefineClassMethod;

typedef struct Config {
    char* hookClassName;
    int classPathCount;
    char** classPaths;
    int filterCount;
    Filter* filters;
    PROBE_BOOL instrumentDefineClass;
    int delegateTo;  // 0 boot, 1 extension, 2 system, 3 defining loader of delegateToClassName
    char* delegateToClassName;
    int delegateToClassNameLength;
    PROBE_BOOL includeInterfaces;
    PROBE_BOOL statistics;
    PROBE_BOOL loggingEntryExit;
    PROBE_BOOL loggingException;
    PROBE_BOOL loggingMessage;
    PROBE_BOOL loggingText;
    char* logFileName;
    PROBE_BOOL dumpClasses;
    char* dumpPath;
    int classLoaderMethodCount;
    DefineClassMethod* classLoaderMethods;
    int proxyMethodCount;
    DefineClassMethod* proxyMethods;
    PROBE_BOOL modernClassFiles;  // also read constant-pool tags 15 to 20 (Java 7 and later)
    PROBE_BOOL dumpHookAnswers;   // dump what the hook answered for each changed class
    // JVMTI capabilities that the JVMTI host asks for at start-up, for the
    // Instrumentation of the default hook (named after the manifest
    // attributes of the JDK's agent jars).
    PROBE_BOOL canRetransformClasses;
    PROBE_BOOL canRedefineClasses;
    PROBE_BOOL canSetNativeMethodPrefix;
    // An agent jar that cannot start stops the JVM as under -javaagent
    // (agentFailure=exit) instead of leaving it running without the agent.
    PROBE_BOOL agentFailureExit;
    // Java agent jars that the default hook starts, each "<jar>[=<options>]",
    // in file order.
    int javaAgentCount;
    char** javaAgents;
    // What the agents see: their own include and exclude prefixes (slash
    // form), decided as the filters above are; by default every class but
    // quib's own. The filters above apply to the hook's named transformers.
    int agentFilterCount;
    Filter* agentFilters;
} Config;

// The hook class that the engine loads unless the configuration names another.
#define DEFAULT_HOOK_CLASS_NAME "com.orx.bramel.quib.injector.JVMPIClassLoadHook"

extern Config config;
extern PROBE_BOOL configRead;
// TRUE once a configuration file's lines were applied: without one, what the
// configuration lacks was already said where the file was looked for.
extern PROBE_BOOL configApplied;
// The engine runs under the JVMTI host, and the defaults for today's JVMs are
// in force (see applyHostDefaults).
extern PROBE_BOOL hostDefaults;
// The attempt to read the configuration is over, successful or not.
extern std::atomic<bool> configAttempted;

extern "C" QUIB_EXPORT PROBE_BOOL quibInitialize(char* filename);
void freeConfig();
PROBE_BOOL addFilter(PROBE_BOOL isInclude, char* value);
// The same for the agents' filters.
PROBE_BOOL addAgentFilter(PROBE_BOOL isInclude, char* value);
// Whether the agents' filters were set by the file (agentInclude or
// agentExclude), so that dumpConfig shows them.
extern PROBE_BOOL agentFiltersNamed;
// Under the JVMTI host, which runs only on JVMs of Java 9 and later: the
// class files of Java 7 and later are read (modernClassFiles) and interfaces,
// which carry code since Java 8, are offered to the hook (includeInterfaces),
// unless the configuration file set those keys itself. Called once, after
// quibInitialize and before the first class.
void applyHostDefaults();

#endif
