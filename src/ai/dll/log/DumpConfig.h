#ifndef QUIB_DUMPCONFIG_H
#define QUIB_DUMPCONFIG_H

#include "../Variv.h"

// Prints the configuration in force as key lines on standard output.
extern "C" QUIB_EXPORT void dumpConfig();

#endif
