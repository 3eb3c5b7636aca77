// quib's own Java classes as a named module (Java 9 and later): defined in a
// module layer of their own, whose loader becomes the parent of the hook
// class loader, so that no other code reaches what they do not export, not
// even by reflection.
#ifndef QUIB_HOOKMODULE_H
#define QUIB_HOOKMODULE_H

#include <jni.h>

// The loader of the module com.orx.bramel.quib, defined over the first entry
// of urls (the hook class path) that holds it, with parent as its parent (a
// local reference); null where no entry holds it, or on Java 8, and then the
// hook's classes stay in the hook class loader's unnamed module. Builds the
// layer through a class loader of its own over urls, which it drops.
jobject defineQuibModule(JNIEnv* env, jobjectArray urls, jobject parent);

// The class of that name (dotted) through loader's loadClass, as a local
// reference; null, with no exception pending, when it cannot be loaded.
jclass loadClassThrough(JNIEnv* env, jobject loader, const char* name);

#endif
