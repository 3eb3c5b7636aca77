#ifndef QUIB_DUMPCLASS_H
#define QUIB_DUMPCLASS_H

#include "../Variv.h"

// Writes the class bytes to <dumpPath><dotted class name>.class when class
// dumping is configured. class_name is in slash form, not NUL-terminated.
void dumpClass(const char* class_name, int class_name_length, const ClassData* result);
// The same for the hook's answer for a class it changed, when dumpHookAnswers
// is configured.
void dumpHookAnswer(const char* class_name, int class_name_length, const ClassData* answer);

#endif
