#include "NativeFileIO.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>

#include <atomic>

#include "Misc.h"

static std::atomic<FILE*> logFile{NULL};
static std::atomic<jmethodID> globalGetBytesMethod{NULL};

void printMessage(FILE* dest, const char* message, ...) {
    va_list args;
    va_start(args, message);
    vfprintf(dest, message, args);
    va_end(args);
    fputs("\n", dest);
    fflush(dest);
}

// A NUL-terminated malloc copy of a Java byte array; null (after the message)
// when memory runs out.
static char* copyByteArray(JNIEnv* env, FILE* dest, jbyteArray array, jsize* copied = NULL) {
    jsize length = env->GetArrayLength(array);
    if (copied != NULL) {
        *copied = length;
    }
    char* text = (char*)malloc((size_t)length + 1);
    if (text == NULL) {
        printMessage(dest, "malloc failed!");
        return NULL;
    }
    env->GetByteArrayRegion(array, 0, length, (jbyte*)text);
    text[length] = '\0';
    return text;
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
    jstring charset = env->NewStringUTF("ISO8859_1");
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
    // The previous file, if any, is only replaced, as the Java side decides.
    logFile.store(file);
    free(path);
}

void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_writeLogEntry0(JNIEnv* env, jobject obj,
                                                                                  jstring logEntry) {
    (void)obj;
    FILE* file = logFile.load();
    FILE* dest = file != NULL ? file : stderr;
    if (logEntry == NULL) {
        return;
    }
    jmethodID getBytes = globalGetBytesMethod.load();
    if (getBytes == NULL) {
        getBytes = env->GetMethodID(env->GetObjectClass(logEntry), "getBytes", "()[B");
        if (getBytes == NULL) {
            printMessage(dest, "GetMethodID failed for %s.%s%s!", "java/lang/String", "getBytes", "()[B");
            handleJavaException(env);
            return;
        }
        globalGetBytesMethod.store(getBytes);
    }
    jbyteArray bytes = (jbyteArray)env->CallObjectMethod(logEntry, getBytes);
    if (env->ExceptionCheck()) {
        printMessage(dest, "CallObjectMethod failed for %s.%s%s!", "java/lang/String", "getBytes", "()[B");
        handleJavaException(env);
        return;
    }
    if (bytes == NULL) {
        printMessage(dest, "CallObjectMethod returned null for %s.%s%s!", "java/lang/String", "getBytes", "()[B");
        return;
    }
    jsize length = 0;
    char* text = copyByteArray(env, dest, bytes, &length);
    if (text == NULL) {
        return;
    }
    // The entry is text, not a format, and written whole.
    fwrite(text, 1, (size_t)length, dest);
    fputs("\n", dest);
    fflush(dest);
    free(text);
    env->DeleteLocalRef(bytes);
}

void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_closeLogFile0(JNIEnv* env, jobject obj) {
    (void)env;
    (void)obj;
    FILE* file = logFile.exchange(NULL);
    if (file != NULL) {
        fclose(file);
    }
}

void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_test0(JNIEnv* env, jobject obj) {
    (void)env;
    (void)obj;
}
