// One real OpenJDK 17 JVM per test process, created with JNI_CreateJavaVM.
#ifndef QUIB_TEST_JVM_H
#define QUIB_TEST_JVM_H

#include <jni.h>

#include <string>
#include <vector>

// The JVM's environment for this thread, creating the JVM on the first call
// with the test classes on its class path and the given extra options.
JNIEnv* testJvm(const std::vector<std::string>& extraOptions = {});

// "file:" URL of a directory (with a trailing slash) or jar below the build.
std::string fileUrl(const std::string& path);

#endif
