/*
 * Writes class bytes to files named after the class under the configured dump path, for classes in
 * general and for hook answers, each gated by its own flag.
 */
#include "DumpClass.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../ClassFile.h"
#include "../Config.h"
#include "Log.h"

// Writes the bytes to <dumpPath><dotted name>.class.
static void writeClassDump(const char* class_name, int class_name_length, const ClassData* result) {
    // A negative length would make the size and copy arithmetic wrap, so nothing is written.
    if (class_name_length < 0) {
        return;
    }
    size_t pathLength = config.dumpPath != NULL ? strlen(config.dumpPath) : 0;
    // The seven extra bytes hold ".class" and its NUL. For example, dumpPath "/tmp/d/" and class
    // "a/B" give "/tmp/d/a.B.class".
    char* fileName = (char*)malloc(pathLength + (size_t)class_name_length + 7);
    if (fileName == NULL) {
        return;
    }
    char* name = fileName + pathLength;
    memcpy(fileName, config.dumpPath != NULL ? config.dumpPath : "", pathLength);
    memcpy(name, class_name, (size_t)class_name_length);
    name[class_name_length] = '\0';
    // Only the class name is converted, so the directory's separators stay.
    slashToDot(name);
    memcpy(name + class_name_length, ".class", 7);

    logMessage("Dumping class to '%s'", fileName);
    FILE* file = fopen(fileName, "wb");
    if (file != NULL) {
        // An empty or negative length still leaves an empty file behind.
        if (result->classDataLen > 0) {
            fwrite(result->classData, 1, (size_t)result->classDataLen, file);
        }
        fclose(file);
    } else {
        logMessage("Error opening file '%s' (fopen=%d)!", fileName, errno);
    }
    free(fileName);
}

void dumpClass(const char* class_name, int class_name_length, const ClassData* result) {
    if (config.dumpClasses) {
        writeClassDump(class_name, class_name_length, result);
    }
}

void dumpHookAnswer(const char* class_name, int class_name_length, const ClassData* answer) {
    if (config.dumpHookAnswers) {
        writeClassDump(class_name, class_name_length, answer);
    }
}
