// The few JVMPI declarations that the agent loader uses: the interface that
// GetEnv hands out for JVMPI_VERSION_1 and the class-load-hook event.
// Written for this project; layout of our own.
#ifndef QUIB_JVMPI_H
#define QUIB_JVMPI_H

#include <jni.h>

#define JVMPI_VERSION_1 ((jint)0x10000001)
#define JVMPI_EVENT_CLASS_LOAD_HOOK ((jint)35)

typedef struct JVMPI_Event {
    jint event_type;
    JNIEnv* env_id;
    union {
        struct {
            unsigned char* class_data;
            jint class_data_len;
            unsigned char* new_class_data;
            jint new_class_data_len;
            void* (*malloc_f)(unsigned int size);
        } class_load_hook;
    } u;
} JVMPI_Event;

typedef struct JVMPI_Interface {
    jint version;
    void (*NotifyEvent)(JVMPI_Event* event);
    jint (*EnableEvent)(jint event_type, void* arg);
    jint (*DisableEvent)(jint event_type, void* arg);
} JVMPI_Interface;

#endif
