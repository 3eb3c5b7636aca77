// Class loader instrumentation: a class that declares a configured
// define-class method is rewritten so that its calls of that method go through
// a generated wrapper, which announces every definition to the Java-side
// ClassLoaderMap (put before, remove after, also when the definition throws).
#ifndef QUIB_LOADERMAP_H
#define QUIB_LOADERMAP_H

#include "ClassFile.h"
#include "Config.h"
#include "Variv.h"

// The wrapper's body. Null (after the message) when memory runs out, or when
// the configured method cannot be wrapped (its result is not a reference, or
// the name and loader slots are not reference arguments).
MethodData* generateWrapperMethod(PROBE_USHORT class_access_flags, PROBE_USHORT method_access_flags,
                                  const DefineClassMethod* defineClassMethod, PROBE_USHORT putMethodrefIndex,
                                  PROBE_USHORT removeMethodrefIndex, PROBE_USHORT defineClass0MethodrefIndex,
                                  PROBE_USHORT throwableClassIndex);
void freeMethodData(MethodData* method);

// The class rewritten for one define-class method: a new record owning a new
// buffer, or null when the class is left as it is.
ClassData* instrumentDefineClass(const ClassData* classData, const DefineClassMethod* defineClassMethod,
                                 const ConstantPool* constant_pool);

// Offers the class to one configured row; TRUE when classData now holds the
// rewritten class (an intermediate engine buffer has been freed, the JVM's
// buffer in origClassData never is).
PROBE_BOOL instrumentLoader(DefineClassMethod method, const PROBE_BYTE* class_name, PROBE_USHORT class_name_length,
                            ClassData* classData, const ConstantPool* constant_pool, ClassData origClassData);

#endif
