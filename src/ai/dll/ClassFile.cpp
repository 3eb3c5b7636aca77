/*
 * Indexes a class file's constant pool where it lies, looks up Utf8 and Class entries through that
 * index, measures attributes and members against an end pointer, and writes big-endian values and
 * bytecode instructions through a cursor that moves forward. parsePool walks the pool once and
 * records a pointer to each entry's tag byte. The lookups depend on that walk for their bounds,
 * and the pool refers into the caller's buffer, which must outlive it. parseDescriptor turns a
 * method descriptor into one letter per operand. Callers then use those letters with
 * getOperandTypeSize and xload/xstore to pick slot counts and opcodes.
 */
#include "ClassFile.h"

#include <stdlib.h>
#include <string.h>

#include "Config.h"
#include "log/Log.h"

// Entry length in bytes, tag byte included, indexed by tag: Integer and Float 5, Long and Double
// 9, Class and String 3, the member references and NameAndType 5. Tags 0 to 2 hold 0 because Utf8
// (1) has a variable length and is measured on its own.
const int CONSTANT_POOL_SIZES[13] = {0, 0, 0, 5, 5, 9, 9, 3, 3, 5, 5, 5, 5};

// Entry lengths of the tags that class files of Java 7 and later add:
// MethodHandle, MethodType, Dynamic, InvokeDynamic, Module, Package.
static const int MODERN_CONSTANT_POOL_SIZES[6] = {4, 3, 5, 5, 3, 3};

// The length of an entry of a fixed-size tag; 0 when the tag is not read.
static int constantPoolEntrySize(int tag, bool modernTags) {
    if (tag > 2 && tag <= 12) {
        return CONSTANT_POOL_SIZES[tag];
    }
    if (modernTags && tag >= 15 && tag <= 20) {
        return MODERN_CONSTANT_POOL_SIZES[tag - 15];
    }
    return 0;
}

// The parse; with report FALSE, a pool that cannot be read is not logged.
static ConstantPool* parsePool(PROBE_BYTE* data, int32_t length, bool modernTags, bool report) {
    // data points at the two-byte constant pool count, and length counts the bytes from there to
    // the end of the class data.
    if (data == NULL || length < 2) {
        if (report) logError("Constant pool count lies past the end of the class data!");
        return NULL;
    }
    ConstantPool* constant_pool = (ConstantPool*)malloc(sizeof(ConstantPool));
    if (constant_pool == NULL) {
        logError("malloc failed!");
        return NULL;
    }
    PROBE_BYTE* const limit = data + length;
    PROBE_USHORT count = readUSHORT(data);
    PROBE_BYTE* p = data + 2;
    constant_pool->count = count;
    constant_pool->start = p;
    // At least one slot, so that a pool of count 0 is not mistaken for a
    // failed allocation.
    constant_pool->entries = (PROBE_BYTE**)malloc((count > 0 ? count : 1) * sizeof(PROBE_BYTE*));
    if (constant_pool->entries == NULL) {
        logError("malloc failed!");
        free(constant_pool);
        return NULL;
    }
    // Slot 0 is never an entry. It and the second slot of each Long or Double stay NULL, and the
    // lookups refuse those slots.
    constant_pool->entries[0] = NULL;

    PROBE_BOOL failed = FALSE;
    for (int i = 1; i < count && !failed; i++) {
        if (p >= limit) {
            logError("Constant pool runs past the end of the class data at constant pool index %d!", i);
            failed = TRUE;
            break;
        }
        // Each slot points at the entry's tag byte inside data and nothing is copied, so the class
        // data must outlive the pool.
        constant_pool->entries[i] = p;
        int tag = *p;
        long entryLength;
        if (tag == CONSTANT_Utf8) {
            if (limit - p < 3) {
                if (report) logError("Constant pool runs past the end of the class data at constant pool index %d!", i);
                failed = TRUE;
                break;
            }
            // A Utf8 entry is its tag, a two-byte length and that many bytes: a length of 10 gives
            // 13.
            entryLength = 3L + readUSHORT(p + 1);
        } else if (constantPoolEntrySize(tag, modernTags) == 0) {
            if (report) {
                logError("Unknown constant pool tag (0x%X) at constant pool index %d (data = 0x%lX)", tag, i,
                         (unsigned long)(uintptr_t)p);
            }
            failed = TRUE;
            break;
        } else {
            entryLength = constantPoolEntrySize(tag, modernTags);
            // Long and Double take two slots. With count 4 and a Long at index 2, slot 3 is set to
            // NULL and the loop ends. With count 3 there is no second slot and the parse fails.
            if (tag == CONSTANT_Long || tag == CONSTANT_Double) {
                if (i + 1 >= count) {
                    if (report) logError("Eight-byte constant at constant pool index %d has no second slot!", i);
                    failed = TRUE;
                    break;
                }
                i++;
                constant_pool->entries[i] = NULL;
            }
        }
        // Checked before p moves, so p never passes limit and every recorded entry, Utf8 bytes
        // included, lies inside the data.
        if (entryLength > limit - p) {
            if (report) logError("Constant pool runs past the end of the class data at constant pool index %d!", i);
            failed = TRUE;
            break;
        }
        p += entryLength;
    }
    if (failed) {
        free(constant_pool->entries);
        free(constant_pool);
        return NULL;
    }
    constant_pool->end = p;
    return constant_pool;
}

ConstantPool* parseConstantPool(PROBE_BYTE* data, int32_t length) {
    // Reports problems through logError and takes the tag set from config.modernClassFiles. The
    // quiet form below takes the tag set from its caller.
    return parsePool(data, length, config.modernClassFiles, true);
}

ConstantPool* parseConstantPoolQuietly(PROBE_BYTE* data, int32_t length, PROBE_BOOL modernTags) {
    return parsePool(data, length, modernTags, false);
}

// Frees only the index; the class data the entries point into stays with its owner.
void freeConstantPool(ConstantPool* constant_pool) {
    free(constant_pool->entries);
    free(constant_pool);
}

PROBE_BOOL getUtf8Entry(const ConstantPool* constant_pool, PROBE_USHORT index, PROBE_BYTE** bytes,
                        PROBE_USHORT* length) {
    // Index 0, an index past the pool, the second slot of a Long or Double, and an entry of
    // another tag all give FALSE and leave bytes and length untouched.
    if (index == 0 || index >= constant_pool->count) {
        return FALSE;
    }
    PROBE_BYTE* entry = constant_pool->entries[index];
    if (entry == NULL || entry[0] != CONSTANT_Utf8) {
        return FALSE;
    }
    // The parse checked that the whole entry lies inside the class data.
    *length = readUSHORT(entry + 1);
    *bytes = entry + 3;
    return TRUE;
}

// Checks byte structure only. Each character is one byte from 01 to 7F, or a lead byte followed by
// one or two bytes of the form 10xxxxxx. C3 A9 passes and C0 80 passes; a lone A9, or a lead cut
// off at the end, fails.
PROBE_BOOL isModifiedUtf8(const PROBE_BYTE* bytes, int length) {
    for (int i = 0; i < length;) {
        PROBE_BYTE lead = bytes[i];
        int continuations;
        if (lead == 0) {
            return FALSE;  // NUL is written as C0 80
        } else if (lead < 0x80) {
            continuations = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            continuations = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            continuations = 2;
        } else {
            return FALSE;  // a stray continuation byte, or a 4-byte form
        }
        if (length - i - 1 < continuations) {
            return FALSE;
        }
        for (int k = 1; k <= continuations; k++) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return FALSE;
            }
        }
        i += 1 + continuations;
    }
    return TRUE;
}

PROBE_BOOL getClassEntryName(const ConstantPool* constant_pool, PROBE_USHORT index, PROBE_BYTE** bytes,
                             PROBE_USHORT* length) {
    if (index == 0 || index >= constant_pool->count) {
        return FALSE;
    }
    PROBE_BYTE* entry = constant_pool->entries[index];
    if (entry == NULL || entry[0] != CONSTANT_Class) {
        return FALSE;
    }
    // A Class entry holds the index of its name, which is then read as a Utf8 entry and fails the
    // same way.
    return getUtf8Entry(constant_pool, readUSHORT(entry + 1), bytes, length);
}

// An attribute is a two-byte name index, a four-byte length and that many bytes, so the result is
// the length plus 6: a length field of 10 gives 16. -1 means the attribute would pass limit.
int getAttributeLength(const PROBE_BYTE* buffer, const PROBE_BYTE* limit) {
    if (buffer > limit || limit - buffer < 6) {
        return -1;
    }
    long long length = (long long)readULONG(buffer + 2) + 6;
    if (length > limit - buffer) {
        return -1;
    }
    return (int)length;
}

// A field or method is eight header bytes followed by its attributes; the last two header bytes
// count them. One attribute with length field 2 gives 8 + 8 = 16. Any attribute past limit makes
// the result -1.
int getMemberLength(const PROBE_BYTE* buffer, const PROBE_BYTE* limit) {
    if (buffer > limit || limit - buffer < 8) {
        return -1;
    }
    int attributes_count = readUSHORT(buffer + 6);
    const PROBE_BYTE* p = buffer + 8;
    for (int i = 0; i < attributes_count; i++) {
        int length = getAttributeLength(p, limit);
        if (length < 0) {
            return -1;
        }
        p += length;
    }
    return (int)(p - buffer);
}

char* dotToSlash(char* buffer) {
    if (buffer != NULL) {
        for (char* p = buffer; *p != '\0'; p++) {
            if (*p == '.') {
                *p = '/';
            }
        }
    }
    return buffer;
}

char* slashToDot(char* buffer) {
    if (buffer != NULL) {
        for (char* p = buffer; *p != '\0'; p++) {
            if (*p == '/') {
                *p = '.';
            }
        }
    }
    return buffer;
}

// Writes at the cursor and advances it. The caller must leave room for every byte, since no bound
// is checked here.
void appendBYTE(PROBE_BYTE** buffer, PROBE_BYTE data) {
    *(*buffer)++ = data;
}

void appendUSHORT(PROBE_BYTE** buffer, PROBE_USHORT data) {
    appendBYTE(buffer, (PROBE_BYTE)(data >> 8));
    appendBYTE(buffer, (PROBE_BYTE)data);
}

void appendULONG(PROBE_BYTE** buffer, PROBE_ULONG data) {
    appendUSHORT(buffer, (PROBE_USHORT)(data >> 16));
    appendUSHORT(buffer, (PROBE_USHORT)data);
}

void appendBuffer(PROBE_BYTE** buffer, const PROBE_BYTE* srcBuffer, int len) {
    if (len > 0) {
        memcpy(*buffer, srcBuffer, (size_t)len);
        *buffer += len;
    }
}

// Maps a descriptor's first character to the letter used to choose opcodes and slot sizes: objects
// and arrays become A, byte, char, short and boolean become I, and J becomes L. In the result, L
// therefore means long, not an object.
char getOperandType(const char* descriptor) {
    switch (*descriptor) {
        case 'L':
        case '[':
            return 'A';
        case 'B':
        case 'C':
        case 'S':
        case 'Z':
            return 'I';
        case 'J':
            return 'L';
        default:
            return *descriptor;
    }
}

// Returns one letter per parameter followed by the return type's letter, in a malloc'd string the
// caller frees. For "(I[JLjava/lang/String;)V" it gives "IAAV"; the array of long is A because its
// first character is '['. n bytes hold at most n-3 parameters plus the return letter and the NUL.
char* parseDescriptor(const char* descriptor, PROBE_USHORT descriptor_len) {
    // The descriptor comes from configuration text: every step is bounded by
    // its length, and a malformed one is refused.
    const char* end = descriptor + descriptor_len;
    const char* p = descriptor;
    if (descriptor_len < 3 || *p != '(') {
        logError("Malformed method descriptor '%.*s'!", (int)descriptor_len, descriptor);
        return NULL;
    }
    char* operandTypes = (char*)malloc(descriptor_len);
    if (operandTypes == NULL) {
        logError("malloc failed!");
        return NULL;
    }
    int n = 0;
    p++;
    while (p < end && *p != ')') {
        operandTypes[n++] = getOperandType(p);
        while (p < end && *p == '[') {
            p++;
        }
        if (p < end && *p == 'L') {
            while (p < end && *p != ';') {
                p++;
            }
        }
        if (p >= end) {
            break;
        }
        p++;
    }
    // A ')' and a return type must follow.
    if (p + 1 >= end || *p != ')') {
        logError("Malformed method descriptor '%.*s'!", (int)descriptor_len, descriptor);
        free(operandTypes);
        return NULL;
    }
    operandTypes[n++] = getOperandType(p + 1);
    operandTypes[n] = '\0';
    return operandTypes;
}

PROBE_USHORT getOperandTypeSize(char operandType) {
    return (operandType == 'D' || operandType == 'L') ? 2 : 1;
}

// Load and store opcodes by operand type; 0 for a type that has none.
static PROBE_BYTE loadOpcode(char operandType) {
    switch (operandType) {
        case 'A': return 0x19;
        case 'D': return 0x18;
        case 'F': return 0x17;
        case 'I': return 0x15;
        case 'L': return 0x16;
        default: return 0;
    }
}

static PROBE_BYTE storeOpcode(char operandType) {
    switch (operandType) {
        case 'A': return 0x3A;
        case 'D': return 0x39;
        case 'F': return 0x38;
        case 'I': return 0x36;
        case 'L': return 0x37;
        default: return 0;
    }
}

// opcode + u1 slot, or wide + opcode + u2 slot above 255. Nothing is written
// for an operand type without an opcode.
static void emitLocalVariableInstruction(PROBE_BYTE** code, PROBE_BYTE opcode, PROBE_USHORT localVariableIndex) {
    if (opcode == 0) {
        return;
    }
    // Index 300 gives C4, the opcode, 01 2C, which is four bytes. Index 5 gives the opcode and 05.
    if (localVariableIndex > 255) {
        appendBYTE(code, 0xC4);
        appendBYTE(code, opcode);
        appendUSHORT(code, localVariableIndex);
    } else {
        appendBYTE(code, opcode);
        appendBYTE(code, (PROBE_BYTE)localVariableIndex);
    }
}

void xload(PROBE_BYTE** code, char operandType, PROBE_USHORT localVariableIndex) {
    emitLocalVariableInstruction(code, loadOpcode(operandType), localVariableIndex);
}

void aload(PROBE_BYTE** code, PROBE_USHORT localVariableIndex) {
    xload(code, 'A', localVariableIndex);
}

void iload(PROBE_BYTE** code, PROBE_USHORT localVariableIndex) {
    xload(code, 'I', localVariableIndex);
}

void xstore(PROBE_BYTE** code, char operandType, PROBE_USHORT localVariableIndex) {
    emitLocalVariableInstruction(code, storeOpcode(operandType), localVariableIndex);
}

void astore(PROBE_BYTE** code, PROBE_USHORT localVariableIndex) {
    xstore(code, 'A', localVariableIndex);
}

void istore(PROBE_BYTE** code, PROBE_USHORT localVariableIndex) {
    xstore(code, 'I', localVariableIndex);
}

void areturn(PROBE_BYTE** code) {
    appendBYTE(code, 0xB0);
}

void athrow(PROBE_BYTE** code) {
    appendBYTE(code, 0xBF);
}

void arraylength(PROBE_BYTE** code) {
    appendBYTE(code, 0xBE);
}

void iconst_0(PROBE_BYTE** code) {
    appendBYTE(code, 0x03);
}

// Each invoke is three bytes: the opcode and the two-byte constant pool index of the method
// reference.
void invokestatic(PROBE_BYTE** code, PROBE_USHORT methodRefIndex) {
    appendBYTE(code, 0xB8);
    appendUSHORT(code, methodRefIndex);
}

void invokespecial(PROBE_BYTE** code, PROBE_USHORT methodRefIndex) {
    appendBYTE(code, 0xB7);
    appendUSHORT(code, methodRefIndex);
}

void invokevirtual(PROBE_BYTE** code, PROBE_USHORT methodRefIndex) {
    appendBYTE(code, 0xB6);
    appendUSHORT(code, methodRefIndex);
}

// The JVM reads the two bytes as a signed offset from this ifnull opcode, so jumping just past
// these three bytes takes 3.
void ifnull(PROBE_BYTE** code, PROBE_USHORT jumpLength) {
    appendBYTE(code, 0xC6);
    appendUSHORT(code, jumpLength);
}
