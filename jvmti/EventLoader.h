// The defining loader of the class that the host is delivering on this
// thread, for the default hook, which reads it through a native that this
// library implements.
#ifndef QUIB_JVMTI_EVENTLOADER_H
#define QUIB_JVMTI_EVENTLOADER_H

#include <jni.h>

// Makes loader (a local reference of the event, or null for the boot loader)
// the loader of the event now starting on this thread; the outer event's
// loader, to be given back to endEventLoader when this event ends.
jobject beginEventLoader(JNIEnv* jni, jobject loader);
void endEventLoader(JNIEnv* jni, jobject outer);

#endif
