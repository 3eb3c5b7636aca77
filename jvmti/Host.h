// What the parts of the JVMTI host share: the JVMTI environment, where the
// host's libraries lie, and how it reports.
#ifndef QUIB_JVMTI_HOST_H
#define QUIB_JVMTI_HOST_H

#include <string>

#include <jni.h>
#include <jvmti.h>

#include "quib.h"

extern jvmtiEnv* jvmti;

// The engine's host interface, once the agent loader has started it; null
// before, or without one.
extern const QuibHostInterface* hostEngine;

// The engine's host interface, from the engine that the agent loader loaded
// beside this library; null when there is none (or it has no such export).
const QuibHostInterface* findEngineInterface();

// The directory this library was loaded from, with a trailing slash.
std::string ownDirectory();

// One line on standard error: "quib: message[: detail]; consequence."
void reportLine(const char* message, const char* detail, const char* consequence);

// Keeps this library loaded for the life of the process, whatever the JVM
// does with it: the JVM unloads an attached agent library whose
// Agent_OnAttach fails, while the host's callbacks and natives may already
// be in place.
void pinOwnLibrary();

#endif
