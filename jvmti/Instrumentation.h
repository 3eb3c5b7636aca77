// The natives of the default hook's Instrumentation (class HostNatives of
// quib.jar): each checks its arguments and answers a bad call, or a JVMTI
// error, with the exception that the JDK's own agent path throws, never with
// a crash.
#ifndef QUIB_JVMTI_INSTRUMENTATION_H
#define QUIB_JVMTI_INSTRUMENTATION_H

#include <jni.h>

#include <vector>

void addInstrumentationNatives(std::vector<JNINativeMethod>* natives);

#endif
