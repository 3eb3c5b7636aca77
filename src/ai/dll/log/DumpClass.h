#ifndef QUIB_DUMPCLASS_H
#define QUIB_DUMPCLASS_H

#include "../Variv.h"

// Writes the class bytes to <dumpPath><dotted class name>.class when class
// dumping is configured. class_name is in slash form, not NUL-terminated.
void dumpClass(const char* class_name, int class_name_length, const ClassData* result);

#endif
