// The native methods of com.orx.bramel.quib.logging.NativeFileLoggingImpl:
// a log file that the Java side opens, writes and closes.
#ifndef QUIB_NATIVEFILEIO_H
#define QUIB_NATIVEFILEIO_H

#include <jni.h>
#include <stdio.h>

#include "Variv.h"
#include "log/Log.h"

// Writes the formatted message and a newline to dest and flushes it.
void printMessage(FILE* dest, const char* message, ...) QUIB_PRINTF(2, 3);

extern "C" {
QUIB_EXPORT void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_openLogFile0(JNIEnv* env, jobject obj,
                                                                                            jstring logFileName,
                                                                                            jboolean append);
QUIB_EXPORT void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_writeLogEntry0(JNIEnv* env,
                                                                                              jobject obj,
                                                                                              jstring logEntry);
QUIB_EXPORT void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_closeLogFile0(JNIEnv* env,
                                                                                             jobject obj);
QUIB_EXPORT void JNICALL Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_test0(JNIEnv* env, jobject obj);
}

#endif
