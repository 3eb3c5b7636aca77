// The engine's one export for a JVMTI host, beside the agent loader's four
// entry points and the natives.
#ifndef QUIB_HOSTINTERFACE_H
#define QUIB_HOSTINTERFACE_H

#include "quib.h"

extern "C" QUIB_EXPORT const QuibHostInterface* quibGetHostInterface(int version);

#endif
