/*
 * Prints the configuration in force to standard output, one "key = value" line each, using the
 * configuration's full key names. Some keys always appear, some only when they are set or differ
 * from a default, and list-valued keys repeat once per entry. The define-class method rows print
 * last, each row's fields joined by colons under an indexed key.
 */
#include "DumpConfig.h"

#include <stdio.h>

#include "../Config.h"

static const char* booleanText(PROBE_BOOL value) {
    return value ? "true" : "false";
}

static void dumpDefineClassMethods(const char* key, const DefineClassMethod* methods, int count) {
    for (int i = 0; i < count; i++) {
        const DefineClassMethod* m = &methods[i];
        // Each row prints as key.index, then from-class, to-class, method name and descriptor,
        // then the five parameter slots in the order class loader, class name, byte array, offset,
        // length. For example, the first class-loader row prints under
        // "com.orx.bramel.quib.jvmpi.classLoader.0".
        printf("%s.%d = %s:%s:%s:%s:%d:%d:%d:%d:%d\n", key, i, m->fromClassName, m->toClassName, m->methodName,
               m->methodDescriptor, m->parameterIndex.classLoader, m->parameterIndex.className,
               m->parameterIndex.byteArray, m->parameterIndex.offset, m->parameterIndex.length);
    }
}

void dumpConfig() {
    printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.logging.loggingException", booleanText(config.loggingException));
    printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.logging.loggingMessage", booleanText(config.loggingMessage));
    printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.logging.loggingText", booleanText(config.loggingText));
    printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.logging.loggingEntryExit", booleanText(config.loggingEntryExit));
    printf("%s = ", "com.orx.bramel.quib.jvmpi.logging.logFile");
    if (config.logFileName != NULL) {
        printf("%s\n", config.logFileName);
    } else {
        // With no log file name, lines go to the standard streams, so that is printed instead of a
        // path.
        printf("stdout/stderr\n");
    }
    printf("%s = %s\n", "com.orx.bramel.quib.injector.IJVMPIClassLoadHook",
           config.hookClassName != NULL ? config.hookClassName : "");
    // Class paths and java agents print one line per entry under the same key, so an empty list
    // prints no line at all.
    for (int i = 0; i < config.classPathCount; i++) {
        printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.classpath", config.classPaths[i]);
    }
    for (int i = 0; i < config.javaAgentCount; i++) {
        printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.javaagent", config.javaAgents[i]);
    }
    printf("%s = ", "com.orx.bramel.quib.jvmpi.delegateTo");
    // The numeric setting prints as text: 3 prints "@" and the class name, or only "@" without
    // one. Value 0 and any value not listed print "boot".
    switch (config.delegateTo) {
        case 3:
            printf("@%s\n", config.delegateToClassName != NULL ? config.delegateToClassName : "");
            break;
        case 2:
            printf("%s\n", "system");
            break;
        case 1:
            printf("%s\n", "extension");
            break;
        default:
            printf("%s\n", "boot");
            break;
    }
    printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.instrumentDefineClass",
           booleanText(config.instrumentDefineClass));
    // Each filter keeps its place in the list and prints under the include or exclude key that
    // matches its kind.
    for (int i = 0; i < config.filterCount; i++) {
        printf("%s = ", config.filters[i].isInclude ? "com.orx.bramel.quib.jvmpi.include"
                                                     : "com.orx.bramel.quib.jvmpi.exclude");
        printf("%s\n", config.filters[i].filterString);
    }
    // The agents' own filters and what an agent's failure does, where there
    // are agents or the file set the filters.
    if (config.javaAgentCount > 0 || config.agentFailureExit) {
        printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.agentFailure", config.agentFailureExit ? "exit" : "continue");
    }
    // agentFilterCount is zero when no agent filters exist, so this loop then prints nothing even
    // when the condition holds.
    if (config.javaAgentCount > 0 || agentFiltersNamed) {
        for (int i = 0; i < config.agentFilterCount; i++) {
            printf("%s = %s\n",
                   config.agentFilters[i].isInclude ? "com.orx.bramel.quib.jvmpi.agentInclude"
                                                    : "com.orx.bramel.quib.jvmpi.agentExclude",
                   config.agentFilters[i].filterString);
        }
    }
    printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.includeInterfaces", booleanText(config.includeInterfaces));
    // Shown where it may differ from the JVMPI-era default: when on, and
    // under the JVMTI host, whose default it is.
    if (config.modernClassFiles || hostDefaults) {
        printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.modernClassFiles", booleanText(config.modernClassFiles));
    }
    // The three capability keys print together when any one of them is on, so the values that stay
    // off are still shown.
    if (config.canRetransformClasses || config.canRedefineClasses || config.canSetNativeMethodPrefix) {
        printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.canRetransformClasses",
               booleanText(config.canRetransformClasses));
        printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.canRedefineClasses", booleanText(config.canRedefineClasses));
        printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.canSetNativeMethodPrefix",
               booleanText(config.canSetNativeMethodPrefix));
    }
    // This key appears only when it is on, so a missing line means false.
    if (config.dumpHookAnswers) {
        printf("%s = %s\n", "com.orx.bramel.quib.jvmpi.dumpHookAnswers", "true");
    }
    dumpDefineClassMethods("com.orx.bramel.quib.jvmpi.classLoader", config.classLoaderMethods,
                           config.classLoaderMethodCount);
    dumpDefineClassMethods("com.orx.bramel.quib.jvmpi.proxy", config.proxyMethods, config.proxyMethodCount);
    // Flushing makes the printed configuration appear at once, even when standard output is a pipe
    // or a file with full buffering.
    fflush(stdout);
}
