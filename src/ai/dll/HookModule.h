// quib's own Java classes as a named module (Java 9 and later), so that no
// other code reaches what they do not export, not even by reflection. The
// module is bound to the hook class loader itself before that loader defines
// any class, as the JDK binds the modules of dynamic proxies: no module
// layer is resolved, which would cost start-up tens of milliseconds.
#ifndef QUIB_HOOKMODULE_H
#define QUIB_HOOKMODULE_H

#include <jni.h>

// Makes the packages of quib's module com.orx.bramel.quib a named module of
// hookLoader, exporting what the descriptor exports and reading what it
// requires. Asks quib's HookModuleInfo for the descriptor through a class
// loader of its own over urls (the hook class path, with parent as its
// parent), which it drops. Nothing happens where urls hold no such class
// (no quib.jar), or on Java 8: the hook's classes then stay in the hook class
// loader's unnamed module.
void bindQuibModule(JNIEnv* env, jobject hookLoader, jobjectArray urls, jobject parent);

// The class of that name (dotted) through loader's loadClass, as a local
// reference; null, with no exception pending, when it cannot be loaded.
jclass loadClassThrough(JNIEnv* env, jobject loader, const char* name);

#endif
