/*
 * Rewrites a class-loader class so that each call its own code makes to a chosen define-class
 * method goes instead through a generated private method whose name is "probe$" followed by the
 * method's name. That method calls ClassLoaderMap.put with the class-name and loader arguments,
 * calls the original, then calls ClassLoaderMap.remove with the name, on a normal return and on
 * any Throwable alike. instrumentLoader selects the class by name and hands it to
 * instrumentDefineClass. That function scans the pool, then the structure after it, builds the
 * wrapper with generateWrapperMethod, and writes a new class file. The copy keeps the original
 * pool, patches the matching Methodref entries in place, and appends pool entries and one method.
 */
#include "LoaderMap.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "log/DumpClass.h"
#include "log/Log.h"

// Constant-pool indices of the entries that the rewrite appends, relative to
// the class's own constant_pool_count N.
enum {
    // These values are also the order in which appendNewEntries writes the entries, so each one is
    // an entry's offset from N. Changing one without the other makes the indices point at the
    // wrong entries. Entries 10 to 12 are NameAndType entries and 13 to 15 are Methodref entries,
    // 5 bytes each, which is the 5 * 6 in NEW_ENTRIES_FIXED_SIZE.
    NEW_WRAPPER_NAME = 0,
    NEW_WRAPPER_NAME_AND_TYPE = 1,
    NEW_THROWABLE_NAME = 2,
    NEW_THROWABLE_CLASS = 3,
    NEW_MAP_CLASS_NAME = 4,
    NEW_PUT_NAME = 5,
    NEW_PUT_DESCRIPTOR = 6,
    NEW_REMOVE_NAME = 7,
    NEW_REMOVE_DESCRIPTOR = 8,
    NEW_MAP_CLASS = 9,
    NEW_PUT_NAME_AND_TYPE = 10,
    NEW_REMOVE_NAME_AND_TYPE = 11,
    NEW_DEFINE_NAME_AND_TYPE = 12,
    NEW_PUT_METHODREF = 13,
    NEW_REMOVE_METHODREF = 14,
    NEW_DEFINE_METHODREF = 15,
    // When the StackMapTable name must be appended, it takes index N + NEW_ENTRY_COUNT, right
    // after these entries.
    NEW_ENTRY_COUNT = 16
};

// Class files of this major version and later are verified by type checking:
// the wrapper's exception handler then needs a stack map frame.
static const int FIRST_STACK_MAP_VERSION = 50;
// The largest offset_delta of a same_locals_1_stack_item_frame; later
// offsets take the extended form.
static const int SHORT_FRAME_MAX_OFFSET = 63;
// StackMapTable frame types. 64 plus an offset_delta of 0 to 63 is the one-byte form, and 247 is
// followed by a two-byte offset_delta. Either form carries one verification type, here ITEM_OBJECT
// followed by a Class pool index.
static const PROBE_BYTE SAME_LOCALS_1_STACK_ITEM_FRAME = 64;
static const PROBE_BYTE SAME_LOCALS_1_STACK_ITEM_FRAME_EXTENDED = 247;
static const PROBE_BYTE ITEM_OBJECT = 7;
static const char STACK_MAP_TABLE[] = "StackMapTable";

// The wrapper's name is this prefix followed by the define-class method's name, e.g.
// "probe$defineClass" for a method named defineClass.
static const char WRAPPER_PREFIX[] = "probe$";
static const char THROWABLE[] = "java/lang/Throwable";
// Slash names and descriptors of the map's two static methods that the wrapper calls: put(String,
// Object) and remove(String), both returning void.
static const char CLASS_LOADER_MAP[] = "com/orx/bramel/quib/injector/ClassLoaderMap";
static const char PUT[] = "put";
static const char PUT_DESCRIPTOR[] = "(Ljava/lang/String;Ljava/lang/Object;)V";
static const char REMOVE[] = "remove";
static const char REMOVE_DESCRIPTOR[] = "(Ljava/lang/String;)V";

// The length of a string literal without its terminating NUL. This is only valid for arrays, not
// pointers.
#define LITERAL_LENGTH(text) ((int)sizeof(text) - 1)

// Bytes of the appended entries, apart from the wrapper's name.
static const int NEW_ENTRIES_FIXED_SIZE = 3 + LITERAL_LENGTH(WRAPPER_PREFIX) + 5 + 3 + LITERAL_LENGTH(THROWABLE) + 3 +
                                          3 + LITERAL_LENGTH(CLASS_LOADER_MAP) + 3 + LITERAL_LENGTH(PUT) + 3 +
                                          LITERAL_LENGTH(PUT_DESCRIPTOR) + 3 + LITERAL_LENGTH(REMOVE) + 3 +
                                          LITERAL_LENGTH(REMOVE_DESCRIPTOR) + 3 + 5 * 6;
// The wrapper's method_info without its code and exception table: header
// (8), Exceptions attribute (10), Code attribute header (18).
static const int WRAPPER_HEADER_SIZE = 8;
// Exceptions attribute: name index 2, length 4, number_of_exceptions 2, one class index 2. Code
// attribute: name 2, length 4, max_stack 2, max_locals 2, code_length 4, exception_table_length 2
// and attributes_count 2. The code, the exception rows and the StackMapTable come on top of these.
static const int EXCEPTIONS_ATTRIBUTE_SIZE = 10;
static const int CODE_ATTRIBUTE_FIXED_SIZE = 18;

// Frees a MethodData built by generateWrapperMethod, together with its code and its exception
// table. NULL is accepted.
void freeMethodData(MethodData* method) {
    if (method != NULL) {
        free(method->code);
        free(method->exception_table);
        free(method);
    }
}

// Whether the argument in local slot `slot` is a reference. Slot 0 of an
// instance method is the receiver.
static bool isReferenceSlot(const char* operandTypes, bool staticMethod, PROBE_USHORT slot) {
    // Walks the parameters and adds each one's size from getOperandTypeSize, so only the first
    // slot of a parameter can match. E.g. for an instance method whose first parameter takes two
    // slots, slot 1 checks that parameter, slot 2 matches nothing, and slot 3 checks the second
    // one. A slot past the last parameter gives false.
    int next = 0;
    if (!staticMethod) {
        if (slot == 0) {
            return true;
        }
        next = 1;
    }
    // The last character of operandTypes is the return type, so the walk leaves it out.
    size_t parameters = strlen(operandTypes) - 1;
    for (size_t i = 0; i < parameters; i++) {
        if (next == slot) {
            return operandTypes[i] == 'A';
        }
        next += getOperandTypeSize(operandTypes[i]);
    }
    return false;
}

// Builds the wrapper's code and its one-row exception table from the define-class method's
// descriptor and the indices of the new pool entries. The caller owns the result and frees it with
// freeMethodData. Because the wrapper has the same descriptor, its locals mirror the original's,
// so parameterIndex's slots can be loaded directly. Returns NULL when the descriptor does not
// parse, when the result or either slot is not a reference, or when malloc fails.
MethodData* generateWrapperMethod(PROBE_USHORT class_access_flags, PROBE_USHORT method_access_flags,
                                  const DefineClassMethod* defineClassMethod, PROBE_USHORT putMethodrefIndex,
                                  PROBE_USHORT removeMethodrefIndex, PROBE_USHORT defineClass0MethodrefIndex,
                                  PROBE_USHORT throwableClassIndex) {
    const char* descriptor = defineClassMethod->methodDescriptor;
    char* operandTypes = parseDescriptor(descriptor, (PROBE_USHORT)strlen(descriptor));
    if (operandTypes == NULL) {
        return NULL;
    }
    bool staticMethod = (method_access_flags & ACC_STATIC) != 0;
    const ParameterIndex* slots = &defineClassMethod->parameterIndex;
    size_t typeCount = strlen(operandTypes);
    // The wrapper hands the define-class result back as a reference and passes
    // the name and the loader to the map: anything else would not verify.
    if (operandTypes[typeCount - 1] != 'A' || !isReferenceSlot(operandTypes, staticMethod, slots->className) ||
        !isReferenceSlot(operandTypes, staticMethod, slots->classLoader)) {
        logError("The defineClass method %s %s cannot be wrapped: it must return a reference and its slots %d and %d "
                 "must hold references!",
                 defineClassMethod->methodName, descriptor, slots->className, slots->classLoader);
        free(operandTypes);
        return NULL;
    }
    // 4 bytes per argument load in the wide form, plus the fixed part.
    size_t approxSize = 4 * typeCount + 46;
    // The 46 fixed bytes cover two name/loader loads (4 each), the put call (3), the define-class
    // invoke (3), and twice a store, a load, the remove call, a load and a return or throw (16
    // each). typeCount counts the return type, which leaves room for the receiver load.
    PROBE_BYTE* code = (PROBE_BYTE*)malloc(approxSize);
    if (code == NULL) {
        logError("malloc failed!");
        free(operandTypes);
        return NULL;
    }
    ExceptionTableEntry* exception_table_entry = (ExceptionTableEntry*)malloc(sizeof(ExceptionTableEntry));
    if (exception_table_entry == NULL) {
        logError("malloc failed!");
        free(code);
        free(operandTypes);
        return NULL;
    }

    // By the end of the argument loop, localVarNumber is the first slot after the receiver and the
    // arguments. It then holds the result or the caught Throwable.
    PROBE_BYTE* pc = code;
    PROBE_USHORT localVarNumber = 0;
    aload(&pc, slots->className);
    aload(&pc, slots->classLoader);
    invokestatic(&pc, putMethodrefIndex);
    // The protected range starts after the put call. An exception thrown by put itself therefore
    // skips both the original call and the remove call.
    exception_table_entry->start_pc = (PROBE_USHORT)(pc - code);
    if (!staticMethod) {
        aload(&pc, 0);
        localVarNumber = 1;
    }
    // Reloads every argument in order with the load for its type, so the stack holds exactly the
    // operands of the original call. localVarNumber advances by each type's size.
    for (size_t i = 0; i + 1 < typeCount; i++) {
        xload(&pc, operandTypes[i], localVarNumber);
        localVarNumber = (PROBE_USHORT)(localVarNumber + getOperandTypeSize(operandTypes[i]));
    }
    // defineClass0MethodrefIndex is a fresh Methodref naming the original method under its own
    // name and type. The class's own Methodrefs are redirected to the wrapper, so without this
    // entry the wrapper would call itself. invokevirtual is chosen only when the method can be
    // overridden; otherwise invokespecial is used.
    if (staticMethod) {
        invokestatic(&pc, defineClass0MethodrefIndex);
    } else if ((method_access_flags & (ACC_PRIVATE | ACC_FINAL)) == 0 && (class_access_flags & ACC_FINAL) == 0) {
        invokevirtual(&pc, defineClass0MethodrefIndex);
    } else {
        invokespecial(&pc, defineClass0MethodrefIndex);
    }
    // Normal exit: keep the result, announce the end, return the result.
    astore(&pc, localVarNumber);
    aload(&pc, slots->className);
    invokestatic(&pc, removeMethodrefIndex);
    aload(&pc, localVarNumber);
    areturn(&pc);
    // The range covers everything from after put through areturn, and the handler begins right
    // after it. That is the first byte of the exceptional exit, which catches any Throwable.
    exception_table_entry->end_pc = (PROBE_USHORT)(pc - code);
    exception_table_entry->handler_pc = exception_table_entry->end_pc;
    // Exceptional exit: the same, then rethrow.
    astore(&pc, localVarNumber);
    aload(&pc, slots->className);
    invokestatic(&pc, removeMethodrefIndex);
    aload(&pc, localVarNumber);
    athrow(&pc);
    exception_table_entry->catch_type = throwableClassIndex;

    MethodData* method = (MethodData*)malloc(sizeof(MethodData));
    if (method == NULL) {
        logError("malloc failed!");
        free(exception_table_entry);
        free(code);
        free(operandTypes);
        return NULL;
    }
    // The put call needs two stack slots even when one argument serves as
    // both name and loader.
    method->max_stack = localVarNumber >= 2 ? localVarNumber : 2;
    // The arguments plus one extra slot for the result or the Throwable. E.g. an instance method
    // with three one-slot arguments gives localVarNumber 4, max_stack 4 and max_locals 5.
    method->max_locals = (PROBE_USHORT)(localVarNumber + 1);
    method->code_length = (PROBE_ULONG)(pc - code);
    method->code = code;
    method->exception_table_length = 1;
    method->exception_table = exception_table_entry;
    free(operandTypes);
    return method;
}

// ---------------------------------------------------------------------------
// Loader class rewriting

// What the scan of a class gathers for the rewrite.
typedef struct LoaderClassScan {
    // Taken from the class header after the pool: the class's access flags and its this_class
    // index.
    PROBE_USHORT class_access_flags;
    PROBE_USHORT this_class_index;
    // Pool indices set by scanConstantPool, where 0 means not found because 0 is never a valid
    // pool index. When the pool holds duplicates, the last one wins.
    PROBE_USHORT code_attribute_name_index;
    PROBE_USHORT exception_attribute_name_index;
    PROBE_USHORT stack_map_table_name_index;
    PROBE_USHORT java_lang_ClassFormatError_index;
    // The Class entry named toClassName, taken from the last Methodref of that class, whether or
    // not that Methodref's name and type matched.
    PROBE_USHORT to_class_index;
    // Utf8 indices of the define-class method's name and descriptor, taken from the last matching
    // Methodref. The declaration in the methods table is matched against these very indices.
    PROBE_USHORT define_class_0_method_index;
    PROBE_USHORT define_class_0_descriptor_index;
    // Set by stepOverMembers when this class declares the method. Its flags choose the wrapper's
    // static flag and the invoke instruction.
    PROBE_BOOL methodDeclared;
    PROBE_USHORT method_access_flags;
    PROBE_USHORT methods_count;
    // Pool indices of the Methodref entries to redirect, held in a growing array with its count
    // and capacity.
    int method_ref_entry_count;
    int method_ref_capacity;
    PROBE_USHORT* method_ref_entries_to_patch;
    const PROBE_BYTE* fields_end;      // first byte of methods_count
    const PROBE_BYTE* methods_end;     // first byte of the class attributes_count
    const PROBE_BYTE* attributes_end;  // byte after the class attributes
} LoaderClassScan;

// FALSE also when getUtf8Entry finds no Utf8 entry at index. Otherwise it compares length, then
// bytes.
static bool utf8Equals(const ConstantPool* constant_pool, PROBE_USHORT index, const char* text, size_t length) {
    PROBE_BYTE* bytes;
    PROBE_USHORT entryLength;
    return getUtf8Entry(constant_pool, index, &bytes, &entryLength) && entryLength == length &&
           memcmp(bytes, text, length) == 0;
}

static bool classNameEquals(const ConstantPool* constant_pool, PROBE_USHORT index, const char* text, size_t length) {
    PROBE_BYTE* bytes;
    PROBE_USHORT entryLength;
    return getClassEntryName(constant_pool, index, &bytes, &entryLength) && entryLength == length &&
           memcmp(bytes, text, length) == 0;
}

// Grows the array 4, 8, 16 and so on. If realloc fails, the list is freed and emptied, so the
// class then counts as having no call sites to redirect.
static PROBE_BOOL addPatchEntry(LoaderClassScan* scan, PROBE_USHORT index) {
    if (scan->method_ref_entry_count == scan->method_ref_capacity) {
        int capacity = scan->method_ref_capacity == 0 ? 4 : scan->method_ref_capacity * 2;
        PROBE_USHORT* entries =
            (PROBE_USHORT*)realloc(scan->method_ref_entries_to_patch, (size_t)capacity * sizeof(PROBE_USHORT));
        if (entries == NULL) {
            logError("realloc failed!");
            free(scan->method_ref_entries_to_patch);
            scan->method_ref_entries_to_patch = NULL;
            scan->method_ref_entry_count = 0;
            scan->method_ref_capacity = 0;
            return FALSE;
        }
        scan->method_ref_entries_to_patch = entries;
        scan->method_ref_capacity = capacity;
    }
    scan->method_ref_entries_to_patch[scan->method_ref_entry_count++] = index;
    return TRUE;
}

// The constant-pool scan: attribute names, ClassFormatError, and the
// Methodref entries that name the define-class method.
static void scanConstantPool(const ConstantPool* constant_pool, const DefineClassMethod* method,
                             LoaderClassScan* scan) {
    // The lengths are measured once, outside the walk over every pool entry.
    size_t methodNameLength = strlen(method->methodName);
    size_t descriptorLength = strlen(method->methodDescriptor);
    // Pool index 0 is unused in a class file, so valid entries run from 1 to count - 1.
    for (int i = 1; i < constant_pool->count; i++) {
        const PROBE_BYTE* entry = constant_pool->entries[i];
        if (entry == NULL) {
            continue;  // second slot of a Long or Double
        }
        switch (entry[0]) {
            case CONSTANT_Utf8:
                // Attribute names the wrapper needs. Code is required, Exceptions is optional, and
                // StackMapTable is appended when it is missing.
                if (utf8Equals(constant_pool, (PROBE_USHORT)i, "Code", 4)) {
                    scan->code_attribute_name_index = (PROBE_USHORT)i;
                } else if (utf8Equals(constant_pool, (PROBE_USHORT)i, "Exceptions", 10)) {
                    scan->exception_attribute_name_index = (PROBE_USHORT)i;
                } else if (utf8Equals(constant_pool, (PROBE_USHORT)i, STACK_MAP_TABLE, LITERAL_LENGTH(STACK_MAP_TABLE))) {
                    scan->stack_map_table_name_index = (PROBE_USHORT)i;
                }
                break;
            case CONSTANT_Class:
                if (classNameEquals(constant_pool, (PROBE_USHORT)i, "java/lang/ClassFormatError", 26)) {
                    scan->java_lang_ClassFormatError_index = (PROBE_USHORT)i;
                }
                break;
            case CONSTANT_Methodref: {
                PROBE_USHORT classIndex = readUSHORT(entry + 1);
                // Only Methodrefs whose class is toClassName qualify. A Methodref of another class
                // with the same name and type stays untouched.
                if (!classNameEquals(constant_pool, classIndex, method->toClassName, method->toClassNameLength)) {
                    break;
                }
                scan->to_class_index = classIndex;
                PROBE_USHORT nameAndTypeIndex = readUSHORT(entry + 3);
                // A NameAndType index that is out of range, or that points at another kind of
                // entry, is skipped rather than read.
                if (nameAndTypeIndex == 0 || nameAndTypeIndex >= constant_pool->count ||
                    constant_pool->entries[nameAndTypeIndex] == NULL ||
                    constant_pool->entries[nameAndTypeIndex][0] != CONSTANT_NameAndType) {
                    break;
                }
                const PROBE_BYTE* nameAndType = constant_pool->entries[nameAndTypeIndex];
                PROBE_USHORT nameIndex = readUSHORT(nameAndType + 1);
                PROBE_USHORT descriptorIndex = readUSHORT(nameAndType + 3);
                if (utf8Equals(constant_pool, nameIndex, method->methodName, methodNameLength) &&
                    utf8Equals(constant_pool, descriptorIndex, method->methodDescriptor, descriptorLength)) {
                    scan->define_class_0_method_index = nameIndex;
                    scan->define_class_0_descriptor_index = descriptorIndex;
                    // On a failed realloc the scan stops here, leaving the patch list empty.
                    if (!addPatchEntry(scan, (PROBE_USHORT)i)) {
                        return;
                    }
                }
                break;
            }
            default:
                break;
        }
    }
}

// Steps over count members (fields or methods) from *p; FALSE when one does
// not fit. With scan given, the methods are searched for the define-class
// method's declaration.
static bool stepOverMembers(const PROBE_BYTE** p, const PROBE_BYTE* limit, int count, LoaderClassScan* scan) {
    for (int i = 0; i < count; i++) {
        // A negative length means the member does not fit before limit.
        int length = getMemberLength(*p, limit);
        if (length < 0) {
            return false;
        }
        // Compares the member's name_index and descriptor_index, the two u2 values after
        // access_flags, with the indices from the Methodref. The texts themselves are not
        // compared.
        if (scan != NULL && scan->define_class_0_method_index != 0 &&
            readUSHORT(*p + 2) == scan->define_class_0_method_index &&
            readUSHORT(*p + 4) == scan->define_class_0_descriptor_index) {
            scan->methodDeclared = TRUE;
            scan->method_access_flags = readUSHORT(*p);
        }
        *p += length;
    }
    return true;
}

// Walks the class after its pool, bounded by the end of the data; FALSE when
// it does not fit.
static bool scanClassStructure(const ClassData* classData, const ConstantPool* constant_pool, LoaderClassScan* scan) {
    const PROBE_BYTE* limit = classData->classData + classData->classDataLen;
    const PROBE_BYTE* p = constant_pool->end;
    // access_flags, this_class, super_class and interfaces_count take 8 bytes.
    if (limit - p < 8) {
        return false;
    }
    scan->class_access_flags = readUSHORT(p);
    scan->this_class_index = readUSHORT(p + 2);
    int interfaces_count = readUSHORT(p + 6);
    p += 8;
    // Room is needed for the interface indices and for fields_count.
    if (limit - p < 2 * interfaces_count + 2) {
        return false;
    }
    p += 2 * interfaces_count;
    int fields_count = readUSHORT(p);
    p += 2;
    // Fields are only stepped over. fields_end then marks methods_count, which the rewrite
    // replaces.
    if (!stepOverMembers(&p, limit, fields_count, NULL)) {
        return false;
    }
    scan->fields_end = p;
    if (limit - p < 2) {
        return false;
    }
    scan->methods_count = readUSHORT(p);
    p += 2;
    if (!stepOverMembers(&p, limit, scan->methods_count, scan)) {
        return false;
    }
    scan->methods_end = p;
    if (limit - p < 2) {
        return false;
    }
    int attributes_count = readUSHORT(p);
    p += 2;
    // Any bytes after the class attributes are neither walked nor copied.
    for (int i = 0; i < attributes_count; i++) {
        int length = getAttributeLength(p, limit);
        if (length < 0) {
            return false;
        }
        p += length;
    }
    scan->attributes_end = p;
    return true;
}

// Each append advances *out. The caller has already reserved the room for it in resultLength.
static void appendUtf8(PROBE_BYTE** out, const char* text, int length) {
    appendBYTE(out, CONSTANT_Utf8);
    appendUSHORT(out, (PROBE_USHORT)length);
    appendBuffer(out, (const PROBE_BYTE*)text, length);
}

static void appendRef(PROBE_BYTE** out, PROBE_BYTE tag, PROBE_USHORT first, PROBE_USHORT second) {
    appendBYTE(out, tag);
    appendUSHORT(out, first);
    appendUSHORT(out, second);
}

static void appendClass(PROBE_BYTE** out, PROBE_USHORT nameIndex) {
    appendBYTE(out, CONSTANT_Class);
    appendUSHORT(out, nameIndex);
}

// Writes the sixteen entries in enum order, starting at index n. The wrapper's name Utf8 is built
// from the prefix and the method name. Its NameAndType reuses the original descriptor.
// NEW_DEFINE_NAME_AND_TYPE repeats the original name and descriptor, so the Methodref at n + 15
// still reaches the original after the old entries are patched.
static void appendNewEntries(PROBE_BYTE** out, PROBE_USHORT n, const DefineClassMethod* method,
                             const LoaderClassScan* scan) {
    int methodNameLength = (int)strlen(method->methodName);
    appendBYTE(out, CONSTANT_Utf8);
    appendUSHORT(out, (PROBE_USHORT)(LITERAL_LENGTH(WRAPPER_PREFIX) + methodNameLength));
    appendBuffer(out, (const PROBE_BYTE*)WRAPPER_PREFIX, LITERAL_LENGTH(WRAPPER_PREFIX));
    appendBuffer(out, (const PROBE_BYTE*)method->methodName, methodNameLength);
    appendRef(out, CONSTANT_NameAndType, (PROBE_USHORT)(n + NEW_WRAPPER_NAME), scan->define_class_0_descriptor_index);
    appendUtf8(out, THROWABLE, LITERAL_LENGTH(THROWABLE));
    appendClass(out, (PROBE_USHORT)(n + NEW_THROWABLE_NAME));
    appendUtf8(out, CLASS_LOADER_MAP, LITERAL_LENGTH(CLASS_LOADER_MAP));
    appendUtf8(out, PUT, LITERAL_LENGTH(PUT));
    appendUtf8(out, PUT_DESCRIPTOR, LITERAL_LENGTH(PUT_DESCRIPTOR));
    appendUtf8(out, REMOVE, LITERAL_LENGTH(REMOVE));
    appendUtf8(out, REMOVE_DESCRIPTOR, LITERAL_LENGTH(REMOVE_DESCRIPTOR));
    appendClass(out, (PROBE_USHORT)(n + NEW_MAP_CLASS_NAME));
    appendRef(out, CONSTANT_NameAndType, (PROBE_USHORT)(n + NEW_PUT_NAME), (PROBE_USHORT)(n + NEW_PUT_DESCRIPTOR));
    appendRef(out, CONSTANT_NameAndType, (PROBE_USHORT)(n + NEW_REMOVE_NAME),
              (PROBE_USHORT)(n + NEW_REMOVE_DESCRIPTOR));
    appendRef(out, CONSTANT_NameAndType, scan->define_class_0_method_index, scan->define_class_0_descriptor_index);
    appendRef(out, CONSTANT_Methodref, (PROBE_USHORT)(n + NEW_MAP_CLASS), (PROBE_USHORT)(n + NEW_PUT_NAME_AND_TYPE));
    appendRef(out, CONSTANT_Methodref, (PROBE_USHORT)(n + NEW_MAP_CLASS),
              (PROBE_USHORT)(n + NEW_REMOVE_NAME_AND_TYPE));
    appendRef(out, CONSTANT_Methodref, scan->to_class_index, (PROBE_USHORT)(n + NEW_DEFINE_NAME_AND_TYPE));
}

// Bytes of the wrapper's StackMapTable attribute: one frame at the handler,
// the locals as at entry and the caught Throwable on the stack.
static int stackMapTableSize(const MethodData* wrapper) {
    // The size is 2 for the name, 4 for the length, 2 for the count, 1 or 3 for the frame type,
    // and 3 for ITEM_OBJECT and its index. E.g. a handler_pc of 40 gives 12 bytes, and a
    // handler_pc of 70 gives 14.
    bool shortFrame = wrapper->exception_table[0].handler_pc <= SHORT_FRAME_MAX_OFFSET;
    return 2 + 4 + 2 + (shortFrame ? 1 : 3) + 3;
}

static void appendStackMapTable(PROBE_BYTE** out, PROBE_USHORT nameIndex, const MethodData* wrapper) {
    const ExceptionTableEntry* handler = &wrapper->exception_table[0];
    appendUSHORT(out, nameIndex);
    // attribute_length excludes the 6 bytes of the name and the length itself.
    appendULONG(out, (PROBE_ULONG)(stackMapTableSize(wrapper) - 6));
    appendUSHORT(out, 1);  // number_of_entries
    if (handler->handler_pc <= SHORT_FRAME_MAX_OFFSET) {
        // As the only frame, its offset_delta equals handler_pc. E.g. a handler at 20 gives frame
        // type 84.
        appendBYTE(out, (PROBE_BYTE)(SAME_LOCALS_1_STACK_ITEM_FRAME + handler->handler_pc));
    } else {
        appendBYTE(out, SAME_LOCALS_1_STACK_ITEM_FRAME_EXTENDED);
        appendUSHORT(out, handler->handler_pc);
    }
    appendBYTE(out, ITEM_OBJECT);
    appendUSHORT(out, handler->catch_type);
}

// The wrapper's method_info. Its Exceptions attribute (ClassFormatError) is
// written only when the pool already holds both entries it needs; its Code
// attribute carries a StackMapTable when stackMapNameIndex is not 0.
static void appendWrapperMethod(PROBE_BYTE** out, PROBE_USHORT n, const LoaderClassScan* scan,
                                const MethodData* wrapper, bool withExceptions, PROBE_USHORT stackMapNameIndex) {
    // The wrapper is private, and static too when the original is static, so it takes exactly the
    // original's arguments.
    appendUSHORT(out, (scan->method_access_flags & ACC_STATIC) ? (ACC_PRIVATE | ACC_STATIC) : ACC_PRIVATE);
    appendUSHORT(out, (PROBE_USHORT)(n + NEW_WRAPPER_NAME));
    appendUSHORT(out, scan->define_class_0_descriptor_index);
    appendUSHORT(out, withExceptions ? 2 : 1);
    if (withExceptions) {
        appendUSHORT(out, scan->exception_attribute_name_index);
        appendULONG(out, 4);
        appendUSHORT(out, 1);
        appendUSHORT(out, scan->java_lang_ClassFormatError_index);
    }
    int stackMapSize = stackMapNameIndex != 0 ? stackMapTableSize(wrapper) : 0;
    appendUSHORT(out, scan->code_attribute_name_index);
    // 12 fixed bytes after the name and length, plus the code, 8 bytes per exception row, and the
    // StackMapTable when present.
    appendULONG(out, wrapper->code_length + 8u * wrapper->exception_table_length + 12 + (PROBE_ULONG)stackMapSize);
    appendUSHORT(out, wrapper->max_stack);
    appendUSHORT(out, wrapper->max_locals);
    appendULONG(out, wrapper->code_length);
    appendBuffer(out, wrapper->code, (int)wrapper->code_length);
    appendUSHORT(out, wrapper->exception_table_length);
    for (int i = 0; i < wrapper->exception_table_length; i++) {
        const ExceptionTableEntry* row = &wrapper->exception_table[i];
        appendUSHORT(out, row->start_pc);
        appendUSHORT(out, row->end_pc);
        appendUSHORT(out, row->handler_pc);
        appendUSHORT(out, row->catch_type);
    }
    if (stackMapNameIndex != 0) {
        appendUSHORT(out, 1);
        appendStackMapTable(out, stackMapNameIndex, wrapper);
    } else {
        appendUSHORT(out, 0);
    }
}

// Returns a new ClassData whose buffer comes from malloc, or NULL with nothing left allocated.
// classData and constant_pool are only read, and constant_pool must describe classData's bytes.
ClassData* instrumentDefineClass(const ClassData* classData, const DefineClassMethod* defineClassMethod,
                                 const ConstantPool* constant_pool) {
    const DefineClassMethod* method = defineClassMethod;
    PROBE_USHORT n = constant_pool->count;
    LoaderClassScan scan;
    memset(&scan, 0, sizeof scan);
    scanConstantPool(constant_pool, method, &scan);
    // A class verified by type checking gets a stack map frame for the
    // wrapper's handler, and the attribute's name when the pool lacks it.
    bool withStackMap = readUSHORT(classData->classData + 6) >= FIRST_STACK_MAP_VERSION;
    bool appendStackMapName = withStackMap && scan.stack_map_table_name_index == 0;
    int newEntryCount = NEW_ENTRY_COUNT + (appendStackMapName ? 1 : 0);
    // constant_pool_count is a u2, so n + newEntryCount must stay within 0xFFFF. E.g. n of 65520
    // with 17 new entries is refused.
    if (n > 0xFFFF - newEntryCount) {
        logError("The constant pool of class %s is too large (%d entries) to instrument its defineClass method!",
                 method->fromClassName, (int)n);
        free(scan.method_ref_entries_to_patch);
        return NULL;
    }
    // A value of 0 means no StackMapTable is written; this is the case for class files before
    // version 50.
    PROBE_USHORT stackMapNameIndex =
        appendStackMapName ? (PROBE_USHORT)(n + NEW_ENTRY_COUNT) : (withStackMap ? scan.stack_map_table_name_index : 0);
    if (!scanClassStructure(classData, constant_pool, &scan)) {
        logError("The class file of %s is malformed; its defineClass method %s %s was not instrumented!",
                 method->fromClassName, method->methodName, method->methodDescriptor);
        free(scan.method_ref_entries_to_patch);
        return NULL;
    }
    // Call sites in other classes are not in this pool, so they keep calling the original method
    // directly.
    if (scan.methodDeclared && (scan.method_access_flags & ACC_PRIVATE) == 0) {
        logMessage("The defineClass method %s.%s %s is not private, any calls made to this method from another class "
                   "will not be instrumented!",
                   method->toClassName, method->methodName, method->methodDescriptor);
    }
    // The wrapper needs the Code attribute name, call sites to redirect, the
    // class's own declaration (for its flags), room for one more method, and
    // a name that still fits a Utf8 entry with its prefix.
    if (scan.code_attribute_name_index == 0 || scan.method_ref_entry_count == 0 || !scan.methodDeclared ||
        scan.methods_count == 0xFFFF || strlen(method->methodName) > 0xFFFF - (sizeof WRAPPER_PREFIX - 1)) {
        logMessage("The defineClass method %s.%s %s could not be found!", method->toClassName, method->methodName,
                   method->methodDescriptor);
        free(scan.method_ref_entries_to_patch);
        return NULL;
    }
    MethodData* wrapper =
        generateWrapperMethod(scan.class_access_flags, scan.method_access_flags, method,
                              (PROBE_USHORT)(n + NEW_PUT_METHODREF), (PROBE_USHORT)(n + NEW_REMOVE_METHODREF),
                              (PROBE_USHORT)(n + NEW_DEFINE_METHODREF), (PROBE_USHORT)(n + NEW_THROWABLE_CLASS));
    if (wrapper == NULL) {
        free(scan.method_ref_entries_to_patch);
        return NULL;
    }

    // ClassFormatError is declared only when both pool entries already exist, since no entries are
    // appended for it.
    bool withExceptions = scan.exception_attribute_name_index != 0 && scan.java_lang_ClassFormatError_index != 0;
    int methodNameLength = (int)strlen(method->methodName);
    const PROBE_BYTE* data = classData->classData;
    // Computed from the end of the class attributes, so that every byte of the
    // output is written even when the input has bytes after them.
    long resultLength = (long)(scan.attributes_end - data) + NEW_ENTRIES_FIXED_SIZE + methodNameLength +
                        WRAPPER_HEADER_SIZE + (withExceptions ? EXCEPTIONS_ATTRIBUTE_SIZE : 0) +
                        CODE_ATTRIBUTE_FIXED_SIZE + (long)wrapper->code_length + 8L * wrapper->exception_table_length +
                        (appendStackMapName ? 3 + LITERAL_LENGTH(STACK_MAP_TABLE) : 0) +
                        (stackMapNameIndex != 0 ? stackMapTableSize(wrapper) : 0);
    // The 2-byte pool count and methods_count are written in place of their originals, so they add
    // no size. The cap keeps the length within classDataLen's int32_t.
    ClassData* result = (ClassData*)malloc(sizeof(ClassData));
    PROBE_BYTE* buffer = result != NULL && resultLength <= INT32_MAX ? (PROBE_BYTE*)malloc((size_t)resultLength) : NULL;
    if (buffer == NULL) {
        logError("malloc failed!");
        free(result);
        freeMethodData(wrapper);
        free(scan.method_ref_entries_to_patch);
        return NULL;
    }
    result->classDataLen = (int32_t)resultLength;
    result->classData = buffer;

    PROBE_BYTE* out = buffer;
    // Magic, minor_version and major_version are copied, and the pool count is then rewritten.
    appendBuffer(&out, data, 8);
    appendUSHORT(&out, (PROBE_USHORT)(n + newEntryCount));
    // The pool is copied as it is; the redirected Methodref entries are then
    // patched in the copy: class = this class, name-and-type = the wrapper's.
    PROBE_BYTE* poolCopy = out;
    // entries[] point into the original bytes, so each patched entry is found in the copy at the
    // same offset from the pool start.
    appendBuffer(&out, constant_pool->start, (int)(constant_pool->end - constant_pool->start));
    for (int i = 0; i < scan.method_ref_entry_count; i++) {
        PROBE_BYTE* entry = poolCopy + (constant_pool->entries[scan.method_ref_entries_to_patch[i]] - constant_pool->start);
        PROBE_BYTE* patch = entry + 1;
        appendUSHORT(&patch, scan.this_class_index);
        appendUSHORT(&patch, (PROBE_USHORT)(n + NEW_WRAPPER_NAME_AND_TYPE));
    }
    appendNewEntries(&out, n, method, &scan);
    if (appendStackMapName) {
        appendUtf8(&out, STACK_MAP_TABLE, LITERAL_LENGTH(STACK_MAP_TABLE));
    }
    // The bytes from the end of the pool through the fields (header and interfaces) are copied
    // unchanged. The wrapper then goes after the existing methods and before the class attributes.
    appendBuffer(&out, constant_pool->end, (int)(scan.fields_end - constant_pool->end));
    appendUSHORT(&out, (PROBE_USHORT)(scan.methods_count + 1));
    appendBuffer(&out, scan.fields_end + 2, (int)(scan.methods_end - (scan.fields_end + 2)));
    appendWrapperMethod(&out, n, &scan, wrapper, withExceptions, stackMapNameIndex);
    appendBuffer(&out, scan.methods_end, (int)(scan.attributes_end - scan.methods_end));

    if (config.dumpClasses) {
        PROBE_BYTE* name;
        PROBE_USHORT nameLength;
        if (getClassEntryName(constant_pool, scan.this_class_index, &name, &nameLength)) {
            dumpClass((const char*)name, nameLength, result);
        }
    }
    // The wrapper's code and table have been copied into the buffer, so they are released here.
    freeMethodData(wrapper);
    free(scan.method_ref_entries_to_patch);
    return result;
}

// ---------------------------------------------------------------------------
// Loader instrumentation driver

PROBE_BOOL instrumentLoader(DefineClassMethod method, const PROBE_BYTE* class_name, PROBE_USHORT class_name_length,
                            ClassData* classData, const ConstantPool* constant_pool, ClassData origClassData) {
    // Acts only on the class whose slash name equals method.fromClassName, and only when
    // method.instrumented is not set. Returns TRUE only when classData now holds rewritten bytes.
    if (method.instrumented || class_name_length != method.fromClassNameLength ||
        memcmp(class_name, method.fromClassName, class_name_length) != 0) {
        return FALSE;
    }
    logMessage("Instrumenting class %s...", method.fromClassName);
    method.instrumented = TRUE;
    ClassData* newClassData = instrumentDefineClass(classData, &method, constant_pool);
    if (newClassData == NULL) {
        return FALSE;
    }
    // classData is updated in place, and previous keeps the buffer it held before.
    PROBE_BYTE* previous = classData->classData;
    classData->classData = newClassData->classData;
    classData->classDataLen = newClassData->classDataLen;
    free(newClassData);
    // The pool still describes the previous bytes, whose structure the rewrite
    // has checked; the class's name is the same in both.
    if (config.dumpClasses) {
        PROBE_BYTE* name;
        PROBE_USHORT nameLength;
        // readUSHORT at end + 2 reads this_class, which follows the access_flags u2 after the
        // pool.
        if (getClassEntryName(constant_pool, readUSHORT(constant_pool->end + 2), &name, &nameLength)) {
            dumpClass((const char*)name, nameLength, classData);
        }
    }
    // origClassData's buffer is never freed here; any other earlier buffer is freed. That happens
    // only after the dump, because the pool's pointers reach into previous until then.
    if (previous != origClassData.classData) {
        free(previous);
    }
    return TRUE;
}
