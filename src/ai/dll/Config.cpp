// Reading the configuration file and building the configuration record.
#include "Config.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ClassFile.h"
#include "log/Log.h"
#include "NearestKey.h"
#include "log/Quote.h"

// Positional initializer, so each value's place must match the field order of Config. The dynamic
// lists start empty with zero counts; initConfig fills them in before the file is read. Only
// instrumentDefineClass and loggingException start TRUE.
Config config = {
    NULL, 0, NULL, 0, NULL,
    TRUE,  // instrumentDefineClass
    0, NULL, 0,
    FALSE, FALSE, FALSE,
    TRUE,  // loggingException
    FALSE, FALSE, NULL, FALSE, NULL, 0, NULL, 0, NULL, FALSE, FALSE,
    FALSE, FALSE, FALSE,  // capabilities
    FALSE,                // agentFailureExit
    0, NULL,              // Java agents
    0, NULL,              // the agents' filters
};
// Set by readConfig once fopen succeeds, even when the later seek, size check, allocation or read
// fails.
PROBE_BOOL configRead = FALSE;
// Set only when the file's text decoded without an invalid escape and was parsed, even if parsing
// stopped at a failing line.
PROBE_BOOL configApplied = FALSE;
// Set by applyHostDefaults.
PROBE_BOOL hostDefaults = FALSE;
// Becomes true at the end of quibInitialize, whatever became of the file. It is atomic so other
// threads can read it without a lock.
std::atomic<bool> configAttempted{false};

// Each row has nine colon-separated fields: from class, to class, method name, descriptor, then
// the loader, name, bytes, offset and length slots. Descriptors contain no colon, so split yields
// exactly nine fields. Every row here uses slots 0 to 4.
static const char* const stdClassLoaderMethods[] = {
    "java.lang.ClassLoader:java.lang.ClassLoader:defineClass0:(Ljava/lang/String;[BIILjava/security/"
    "ProtectionDomain;[Ljava/security/cert/Certificate;[B)Ljava/lang/Class;:0:1:2:3:4",
    "java.lang.ClassLoader:java.lang.ClassLoader:defineClass0:(Ljava/lang/String;[BIILjava/security/"
    "ProtectionDomain;)Ljava/lang/Class;:0:1:2:3:4",
    "java.lang.ClassLoader:java.lang.ClassLoader:defineClass0:(Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4",
    "java.lang.ClassLoader:java.lang.ClassLoader:defineClassImpl:(Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4",
    "java.lang.ClassLoader:java.lang.ClassLoader:defineClassImpl:(Ljava/lang/String;[BIILjava/security/"
    "ProtectionDomain;[Ljava/security/cert/Certificate;[B)Ljava/lang/Class;:0:1:2:3:4",
    "java.lang.ClassLoader:java.lang.ClassLoader:defineClassImpl:(Ljava/lang/String;[BIILjava/security/"
    "ProtectionDomain;)Ljava/lang/Class;:0:1:2:3:4",
    "java.lang.ClassLoader:java.lang.ClassLoader:defineClassImpl:(Ljava/lang/String;[BIILjava/lang/Object;)Ljava/"
    "lang/Class;:0:1:2:3:4",
    // Java 9 and later: static, the loader in slot 0 and the name in slot 1.
    "java.lang.ClassLoader:java.lang.ClassLoader:defineClass1:(Ljava/lang/ClassLoader;Ljava/lang/String;[BIILjava/"
    "security/ProtectionDomain;Ljava/lang/String;)Ljava/lang/Class;:0:1:2:3:4",
    // Java 5 to 8: a private instance method.
    "java.lang.ClassLoader:java.lang.ClassLoader:defineClass1:(Ljava/lang/String;[BIILjava/security/"
    "ProtectionDomain;Ljava/lang/String;)Ljava/lang/Class;:0:1:2:3:4",
};

static const char* const stdProxyMethods[] = {
    "java.lang.reflect.Proxy:java.lang.reflect.Proxy:defineClass0:(Ljava/lang/ClassLoader;Ljava/lang/String;[BIILjava/"
    "lang/Object;[Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Class;:0:1:2:3:4",
    "java.lang.reflect.Proxy:java.lang.reflect.Proxy:defineClass0:(Ljava/lang/ClassLoader;Ljava/lang/String;[BII)Ljava/"
    "lang/Class;:0:1:2:3:4",
};

// Package prefixes added by initConfig as exclude filters, in slash form and in this order, before
// any filter the file names.
static const char* const stdExcludes[] = {
    "java.", "sun.", "com.orx.jvm.", "com.sun.rsajca.", "com.orx.bramel.quib.", "com.orx.bramel.vesla.",
    "org.aspectj.", "com.bramel.wrek", "com.ulk.bramel.logging", "com.orx.log.mgr", "com.orx.log.cmd",
    "com.orx.wrek", "com.rsa.jsafe.", "jrockit.",
    // The platform's own packages since Java 9; the hook class loader itself
    // needs classes of jdk.internal while the first included class loads.
    "jdk.",
};

// Only valid on true arrays; on a pointer it would give the pointer size divided by the element
// size.
#define COUNT_OF(array) ((int)(sizeof(array) / sizeof((array)[0])))

// ---------------------------------------------------------------------------
// File reading and the scanner

static char* readConfig(const char* filename) {
    // Binary mode, so ftell reports the byte count and fread returns that many bytes with no
    // line-end translation.
    FILE* file = fopen(filename, "rb");
    if (file == NULL) {
        logError("Error opening config file '%s' (%s)!", filename, strerror(errno));
        return NULL;
    }
    char* buffer = NULL;
    long length = -1;
    if (fseek(file, 0, SEEK_END) != 0) {
        logError("Error reading config file '%s' (fseek=%d)!", filename, errno);
    } else if ((length = ftell(file)) == -1) {
        logError("Error reading config file '%s' (ftell=%d)!", filename, errno);
    } else if (length >= INT32_MAX) {
        // A directory reads as a huge length here; no configuration is that long.
        logError("Error reading config file '%s' (ftell=%d)!", filename, EFBIG);
    } else if (fseek(file, 0, SEEK_SET) != 0) {
        logError("Error reading config file '%s' (fseek=%d)!", filename, errno);
    } else if ((buffer = (char*)malloc((size_t)length + 1)) == NULL) {
        logError("malloc failed!");
    } else {
        // A short read is treated as failure, and the partial buffer is freed.
        size_t actual = fread(buffer, 1, (size_t)length, file);
        if (actual != (size_t)length) {
            logError("Error reading config file '%s' (fread: length = %d; actual = %d)!", filename, (int)length,
                     (int)actual);
            free(buffer);
            buffer = NULL;
        } else {
            // A NUL byte in the file reads as a space.
            for (long i = 0; i < length; i++) {
                if (buffer[i] == '\0') {
                    buffer[i] = ' ';
                }
            }
            buffer[length] = '\0';
        }
    }
    fclose(file);
    // Set on every path past a successful fopen, whether or not a buffer is returned.
    configRead = TRUE;
    // NULL on any failure; otherwise a heap buffer the caller frees.
    return buffer;
}

// The terminating NUL also gives -1, so an escape cut off by the end of the text fails like any
// other bad digit.
static int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes \uXXXX escapes in place into UTF-8. FALSE on an invalid escape,
// after which the buffer ends where the escape began.
static PROBE_BOOL convert8859_1ToUTF8(char* buffer) {
    // writeIndex never passes readIndex: an escape reads six bytes and writes at most three, so
    // decoding in place never overwrites unread text.
    size_t readIndex = 0;
    size_t writeIndex = 0;
    PROBE_BOOL result = TRUE;
    while (buffer[readIndex] != '\0' && result) {
        if (buffer[readIndex] != '\\') {
            buffer[writeIndex++] = buffer[readIndex++];
            continue;
        }
        readIndex++;
        if (buffer[readIndex] != 'u') {
            // The backslash stays; the next byte is handled like any other.
            buffer[writeIndex++] = '\\';
            continue;
        }
        readIndex++;
        unsigned value = 0;
        for (int digit = 0; digit < 4 && result; digit++) {
            int digitValue = hexDigitValue(buffer[readIndex]);
            if (digitValue < 0) {
                // Quote the four characters after "\u", never past the text's
                // end, and a line end among them as an escape.
                char shown[5] = {'?', '?', '?', '?', '\0'};
                const char* escape = buffer + readIndex - digit;
                for (int k = 0; k < 4 && escape[k] != '\0'; k++) {
                    shown[k] = escape[k];
                }
                logError("Invalid Unicode escape sequence: \\u%s; the whole configuration file is ignored: a "
                         "backslash before u is written \\u005C!",
                         quoteForLog(shown).text);
                result = FALSE;
                break;
            }
            // Four hex digits accumulate most significant first, e.g. "00E9" gives 0xE9 = 233.
            value = (value << 4) + (unsigned)digitValue;
            readIndex++;
        }
        if (!result) {
            break;
        }
        // U+0000 becomes a space, the same treatment readConfig gives a raw NUL byte.
        if (value == 0) {
            value = 0x20;
        }
        if (value < 0x80) {
            buffer[writeIndex++] = (char)value;
        } else if (value < 0x800) {
            buffer[writeIndex++] = (char)(0xC0 | ((value >> 6) & 0x1F));
            buffer[writeIndex++] = (char)(0x80 | (value & 0x3F));
        } else {
            buffer[writeIndex++] = (char)(0xE0 | ((value >> 12) & 0x0F));
            buffer[writeIndex++] = (char)(0x80 | ((value >> 6) & 0x3F));
            buffer[writeIndex++] = (char)(0x80 | (value & 0x3F));
        }
    }
    // On failure writeIndex still points where the backslash of the bad escape was copied to, so
    // the text ends there.
    buffer[writeIndex] = '\0';
    return result;
}

static bool isEndOfLineChar(char c) {
    return c == '\r' || c == '\n';
}

static bool isWhitespaceChar(char c) {
    return c == ' ' || c == '\t';
}

static char* skipEndOfLineChars(char* p) {
    while (isEndOfLineChar(*p)) p++;
    return p;
}

static char* skipWhitespace(char* p) {
    while (isWhitespaceChar(*p)) p++;
    return p;
}

static char* findEndOfLine(char* p) {
    while (*p != '\0' && !isEndOfLineChar(*p)) p++;
    return p;
}

// Skips leading blanks, then any line whose first non-blank character is '#' or '!', and any empty
// line, repeating until a key line or the end.
static char* skipComments(char* p) {
    p = skipWhitespace(p);
    while (*p == '#' || *p == '!' || isEndOfLineChar(*p)) {
        p = skipWhitespace(skipEndOfLineChars(findEndOfLine(p)));
    }
    return p;
}

// A key ends at '=', ':', a blank or the end of the text, so keys cannot contain blanks.
static char* findEndOfKey(char* p) {
    while (*p != '\0' && *p != '=' && *p != ':' && !isWhitespaceChar(*p)) p++;
    return p;
}

static char* findEndOfValue(char* p) {
    while (*p != '\0' && !isWhitespaceChar(*p)) p++;
    return p;
}

// ---------------------------------------------------------------------------
// The configuration model

static char* copyString(const char* value) {
    // Returns NULL, after logging, when allocation fails; callers check this before using the
    // copy.
    size_t length = strlen(value);
    char* copy = (char*)malloc(length + 1);
    if (copy == NULL) {
        logError("malloc failed!");
        return NULL;
    }
    memcpy(copy, value, length + 1);
    return copy;
}

// Replaces *field by a copy of value; the field keeps its value on failure.
static PROBE_BOOL replaceString(char** field, const char* value) {
    // The old string is freed only after the copy succeeded, so the field never dangles.
    char* copy = copyString(value);
    if (copy == NULL) {
        return FALSE;
    }
    free(*field);
    *field = copy;
    return TRUE;
}

// Appends a filter of value (dotted, kept in slash form) to a filter list.
static PROBE_BOOL appendFilter(Filter** list, int* count, PROBE_BOOL isInclude, const char* value) {
    // On realloc failure *list is untouched and still owned by the caller.
    Filter* filters = (Filter*)realloc(*list, (size_t)(*count + 1) * sizeof(Filter));
    if (filters == NULL) {
        logError("realloc failed!");
        return FALSE;
    }
    *list = filters;
    // If this copy fails the array has already grown, but the count has not, so the extra slot is
    // never read.
    char* filterString = copyString(value);
    if (filterString == NULL) {
        return FALSE;
    }
    Filter* filter = &filters[(*count)++];
    // The copy is converted in place; the stored length is measured after conversion.
    filter->filterString = dotToSlash(filterString);
    filter->filterLength = (int)strlen(filterString);
    filter->isInclude = isInclude;
    return TRUE;
}

PROBE_BOOL addFilter(PROBE_BOOL isInclude, char* value) {
    return appendFilter(&config.filters, &config.filterCount, isInclude, value);
}

PROBE_BOOL addAgentFilter(PROBE_BOOL isInclude, char* value) {
    return appendFilter(&config.agentFilters, &config.agentFilterCount, isInclude, value);
}

// Set when the file names agentInclude or agentExclude; initConfig resets it.
PROBE_BOOL agentFiltersNamed = FALSE;

// The boolean keys whose defaults differ under the JVMTI host: set by the file.
static bool modernClassFilesNamed = false;
static bool includeInterfacesNamed = false;
static bool instrumentDefineClassNamed = false;

// Cuts value in place at every splitChar. The caller frees the array only.
static char** split(char* value, char splitChar, int* splitResultCount) {
    // Fields are one more than the separators: "a:b" gives 2, and an empty string gives one empty
    // field.
    int count = 1;
    for (const char* p = value; *p != '\0'; p++) {
        if (*p == splitChar) count++;
    }
    char** fields = (char**)malloc((size_t)count * sizeof(char*));
    if (fields == NULL) {
        logError("malloc failed!");
        *splitResultCount = 0;
        return NULL;
    }
    int n = 0;
    fields[n++] = value;
    for (char* p = value; *p != '\0'; p++) {
        if (*p == splitChar) {
            *p = '\0';
            fields[n++] = p + 1;
        }
    }
    *splitResultCount = count;
    return fields;
}

// The decimal number at the start of text (0 when there is none), kept to its
// low 16 bits; a long run of digits cannot overflow.
static PROBE_USHORT parseSlot(const char* text) {
    // An optional sign, then digits up to the first non-digit.
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        text++;
    }
    unsigned value = 0;
    while (*text >= '0' && *text <= '9') {
        // Masking every step keeps the sum in range, and since the arithmetic is modular it equals
        // the full number mod 65536: "70000" gives 4464.
        value = (value * 10 + (unsigned)(*text - '0')) & 0xFFFF;
        text++;
    }
    // A minus wraps modulo 65536: "-1" gives 0xFFFF, and "-0" gives 0.
    return (PROBE_USHORT)(negative ? (0x10000 - value) & 0xFFFF : value);
}

// Frees only the four strings; the row itself belongs to its array.
static void freeDefineClassMethod(DefineClassMethod* method) {
    free(method->fromClassName);
    free(method->toClassName);
    free(method->methodName);
    free(method->methodDescriptor);
}

// Fills the row from "from:to:method:descriptor:loader:name:bytes:offset:length".
// On failure the row holds nothing that needs freeing.
static PROBE_BOOL parseDefineClassValue(DefineClassMethod* defineClassMethod, char* value) {
    // split writes terminators, and value may be one of the string literals from the default
    // tables, so the split works on a heap copy.
    char* copy = copyString(value);
    if (copy == NULL) {
        return FALSE;
    }
    int fieldCount = 0;
    char** fields = split(copy, ':', &fieldCount);
    if (fields == NULL) {
        free(copy);
        return FALSE;
    }
    PROBE_BOOL result = FALSE;
    // Zeroing first means a failed row holds only NULLs.
    memset(defineClassMethod, 0, sizeof(DefineClassMethod));
    // Exactly nine fields are required; both fewer and more are rejected.
    if (fieldCount != 9) {
        logError("Bad value format for defineClass; missing '%c'", ':');
    } else {
        defineClassMethod->fromClassName = copyString(fields[0]);
        defineClassMethod->toClassName = copyString(fields[1]);
        defineClassMethod->methodName = copyString(fields[2]);
        defineClassMethod->methodDescriptor = copyString(fields[3]);
        // If any copy failed all four are freed (free ignores NULL) and the row is zeroed again.
        if (defineClassMethod->fromClassName == NULL || defineClassMethod->toClassName == NULL ||
            defineClassMethod->methodName == NULL || defineClassMethod->methodDescriptor == NULL) {
            freeDefineClassMethod(defineClassMethod);
            memset(defineClassMethod, 0, sizeof(DefineClassMethod));
        } else {
            // Converts the heap copies, never the caller's value.
            dotToSlash(defineClassMethod->fromClassName);
            dotToSlash(defineClassMethod->toClassName);
            dotToSlash(defineClassMethod->methodName);
            dotToSlash(defineClassMethod->methodDescriptor);
            defineClassMethod->fromClassNameLength = (PROBE_ULONG)strlen(defineClassMethod->fromClassName);
            defineClassMethod->toClassNameLength = (PROBE_ULONG)strlen(defineClassMethod->toClassName);
            // The slots come from the split copy, which is freed below; only numbers are kept from
            // it.
            defineClassMethod->parameterIndex.classLoader = parseSlot(fields[4]);
            defineClassMethod->parameterIndex.className = parseSlot(fields[5]);
            defineClassMethod->parameterIndex.byteArray = parseSlot(fields[6]);
            defineClassMethod->parameterIndex.offset = parseSlot(fields[7]);
            defineClassMethod->parameterIndex.length = parseSlot(fields[8]);
            defineClassMethod->instrumented = FALSE;
            result = TRUE;
        }
    }
    free(fields);
    free(copy);
    return result;
}

// Appends a row parsed from value; the count grows only when the row is whole.
static PROBE_BOOL addDefineClassMethod(DefineClassMethod** methods, int* count, char* value) {
    // The array grows before parsing. On a parse failure the extra slot lies beyond the count and
    // is ignored, or reused by the next add.
    DefineClassMethod* enlarged =
        (DefineClassMethod*)realloc(*methods, (size_t)(*count + 1) * sizeof(DefineClassMethod));
    if (enlarged == NULL) {
        logError("realloc failed!");
        return FALSE;
    }
    *methods = enlarged;
    if (!parseDefineClassValue(&enlarged[*count], value)) {
        return FALSE;
    }
    (*count)++;
    return TRUE;
}

// Builds the defaults that the file then extends: hook class name, define-class rows, proxy rows
// and standard excludes. It stops at the first allocation failure.
static PROBE_BOOL initConfig() {
    if (!replaceString(&config.hookClassName, DEFAULT_HOOK_CLASS_NAME)) {
        return FALSE;
    }
    for (int i = 0; i < COUNT_OF(stdClassLoaderMethods); i++) {
        if (!addDefineClassMethod(&config.classLoaderMethods, &config.classLoaderMethodCount,
                                  (char*)stdClassLoaderMethods[i])) {
            return FALSE;
        }
    }
    for (int i = 0; i < COUNT_OF(stdProxyMethods); i++) {
        if (!addDefineClassMethod(&config.proxyMethods, &config.proxyMethodCount, (char*)stdProxyMethods[i])) {
            return FALSE;
        }
    }
    for (int i = 0; i < COUNT_OF(stdExcludes); i++) {
        if (!addFilter(FALSE, (char*)stdExcludes[i])) {
            return FALSE;
        }
    }
    // The file has named nothing yet; a repeated initialization must not keep flags from an
    // earlier file.
    modernClassFilesNamed = includeInterfacesNamed = instrumentDefineClassNamed = false;
    // Agents see every class, as under -javaagent, but quib's own.
    agentFiltersNamed = FALSE;
    // The empty string adds a main include filter after the standard excludes. The agent list gets
    // one exclude of the package prefix, then an empty-string include.
    return addFilter(TRUE, (char*)"") && addAgentFilter(FALSE, (char*)"com.orx.bramel.quib.") &&
           addAgentFilter(TRUE, (char*)"");
}

// Only the exact text "true" is TRUE: "True", "1" or an empty value all give FALSE.
static PROBE_BOOL parseBoolean(const char* value) {
    return strcmp(value, "true") == 0;
}

// Appends a copy of value to a list of strings.
static PROBE_BOOL addString(char*** list, int* count, const char* value) {
    // Same growth pattern as appendFilter: on a failed copy the array is larger but the count is
    // unchanged.
    char** grown = (char**)realloc(*list, (size_t)(*count + 1) * sizeof(char*));
    if (grown == NULL) {
        logError("realloc failed!");
        return FALSE;
    }
    *list = grown;
    char* copy = copyString(value);
    if (copy == NULL) {
        return FALSE;
    }
    grown[(*count)++] = copy;
    return TRUE;
}

// Maps boot, extension and system to 0, 1 and 2, and "@name" to 3 with that class name. Any other
// value leaves the setting as it was and still returns TRUE, so parsing goes on.
static PROBE_BOOL setDelegateTo(char* value) {
    if (strcmp(value, "boot") == 0) {
        config.delegateTo = 0;
    } else if (strcmp(value, "extension") == 0) {
        config.delegateTo = 1;
    } else if (strcmp(value, "system") == 0) {
        config.delegateTo = 2;
    } else if (value[0] == '@') {
        // The class name is what follows '@', stored in slash form with its length.
        if (!replaceString(&config.delegateToClassName, value + 1)) {
            return FALSE;
        }
        dotToSlash(config.delegateToClassName);
        config.delegateToClassNameLength = (int)strlen(config.delegateToClassName);
        config.delegateTo = 3;
        config.instrumentDefineClass = TRUE;
        instrumentDefineClassNamed = true;  // delegating to a class needs the map
    }
    return TRUE;
}

// The dump path always ends in a separator.
static PROBE_BOOL setDumpPath(char* value) {
    // One extra byte for a possible '/' and one for the NUL. "/tmp/d" becomes "/tmp/d/", a value
    // ending in '/' or '\' is kept, and an empty value becomes "/".
    size_t length = strlen(value);
    bool hasSeparator = length > 0 && (value[length - 1] == '/' || value[length - 1] == '\\');
    char* path = (char*)malloc(length + 2);
    if (path == NULL) {
        logError("malloc failed!");
        return FALSE;
    }
    memcpy(path, value, length);
    if (!hasSeparator) {
        path[length++] = '/';
    }
    path[length] = '\0';
    free(config.dumpPath);
    config.dumpPath = path;
    return TRUE;
}

// Adjacent string literals join at compile time, so each table key is this prefix plus the suffix.
#define KEY_PREFIX "com.orx.bramel.quib.jvmpi."


// The keys that take a value, each with what applies it; FALSE when the
// line fails.
static PROBE_BOOL setHookClassName(char* value) {
    return replaceString(&config.hookClassName, value);
}
static PROBE_BOOL addClassPath(char* value) {
    return addString(&config.classPaths, &config.classPathCount, value);
}
static PROBE_BOOL addJavaAgent(char* value) {
    return addString(&config.javaAgents, &config.javaAgentCount, value);
}
static PROBE_BOOL addInclude(char* value) {
    return addFilter(TRUE, value);
}
static PROBE_BOOL addExclude(char* value) {
    return addFilter(FALSE, value);
}
static PROBE_BOOL addAgentInclude(char* value) {
    // The flag is set before the add, even if the add fails.
    agentFiltersNamed = TRUE;
    return addAgentFilter(TRUE, value);
}
static PROBE_BOOL addAgentExclude(char* value) {
    agentFiltersNamed = TRUE;
    return addAgentFilter(FALSE, value);
}
static PROBE_BOOL setLogFileName(char* value) {
    return replaceString(&config.logFileName, value);
}
static PROBE_BOOL addClassLoaderMethod(char* value) {
    return addDefineClassMethod(&config.classLoaderMethods, &config.classLoaderMethodCount, value);
}
static PROBE_BOOL setAgentFailure(char* value) {
    // A bad value is logged but returns TRUE, so the rest of the file is still applied.
    if (strcmp(value, "exit") == 0 || strcmp(value, "continue") == 0) {
        config.agentFailureExit = strcmp(value, "exit") == 0 ? TRUE : FALSE;
    } else {
        logError("The value of com.orx.bramel.quib.jvmpi.agentFailure is continue or exit, not '%s'; the line was "
                 "ignored!",
                 quoteForLog(value).text);
    }
    return TRUE;
}
static PROBE_BOOL addProxyMethod(char* value) {
    return addDefineClassMethod(&config.proxyMethods, &config.proxyMethodCount, value);
}

// Keys matched by exact, case-sensitive comparison, in table order; each handler gets the value
// text and may keep pointers only to copies.
static const struct {
    const char* key;
    PROBE_BOOL (*apply)(char* value);
} valueKeys[] = {
    {"com.orx.bramel.quib.injector.IJVMPIClassLoadHook", setHookClassName},
    {KEY_PREFIX "classpath", addClassPath},
    {KEY_PREFIX "javaagent", addJavaAgent},
    {KEY_PREFIX "include", addInclude},
    {KEY_PREFIX "exclude", addExclude},
    {KEY_PREFIX "agentInclude", addAgentInclude},
    {KEY_PREFIX "agentExclude", addAgentExclude},
    {KEY_PREFIX "delegateTo", setDelegateTo},
    {KEY_PREFIX "logging.logFile", setLogFileName},
    {KEY_PREFIX "dumpPath", setDumpPath},
    {KEY_PREFIX "classLoader", addClassLoaderMethod},
    {KEY_PREFIX "proxy", addProxyMethod},
    {KEY_PREFIX "agentFailure", setAgentFailure},
};

// named is NULL where the host does not change that key's default, so only the three flags
// applyHostDefaults checks are tracked.
static const struct {
    const char* key;
    PROBE_BOOL* field;
    bool* named;
} booleanKeys[] = {
    {KEY_PREFIX "instrumentDefineClass", &config.instrumentDefineClass, &instrumentDefineClassNamed},
    {KEY_PREFIX "includeInterfaces", &config.includeInterfaces, &includeInterfacesNamed},
    {KEY_PREFIX "statistics", &config.statistics, NULL},
    {KEY_PREFIX "logging.loggingEntryExit", &config.loggingEntryExit, NULL},
    {KEY_PREFIX "logging.loggingException", &config.loggingException, NULL},
    {KEY_PREFIX "logging.loggingMessage", &config.loggingMessage, NULL},
    {KEY_PREFIX "logging.loggingText", &config.loggingText, NULL},
    {KEY_PREFIX "dumpClasses", &config.dumpClasses, NULL},
    {KEY_PREFIX "modernClassFiles", &config.modernClassFiles, &modernClassFilesNamed},
    {KEY_PREFIX "dumpHookAnswers", &config.dumpHookAnswers, NULL},
    {KEY_PREFIX "canRetransformClasses", &config.canRetransformClasses, NULL},
    {KEY_PREFIX "canRedefineClasses", &config.canRedefineClasses, NULL},
    {KEY_PREFIX "canSetNativeMethodPrefix", &config.canSetNativeMethodPrefix, NULL},
};

// A key of quib's own name space that no table knows: one line, with the
// nearest known key where one is close (a typo). Other keys may belong to
// whatever else reads the file, and stay a warning.
static void reportUnknownKey(const char* key) {
    // Keys outside the package prefix may belong to another reader of the file, so they get only a
    // message, not an error.
    if (strncmp(key, "com.orx.bramel.quib.", strlen("com.orx.bramel.quib.")) != 0) {
        logMessage("Unrecognized key %s in config file.", quoteForLog(key).text);
        return;
    }
    // Sized at compile time from both tables, so the candidate list always holds every known key.
    const char* known[COUNT_OF(valueKeys) + COUNT_OF(booleanKeys)];
    int count = 0;
    for (int i = 0; i < COUNT_OF(valueKeys); i++) {
        known[count++] = valueKeys[i].key;
    }
    for (int i = 0; i < COUNT_OF(booleanKeys); i++) {
        known[count++] = booleanKeys[i].key;
    }
    // A NULL result means no known key is close enough to suggest.
    const char* nearest = nearestKey(key, known, count);
    if (nearest != NULL) {
        logError("Unknown key %s in config file (did you mean %s?); the line was ignored!", quoteForLog(key).text,
                 nearest);
    } else {
        logError("Unknown key %s in config file; the line was ignored!", quoteForLog(key).text);
    }
}

// Applies one key/value line; FALSE when the line fails.
static PROBE_BOOL applyKey(const char* key, char* value) {
    // Value keys are searched before boolean keys; no key appears in both tables.
    for (int i = 0; i < COUNT_OF(valueKeys); i++) {
        if (strcmp(key, valueKeys[i].key) == 0) {
            return valueKeys[i].apply(value);
        }
    }
    for (int i = 0; i < COUNT_OF(booleanKeys); i++) {
        if (strcmp(key, booleanKeys[i].key) == 0) {
            *booleanKeys[i].field = parseBoolean(value);
            if (booleanKeys[i].named != NULL) {
                *booleanKeys[i].named = true;
            }
            return TRUE;
        }
    }
    // An unknown key never stops parsing; only a failing handler does.
    reportUnknownKey(key);
    return TRUE;
}

// A value ends at its first blank; text after it on the line is ignored, and
// said so where it happens: a path with a blank, cut short, would otherwise
// fail much later and far from its cause.
static void reportIgnoredText(const char* key, char* rest) {
    // Trailing blanks are trimmed, so a value followed only by spaces or tabs logs nothing.
    rest = skipWhitespace(rest);
    size_t length = strlen(rest);
    while (length > 0 && isWhitespaceChar(rest[length - 1])) {
        length--;
    }
    if (length > 0) {
        logError("The value of %s ends at its first blank; the rest of the line was ignored: '%s'!",
                 quoteForLog(key).text, quoteForLog(rest, length).text);
    }
}

// Applies the decoded text line by line; stops after the first line that fails.
static PROBE_BOOL parseConfig(char* buffer) {
    // The buffer is cut in place: each line end, key end and value end becomes a NUL.
    PROBE_BOOL result = TRUE;
    char* p = buffer;
    while (*p != '\0' && result) {
        // p lands on the first character of a key line, or on the end of the text.
        p = skipComments(p);
        if (*p == '\0') {
            break;
        }
        char* key = p;
        char* endOfLine = findEndOfLine(p);
        // Skipping the whole run of CR and LF handles CRLF endings and blank lines at once.
        if (*endOfLine != '\0') {
            *endOfLine = '\0';
            p = skipEndOfLineChars(endOfLine + 1);
        } else {
            p = endOfLine;
        }
        // Accepts "key=value", "key: value", "key = value" and "key value". A bare "key" leaves
        // value at the line's terminator, i.e. an empty string.
        char* endOfKey = findEndOfKey(key);
        char* value = endOfKey;
        if (*endOfKey == '=' || *endOfKey == ':') {
            *endOfKey = '\0';
            value = skipWhitespace(endOfKey + 1);
        } else if (isWhitespaceChar(*endOfKey)) {
            *endOfKey = '\0';
            value = skipWhitespace(endOfKey + 1);
            if (*value == '=' || *value == ':') {
                value = skipWhitespace(value + 1);
            }
        }
        // The value ends at its first blank, even in a path; the rest of the line goes to
        // reportIgnoredText.
        char* endOfValue = findEndOfValue(value);
        if (*endOfValue != '\0') {
            *endOfValue = '\0';
            reportIgnoredText(key, endOfValue + 1);
        }
        // result becomes FALSE only when a handler fails, and the loop then stops.
        result = applyKey(key, value);
    }
    return result;
}

// Builds the defaults and applies the file, if one is named and can be read.
static PROBE_BOOL initializeConfig(char* filename) {
    // The defaults are built before any file is looked at, so every early return below leaves a
    // usable configuration.
    PROBE_BOOL result = initConfig();
    const char* props = getenv("DROMQUIB_PROPS");
    // A non-empty DROMQUIB_PROPS overrides the file named by the caller.
    if (props != NULL && props[0] != '\0') {
        filename = (char*)props;
    }
    if (filename == NULL || filename[0] == '\0') {
        logError("No configuration file is named: name one after the agent library "
                 "(-agentpath:<directory>/libquibjvmti.so=<file>, or -Xrunquibagent:<file>) or in DROMQUIB_PROPS; "
                 "quib runs with its defaults!");
        return result;
    }
    char* buffer = readConfig(filename);
    if (buffer == NULL) {
        // An unreadable file leaves the defaults in place; readConfig has already logged why.
        return result;
    }
    // One invalid escape discards the whole file, and configApplied stays FALSE.
    if (convert8859_1ToUTF8(buffer)) {
        result = parseConfig(buffer);
        configApplied = TRUE;
    }
    free(buffer);
    return result;
}

// Returns FALSE when building the defaults or applying a line failed; a missing or unreadable file
// alone does not.
PROBE_BOOL quibInitialize(char* filename) {
    PROBE_BOOL result = initializeConfig(filename);
    // From now on the log follows the flags, whether a file was read or not
    // (missing, unreadable, or ignored for an invalid escape).
    configAttempted.store(true);
    return result;
}

// Must run after quibInitialize: the named flags are reset by initConfig and mean something only
// once the file has been parsed.
void applyHostDefaults() {
    hostDefaults = TRUE;
    // Under the host both flags default to TRUE, unless the file set them.
    if (!modernClassFilesNamed) {
        config.modernClassFiles = TRUE;
    }
    if (!includeInterfacesNamed) {
        config.includeInterfaces = TRUE;
    }
    // The host's event names every class's defining loader, so the map is
    // wanted only where the file asks for it; without it the JVM keeps
    // class data sharing.
    if (!instrumentDefineClassNamed) {
        // A file value, or a delegateTo "@" value, which marks the flag as named, keeps the map.
        config.instrumentDefineClass = FALSE;
    }
}

// Frees every string and array that initConfig and the key handlers allocated. Pointers and counts
// are not reset, so config must not be read after this.
void freeConfig() {
    free(config.hookClassName);
    for (int i = 0; i < config.classPathCount; i++) {
        free(config.classPaths[i]);
    }
    free(config.classPaths);
    for (int i = 0; i < config.javaAgentCount; i++) {
        free(config.javaAgents[i]);
    }
    free(config.javaAgents);
    for (int i = 0; i < config.filterCount; i++) {
        free(config.filters[i].filterString);
    }
    free(config.filters);
    for (int i = 0; i < config.agentFilterCount; i++) {
        free(config.agentFilters[i].filterString);
    }
    free(config.agentFilters);
    free(config.delegateToClassName);
    free(config.logFileName);
    free(config.dumpPath);
    for (int i = 0; i < config.classLoaderMethodCount; i++) {
        freeDefineClassMethod(&config.classLoaderMethods[i]);
    }
    free(config.classLoaderMethods);
    for (int i = 0; i < config.proxyMethodCount; i++) {
        freeDefineClassMethod(&config.proxyMethods[i]);
    }
    free(config.proxyMethods);
}
