#include "NativeFileIO.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "Misc.h"

// The open native log file, or null (entries then go to standard error).
// The lock covers the handle and every write through it, never a Java call:
// a handle is closed only after it left this variable, so no writer can
// still be using it.
static std::mutex logFileLock;
static FILE* logFile = NULL;
static std::atomic<jmethodID> globalGetBytesMethod{NULL};

void printMessage(FILE* dest, const char* message, ...) {
    va_list args;
    va_start(args, message);
    vfprintf(dest, message, args);
    va_end(args);
    fputs("\n", dest);
    fflush(dest);
}

// A NUL-terminated malloc copy of a Java byte array, with room for extra
// more bytes before the NUL; null (after the message) when memory runs out.
static char* copyByteArray(JNIEnv* env, FILE* dest, jbyteArray array, jsize* copied = NULL, size_t extra = 0) {
    jsize length = env->GetArrayLength(array);
    if (copied != NULL) {
        *copied = length;
    }
    char* text = (char*)malloc((size_t)length + extra + 1);
    if (text == NULL) {
        printMessage(dest, "malloc failed!");
        return NULL;
    }
    env->GetByteArrayRegion(array, 0, length, (jbyte*)text);
    text[length + extra] = '\0';
    return text;
}

// Makes file (or none) the open log file; the one it replaces is closed once
// it is out of every writer's reach.
static void replaceLogFile(FILE* file) {
    FILE* previous;
    {
        std::lock_guard<std::mutex> guard(logFileLock);
        previous = logFile;
        logFile = file;
    }
    if (previous != NULL) {
        fclose(previous);
    }
}

// The platform's encoding of file names (the JVM's own, sun.jnu.encoding), as
// a Java string; UTF-8 when it cannot be had.
static jstring fileNameEncoding(JNIEnv* env) {
    jclass system = env->FindClass("java/lang/System");
    jmethodID getProperty =
        system != NULL ? env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;") : NULL;
    jstring key = getProperty != NULL ? env->NewStringUTF("sun.jnu.encoding") : NULL;
    jstring encoding = key != NULL ? (jstring)env->CallStaticObjectMethod(system, getProperty, key) : NULL;
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        encoding = NULL;
    }
    return encoding != NULL ? encoding : env->NewStringUTF("UTF-8");
}

void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_openLogFile0(JNIEnv* env, jobject obj,
                                                                                jstring logFileName,
                                                                                jboolean append) {
    (void)obj;
    if (logFileName == NULL) {
        printMessage(stderr, "GetMethodID failed for %s.%s%s!", "java/lang/String", "getBytes",
                     "(Ljava/lang/String;)[B");
        return;
    }
    jclass stringClass = env->GetObjectClass(logFileName);
    jmethodID getBytes = env->GetMethodID(stringClass, "getBytes", "(Ljava/lang/String;)[B");
    if (getBytes == NULL) {
        printMessage(stderr, "GetMethodID failed for %s.%s%s!", "java/lang/String", "getBytes",
                     "(Ljava/lang/String;)[B");
        handleJavaException(env);
        return;
    }
    // The path's bytes as the platform names files, so that any path that
    // Java itself could open survives.
    jstring charset = fileNameEncoding(env);
    if (charset == NULL) {
        printMessage(stderr, "NewStringUTF failed!");
        handleJavaException(env);
        return;
    }
    jbyteArray bytes = (jbyteArray)env->CallObjectMethod(logFileName, getBytes, charset);
    if (env->ExceptionCheck()) {
        printMessage(stderr, "CallObjectMethod failed for %s.%s%s!", "java/lang/String", "getBytes",
                     "(Ljava/lang/String;)[B");
        handleJavaException(env);
        return;
    }
    if (bytes == NULL) {
        printMessage(stderr, "CallObjectMethod returned null for %s.%s%s!", "java/lang/String", "getBytes",
                     "(Ljava/lang/String;)[B");
        return;
    }
    char* path = copyByteArray(env, stderr, bytes);
    if (path == NULL) {
        return;
    }
    FILE* file = fopen(path, append ? "ab" : "wb");
    if (file == NULL) {
        printMessage(stderr, "Error opening native log file '%s' (fopen=%d)!", path, errno);
    }
    free(path);
    replaceLogFile(file);
}

void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_writeLogEntry0(JNIEnv* env, jobject obj,
                                                                                  jstring logEntry) {
    (void)obj;
    if (logEntry == NULL) {
        return;
    }
    // The text is converted by Java first, with no native lock held; the
    // lock then covers the write and the flush only.
    jmethodID getBytes = globalGetBytesMethod.load();
    if (getBytes == NULL) {
        getBytes = env->GetMethodID(env->GetObjectClass(logEntry), "getBytes", "()[B");
        if (getBytes == NULL) {
            printMessage(stderr, "GetMethodID failed for %s.%s%s!", "java/lang/String", "getBytes", "()[B");
            handleJavaException(env);
            return;
        }
        globalGetBytesMethod.store(getBytes);
    }
    jbyteArray bytes = (jbyteArray)env->CallObjectMethod(logEntry, getBytes);
    if (env->ExceptionCheck()) {
        printMessage(stderr, "CallObjectMethod failed for %s.%s%s!", "java/lang/String", "getBytes", "()[B");
        handleJavaException(env);
        return;
    }
    if (bytes == NULL) {
        printMessage(stderr, "CallObjectMethod returned null for %s.%s%s!", "java/lang/String", "getBytes", "()[B");
        return;
    }
    jsize length = 0;
    char* text = copyByteArray(env, stderr, bytes, &length, 1);
    env->DeleteLocalRef(bytes);
    if (text == NULL) {
        return;
    }
    // The entry is text, not a format, and written whole with its line end.
    text[length] = '\n';
    {
        std::lock_guard<std::mutex> guard(logFileLock);
        FILE* dest = logFile != NULL ? logFile : stderr;
        fwrite(text, 1, (size_t)length + 1, dest);
        fflush(dest);
    }
    free(text);
}

void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_closeLogFile0(JNIEnv* env, jobject obj) {
    (void)env;
    (void)obj;
    replaceLogFile(NULL);
}

void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_test0(JNIEnv* env, jobject obj) {
    (void)env;
    (void)obj;
}
