/*
 * Implements the JNI natives behind an Instrumentation object on top of the host's JVMTI
 * environments: jvmti for most calls and retransformJvmti for retransformation and for the
 * prefixes of retransformable transformers. Each native first answers a null argument, or a
 * missing environment or capability, with a Java exception. It then calls JVMTI and passes any
 * error through failed(), which maps it to the exception that the JDK's agent path throws. Local
 * references and JVMTI or JNI buffers taken along the way are given back on each path before
 * returning. addInstrumentationNatives appends the table of these functions, under their Java
 * names and signatures, for registration.
 */
#include "Instrumentation.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "Capabilities.h"
#include "Host.h"

namespace {

// If the class cannot be found, FindClass leaves its own exception pending instead, so the caller
// returns with some exception set either way.
void throwNew(JNIEnv* env, const char* className, const std::string& message) {
    jclass type = env->FindClass(className);
    if (type != NULL) {
        env->ThrowNew(type, message.c_str());
    }
}

// Returns true, with a NullPointerException naming the parameter pending, when value is null;
// callers chain calls with || or && so the first null stops the rest. For example, what "module"
// gives the message null passed as 'module'.
bool nullArgument(JNIEnv* env, const void* value, const char* what) {
    if (value != NULL) {
        return false;
    }
    throwNew(env, "java/lang/NullPointerException", std::string("null passed as '") + what + "'");
    return true;
}

// The exception that the JDK's agent path throws for a JVMTI error, with its
// message word for word (none where it gives none: the JVMTI error's name is
// not part of it).
void throwForError(JNIEnv* env, jvmtiError error) {
    // An error not listed below ends as an InternalError with no message; INVALID_CLASS keeps that
    // type but gains a message.
    const char* type = "java/lang/InternalError";
    const char* message = NULL;
    switch (error) {
        case JVMTI_ERROR_NULL_POINTER: type = "java/lang/NullPointerException"; break;
        case JVMTI_ERROR_ILLEGAL_ARGUMENT: type = "java/lang/IllegalArgumentException"; break;
        case JVMTI_ERROR_OUT_OF_MEMORY: type = "java/lang/OutOfMemoryError"; break;
        case JVMTI_ERROR_CIRCULAR_CLASS_DEFINITION: type = "java/lang/ClassCircularityError"; break;
        case JVMTI_ERROR_FAILS_VERIFICATION: type = "java/lang/VerifyError"; break;
        case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_ADDED:
            type = "java/lang/UnsupportedOperationException";
            message = "class redefinition failed: attempted to add a method";
            break;
        case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_SCHEMA_CHANGED:
            type = "java/lang/UnsupportedOperationException";
            message = "class redefinition failed: attempted to change the schema (add/remove fields)";
            break;
        case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_HIERARCHY_CHANGED:
            type = "java/lang/UnsupportedOperationException";
            message = "class redefinition failed: attempted to change superclass or interfaces";
            break;
        case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_DELETED:
            type = "java/lang/UnsupportedOperationException";
            message = "class redefinition failed: attempted to delete a method";
            break;
        case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_CLASS_MODIFIERS_CHANGED:
            type = "java/lang/UnsupportedOperationException";
            message = "class redefinition failed: attempted to change the class modifiers";
            break;
        case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_CLASS_ATTRIBUTE_CHANGED:
            type = "java/lang/UnsupportedOperationException";
            message = "class redefinition failed: attempted to change the class NestHost, NestMembers, Record, or "
                      "PermittedSubclasses attribute";
            break;
        case JVMTI_ERROR_UNSUPPORTED_REDEFINITION_METHOD_MODIFIERS_CHANGED:
            type = "java/lang/UnsupportedOperationException";
            message = "class redefinition failed: attempted to change method modifiers";
            break;
        case JVMTI_ERROR_UNSUPPORTED_VERSION: type = "java/lang/UnsupportedClassVersionError"; break;
        case JVMTI_ERROR_NAMES_DONT_MATCH:
            type = "java/lang/NoClassDefFoundError";
            message = "class names don't match";
            break;
        case JVMTI_ERROR_INVALID_CLASS_FORMAT: type = "java/lang/ClassFormatError"; break;
        case JVMTI_ERROR_UNMODIFIABLE_CLASS: type = "java/lang/instrument/UnmodifiableClassException"; break;
        case JVMTI_ERROR_INVALID_CLASS: message = "class redefinition failed: invalid class"; break;
        case JVMTI_ERROR_CLASS_LOADER_UNSUPPORTED:
            type = "java/lang/UnsupportedOperationException";
            message = "unsupported operation";
            break;
        default: break;
    }
    // A NULL message gives the exception no message text.
    jclass exceptionClass = env->FindClass(type);
    if (exceptionClass != NULL) {
        env->ThrowNew(exceptionClass, message);
    }
}

// Whether the call failed; an exception is pending then, except in the JVM's
// dead phase (at its exit), where the JDK's agent path quietly answers its
// default (0, null, nothing done).
bool failed(JNIEnv* env, jvmtiError error) {
    if (error == JVMTI_ERROR_NONE) {
        return false;
    }
    // WRONG_PHASE still counts as a failure, so callers skip the JVMTI result and return their
    // zero default with nothing pending.
    if (error != JVMTI_ERROR_WRONG_PHASE) {
        throwForError(env, error);
    }
    return true;
}

// Callers pass NULL when the environment an operation needs was not obtained or its capability was
// not granted; the message reads "<what> is not supported in this environment".
bool unsupported(JNIEnv* env, jvmtiEnv* jvmtiEnv, const char* what) {
    if (jvmtiEnv != NULL) {
        return false;
    }
    throwNew(env, "java/lang/UnsupportedOperationException",
             std::string(what) + " is not supported in this environment");
    return true;
}

// The classes of the array, checked; false after an exception.
bool elementsOf(JNIEnv* env, jobjectArray array, const char* what, std::vector<jclass>* classes) {
    if (nullArgument(env, array, what)) {
        return false;
    }
    jsize count = env->GetArrayLength(array);
    // Each element becomes a local reference held until deleteAll, so the frame must take count of
    // them plus a margin of 16 for the calls around them; 1000 classes reserve 1016.
    if (env->EnsureLocalCapacity(count + 16) != JNI_OK) {
        return false;  // OutOfMemoryError pending
    }
    for (jsize i = 0; i < count; i++) {
        jclass type = (jclass)env->GetObjectArrayElement(array, i);
        // Stops at the first null element; references already pushed stay in classes for the
        // caller to delete.
        if (type == NULL) {
            throwForError(env, JVMTI_ERROR_NULL_POINTER);  // as the JDK's: no message
            return false;
        }
        classes->push_back(type);
    }
    return true;
}

void deleteAll(JNIEnv* env, const std::vector<jclass>& classes) {
    for (jclass type : classes) {
        env->DeleteLocalRef(type);
    }
}

// which is a bit mask: the answer is true when any of its bits is granted, e.g. which = A|B with
// only A granted answers true.
jboolean JNICALL hasCapability0(JNIEnv* env, jclass type, jint which) {
    (void)env;
    (void)type;
    return (grantedCapabilities() & which) != 0 ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL configuredCapabilities0(JNIEnv* env, jclass type) {
    (void)env;
    (void)type;
    // Only the configured capabilities that were also granted: the bitwise AND of the two masks.
    return grantedCapabilities() & configuredCapabilities();
}

void JNICALL retransformClasses0(JNIEnv* env, jclass type, jobjectArray array) {
    (void)type;
    std::vector<jclass> classes;
    // The order matters: the environment is checked before the array is read, and an empty array
    // reaches no JVMTI call and throws nothing.
    if (!unsupported(env, retransformJvmti, "retransformClasses") && elementsOf(env, array, "classes", &classes) &&
        !classes.empty()) {
        failed(env, retransformJvmti->RetransformClasses((jint)classes.size(), classes.data()));
    }
    // Runs on every path, since elementsOf may have pushed references before it failed.
    deleteAll(env, classes);
}

void JNICALL redefineClasses0(JNIEnv* env, jclass type, jobjectArray classArray, jobjectArray bytesArray) {
    (void)type;
    // Redefinition goes through the main jvmti environment, and only when its capability was
    // granted; otherwise it is reported as unsupported.
    bool redefine = (grantedCapabilities() & QUIB_CAN_REDEFINE_CLASSES) != 0;
    std::vector<jclass> classes;
    if (unsupported(env, redefine ? jvmti : NULL, "redefineClasses") ||
        !elementsOf(env, classArray, "definitions", &classes) || nullArgument(env, bytesArray, "definitions")) {
        deleteAll(env, classes);
        return;
    }
    // Classes and class files pair by index, so a length mismatch is refused before any bytes are
    // pinned.
    if (env->GetArrayLength(bytesArray) != (jsize)classes.size()) {
        throwNew(env, "java/lang/IllegalArgumentException", "as many class files as classes are needed");
        deleteAll(env, classes);
        return;
    }
    // Value-initialised, so every class_bytes starts null; the release loop below relies on that
    // to tell which entries were filled when the loop stops early.
    std::vector<jvmtiClassDefinition> definitions(classes.size());
    std::vector<jbyteArray> arrays(classes.size(), NULL);
    bool ok = true;
    for (size_t i = 0; i < classes.size() && ok; i++) {
        arrays[i] = (jbyteArray)env->GetObjectArrayElement(bytesArray, (jsize)i);
        // A null element and a failed GetByteArrayElements both land here; the latter already has
        // an exception pending, which is kept.
        jbyte* bytes = arrays[i] != NULL ? env->GetByteArrayElements(arrays[i], NULL) : NULL;
        if (bytes == NULL) {
            if (!env->ExceptionCheck()) {
                throwNew(env, "java/lang/NullPointerException", "element of 'definitions' has no class file");
            }
            ok = false;
            break;
        }
        definitions[i].klass = classes[i];
        definitions[i].class_byte_count = env->GetArrayLength(arrays[i]);
        definitions[i].class_bytes = (const unsigned char*)bytes;
    }
    if (ok) {
        failed(env, jvmti->RedefineClasses((jint)definitions.size(), definitions.data()));
    }
    // Cleanup for both outcomes: each array whose bytes were taken is released, and each fetched
    // element reference is deleted, including one fetched at a failing index.
    for (size_t i = 0; i < arrays.size(); i++) {
        if (arrays[i] != NULL && definitions[i].class_bytes != NULL) {
            // JNI_ABORT frees the elements without copying back, as the bytes were only read.
            env->ReleaseByteArrayElements(arrays[i], (jbyte*)definitions[i].class_bytes, JNI_ABORT);
        }
        if (arrays[i] != NULL) {
            env->DeleteLocalRef(arrays[i]);
        }
    }
    deleteAll(env, classes);
}

// The dotted names of those of the classes that the agents' filters keep
// from the agents (a retransformation or redefinition of them reaches no
// agent's transformer).
jobjectArray JNICALL keptFromAgents0(JNIEnv* env, jclass type, jobjectArray array) {
    (void)type;
    std::vector<std::string> kept;
    // A null array yields an empty String[] rather than an exception; a null hostEngine stops the
    // scan at once and also leaves the result empty.
    jsize count = array != NULL ? env->GetArrayLength(array) : 0;
    for (jsize i = 0; i < count && hostEngine != NULL; i++) {
        jclass element = (jclass)env->GetObjectArrayElement(array, i);
        char* signature = NULL;
        if (element != NULL && jvmti->GetClassSignature(element, &signature, NULL) == JVMTI_ERROR_NONE &&
            signature != NULL) {
            size_t length = strlen(signature);
            // Only object types of the form L...; are considered, so array and primitive classes
            // are never reported. Example: "Ljava/lang/Foo;", length 15, hands the engine
            // "java/lang/Foo" with length 13, and, if the engine would not offer it, yields
            // "java.lang.Foo".
            if (length >= 3 && signature[0] == 'L' && signature[length - 1] == ';' &&
                !hostEngine->wouldOfferToAgents(signature + 1, (int)(length - 2))) {
                std::string name(signature + 1, length - 2);
                for (char& c : name) {
                    if (c == '/') c = '.';
                }
                kept.push_back(name);
            }
            // The signature is JVMTI memory and is freed whether or not the class was kept.
            jvmti->Deallocate((unsigned char*)signature);
        }
        if (element != NULL) {
            env->DeleteLocalRef(element);
        }
    }
    jclass stringClass = env->FindClass("java/lang/String");
    // If String cannot be found or the array cannot be allocated, null is returned with that
    // failure's exception pending.
    jobjectArray names = stringClass != NULL ? env->NewObjectArray((jsize)kept.size(), stringClass, NULL) : NULL;
    for (size_t i = 0; names != NULL && i < kept.size(); i++) {
        jstring name = env->NewStringUTF(kept[i].c_str());
        if (name == NULL) {
            // The partly filled array is dropped; the caller sees null with the exception.
            return NULL;  // OutOfMemoryError pending
        }
        env->SetObjectArrayElement(names, (jsize)i, name);
        env->DeleteLocalRef(name);
    }
    return names;
}

jboolean JNICALL isModifiableClass0(JNIEnv* env, jclass type, jclass theClass) {
    (void)type;
    // Stays JNI_FALSE whenever the argument check or the JVMTI call fails.
    jboolean modifiable = JNI_FALSE;
    if (!nullArgument(env, theClass, "theClass")) {
        failed(env, jvmti->IsModifiableClass(theClass, &modifiable));
    }
    return modifiable;
}

// A Class[] of count classes; frees and deletes what it was given.
jobjectArray classArray(JNIEnv* env, jint count, jclass* classes) {
    jobjectArray array = NULL;
    // The loop holds nothing beyond count references, but the cleanup below runs whether or not
    // the array was built, because the classes are this function's to free.
    if (env->EnsureLocalCapacity(count + 16) == JNI_OK) {
        jclass classClass = env->FindClass("java/lang/Class");
        array = classClass != NULL ? env->NewObjectArray(count, classClass, NULL) : NULL;
        for (jint i = 0; array != NULL && i < count; i++) {
            env->SetObjectArrayElement(array, i, classes[i]);
        }
    }
    for (jint i = 0; i < count; i++) {
        env->DeleteLocalRef(classes[i]);
    }
    // The buffer came from GetLoadedClasses or GetClassLoaderClasses, so it goes back to JVMTI,
    // not to free().
    jvmti->Deallocate((unsigned char*)classes);
    return array;
}

jobjectArray JNICALL getAllLoadedClasses0(JNIEnv* env, jclass type) {
    (void)type;
    jint count = 0;
    jclass* classes = NULL;
    // On failure, classes is not handed to classArray, so there is no buffer to free.
    return failed(env, jvmti->GetLoadedClasses(&count, &classes)) ? NULL : classArray(env, count, classes);
}

jobjectArray JNICALL getInitiatedClasses0(JNIEnv* env, jclass type, jobject loader) {
    (void)type;
    jint count = 0;
    jclass* classes = NULL;
    // loader is passed on unchecked; JVMTI takes a null loader as the bootstrap loader.
    if (failed(env, jvmti->GetClassLoaderClasses(loader, &count, &classes))) {
        return NULL;
    }
    return classArray(env, count, classes);
}

jlong JNICALL getObjectSize0(JNIEnv* env, jclass type, jobject object) {
    (void)type;
    jlong size = 0;
    // size stays 0 when the argument is null or JVMTI fails.
    if (!nullArgument(env, object, "objectToSize")) {
        failed(env, jvmti->GetObjectSize(object, &size));
    }
    return size;
}

void JNICALL appendToClassLoaderSearch0(JNIEnv* env, jclass type, jstring path, jboolean boot) {
    (void)type;
    if (nullArgument(env, path, "jarfile")) {
        return;
    }
    const char* chars = env->GetStringUTFChars(path, NULL);
    // Null here means JNI could not copy the string and has an OutOfMemoryError pending.
    if (chars == NULL) {
        return;
    }
    // boot selects the bootstrap loader's search path, otherwise the system loader's.
    jvmtiError error =
        boot ? jvmti->AddToBootstrapClassLoaderSearch(chars) : jvmti->AddToSystemClassLoaderSearch(chars);
    // The characters are released before failed() may throw, so no JNI call follows a pending
    // exception.
    env->ReleaseStringUTFChars(path, chars);
    failed(env, error);
}

void JNICALL setNativeMethodPrefixes0(JNIEnv* env, jclass type, jobjectArray prefixes, jboolean retransformable) {
    (void)type;
    // retransformable picks the environment whose transformers the prefixes apply to; the
    // capability check uses the granted mask, not the chosen environment.
    jvmtiEnv* target = retransformable ? retransformJvmti : jvmti;
    if (unsupported(env, (grantedCapabilities() & QUIB_CAN_SET_NATIVE_METHOD_PREFIX) ? target : NULL,
                    "setNativeMethodPrefix") ||
        nullArgument(env, prefixes, "prefixes")) {
        return;
    }
    jsize count = env->GetArrayLength(prefixes);
    std::vector<jstring> strings;
    std::vector<char*> chars;
    for (jsize i = 0; i < count; i++) {
        jstring prefix = (jstring)env->GetObjectArrayElement(prefixes, i);
        const char* text = prefix != NULL ? env->GetStringUTFChars(prefix, NULL) : NULL;
        // A null element is skipped rather than refused, so ["a", null, "b"] sets two prefixes; a
        // failed GetStringUTFChars also lands here, but its pending exception blocks the JVMTI
        // call below.
        if (text == NULL) {
            if (prefix != NULL) env->DeleteLocalRef(prefix);
            continue;  // no prefix for that transformer
        }
        strings.push_back(prefix);
        chars.push_back((char*)text);
    }
    if (!env->ExceptionCheck()) {
        char* none = NULL;  // JVMTI wants an array even for no prefix at all
        // With count 0, target is left with no prefixes at all.
        failed(env, target->SetNativeMethodPrefixes((jint)chars.size(), chars.empty() ? &none : chars.data()));
    }
    // strings and chars grow together, so index i pairs each string with its own characters.
    for (size_t i = 0; i < strings.size(); i++) {
        env->ReleaseStringUTFChars(strings[i], chars[i]);
        env->DeleteLocalRef(strings[i]);
    }
}

jboolean JNICALL isModifiableModule0(JNIEnv* env, jclass type, jobject module) {
    (void)type;
    jboolean modifiable = JNI_FALSE;
    if (!nullArgument(env, module, "module")) {
        failed(env, jvmti->IsModifiableModule(module, &modifiable));
    }
    return modifiable;
}

void JNICALL addModuleReads0(JNIEnv* env, jclass type, jobject module, jobject other) {
    (void)type;
    // The second check runs only when the first passes, so at most one NullPointerException is
    // thrown.
    if (!nullArgument(env, module, "module") && !nullArgument(env, other, "extraReads")) {
        failed(env, jvmti->AddModuleReads(module, other));
    }
}

// Exports (opens) the package to the module.
void JNICALL addModulePackage0(JNIEnv* env, jclass type, jobject module, jstring package, jobject to, jboolean open) {
    (void)type;
    if (nullArgument(env, module, "module") || nullArgument(env, package, "package") ||
        nullArgument(env, to, "target module")) {
        return;
    }
    const char* chars = env->GetStringUTFChars(package, NULL);
    if (chars == NULL) {
        return;
    }
    // open chooses between AddModuleOpens and AddModuleExports, with the same module, package and
    // target.
    jvmtiError error = open ? jvmti->AddModuleOpens(module, chars, to) : jvmti->AddModuleExports(module, chars, to);
    env->ReleaseStringUTFChars(package, chars);
    failed(env, error);
}

void JNICALL addModuleUses0(JNIEnv* env, jclass type, jobject module, jclass service) {
    (void)type;
    if (!nullArgument(env, module, "module") && !nullArgument(env, service, "service")) {
        failed(env, jvmti->AddModuleUses(module, service));
    }
}

void JNICALL addModuleProvides0(JNIEnv* env, jclass type, jobject module, jclass service, jclass provider) {
    (void)type;
    if (!nullArgument(env, module, "module") && !nullArgument(env, service, "service") &&
        !nullArgument(env, provider, "provider")) {
        failed(env, jvmti->AddModuleProvides(module, service, provider));
    }
}

}  // namespace

// Appends rather than replaces, so the caller can gather these with other natives in one vector;
// each signature must match the Java declaration, where modules are typed Object.
void addInstrumentationNatives(std::vector<JNINativeMethod>* natives) {
    const JNINativeMethod methods[] = {
        {(char*)"hasCapability0", (char*)"(I)Z", (void*)hasCapability0},
        {(char*)"configuredCapabilities0", (char*)"()I", (void*)configuredCapabilities0},
        {(char*)"retransformClasses0", (char*)"([Ljava/lang/Class;)V", (void*)retransformClasses0},
        {(char*)"redefineClasses0", (char*)"([Ljava/lang/Class;[[B)V", (void*)redefineClasses0},
        {(char*)"isModifiableClass0", (char*)"(Ljava/lang/Class;)Z", (void*)isModifiableClass0},
        {(char*)"keptFromAgents0", (char*)"([Ljava/lang/Class;)[Ljava/lang/String;", (void*)keptFromAgents0},
        {(char*)"getAllLoadedClasses0", (char*)"()[Ljava/lang/Class;", (void*)getAllLoadedClasses0},
        {(char*)"getInitiatedClasses0", (char*)"(Ljava/lang/ClassLoader;)[Ljava/lang/Class;",
         (void*)getInitiatedClasses0},
        {(char*)"getObjectSize0", (char*)"(Ljava/lang/Object;)J", (void*)getObjectSize0},
        {(char*)"appendToClassLoaderSearch0", (char*)"(Ljava/lang/String;Z)V", (void*)appendToClassLoaderSearch0},
        {(char*)"setNativeMethodPrefixes0", (char*)"([Ljava/lang/String;Z)V", (void*)setNativeMethodPrefixes0},
        {(char*)"isModifiableModule0", (char*)"(Ljava/lang/Object;)Z", (void*)isModifiableModule0},
        {(char*)"addModuleReads0", (char*)"(Ljava/lang/Object;Ljava/lang/Object;)V", (void*)addModuleReads0},
        {(char*)"addModulePackage0", (char*)"(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/Object;Z)V",
         (void*)addModulePackage0},
        {(char*)"addModuleUses0", (char*)"(Ljava/lang/Object;Ljava/lang/Class;)V", (void*)addModuleUses0},
        {(char*)"addModuleProvides0", (char*)"(Ljava/lang/Object;Ljava/lang/Class;Ljava/lang/Class;)V",
         (void*)addModuleProvides0},
    };
    // sizeof methods / sizeof methods[0] counts the table's entries, 16 here.
    natives->insert(natives->end(), methods, methods + sizeof methods / sizeof methods[0]);
}
