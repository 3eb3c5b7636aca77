// Delivery from the JVM's first class on, for define-class instrumentation:
// java.lang.ClassLoader is among the first classes the JVM loads, long before
// the live phase.
#ifndef QUIB_JVMTI_EARLYDELIVERY_H
#define QUIB_JVMTI_EARLYDELIVERY_H

#include <jni.h>

#include "quib.h"

// In Agent_OnLoad, before the agent loader runs: asks the JVM for the
// capability of early class hook events. Whether it was granted.
bool addEarlyDeliveryCapabilities();

// In Agent_OnLoad, after the agent loader has initialised the engine (engine
// is its host interface, or null): when its configuration asks for
// define-class instrumentation, puts
// quib-boot.jar (the class loader map, beside this library) on the bootstrap
// class search and returns true: classes are then to be delivered from now
// on. Otherwise, or when that is impossible (said in one line, and the
// engine's define-class instrumentation is turned off), false.
bool setUpEarlyDelivery(const QuibHostInterface* engine, bool capabilitiesAdded);

// At VMStart, with early delivery on: lets java.base (the rewritten
// ClassLoader) read the boot loader's unnamed module, where the class loader
// map lies, before any class loader defines a class.
void letJavaBaseReadTheMap(JNIEnv* jni);

#endif
