// The class-file toolkit: a bounded constant-pool index, member and attribute
// lengths, big-endian writers, descriptor parsing and bytecode emitters.
#ifndef QUIB_CLASSFILE_H
#define QUIB_CLASSFILE_H

#include "Variv.h"

// Constant-pool tags.
enum {
    CONSTANT_Utf8 = 1,
    CONSTANT_Integer = 3,
    CONSTANT_Float = 4,
    CONSTANT_Long = 5,
    CONSTANT_Double = 6,
    CONSTANT_Class = 7,
    CONSTANT_String = 8,
    CONSTANT_Fieldref = 9,
    CONSTANT_Methodref = 10,
    CONSTANT_InterfaceMethodref = 11,
    CONSTANT_NameAndType = 12
};

// Access flags used by the engine.
enum {
    ACC_PRIVATE = 0x0002,
    ACC_STATIC = 0x0008,
    ACC_FINAL = 0x0010,
    ACC_INTERFACE = 0x0200
};

// Entry length by tag, tag byte included; 0 for Utf8 (sized by its own
// length field) and for the tags that are not valid.
extern const int CONSTANT_POOL_SIZES[13];

// Index over one class file's constant pool; every pointer points into the
// caller's class bytes.
typedef struct ConstantPool {
    PROBE_USHORT count;    // constant_pool_count as read
    PROBE_BYTE** entries;  // entries[i] -> tag byte of entry i; null for the
                           // second slot of a Long/Double and for slot 0
    PROBE_BYTE* start;     // first byte of entry 1
    PROBE_BYTE* end;       // first byte after the pool (access_flags)
} ConstantPool;

// Parses the pool whose constant_pool_count is at data; length is the number
// of class bytes available from data on. Running past them fails the parse.
ConstantPool* parseConstantPool(PROBE_BYTE* data, int32_t length);
// The same parse, with the tags of Java 7 and later read or not as asked, and
// without a message when the pool cannot be read.
ConstantPool* parseConstantPoolQuietly(PROBE_BYTE* data, int32_t length, PROBE_BOOL modernTags);
void freeConstantPool(ConstantPool* constant_pool);

// The bytes and length of the Utf8 entry at index, or of the name of the
// Class entry at index. FALSE when the index or the tag is not what is asked.
PROBE_BOOL getUtf8Entry(const ConstantPool* constant_pool, PROBE_USHORT index, PROBE_BYTE** bytes,
                        PROBE_USHORT* length);
PROBE_BOOL getClassEntryName(const ConstantPool* constant_pool, PROBE_USHORT index, PROBE_BYTE** bytes,
                             PROBE_USHORT* length);

// Whether the bytes are valid modified UTF-8, the form JNI's string
// functions take: no NUL byte, no 4-byte forms, no cut or stray sequences.
PROBE_BOOL isModifiedUtf8(const PROBE_BYTE* bytes, int length);

// Total length of the attribute, or of the field/method record, at buffer;
// -1 when it does not fit before limit.
int getAttributeLength(const PROBE_BYTE* buffer, const PROBE_BYTE* limit);
int getMemberLength(const PROBE_BYTE* buffer, const PROBE_BYTE* limit);

// Big-endian reads.
static inline PROBE_USHORT readUSHORT(const PROBE_BYTE* p) {
    return (PROBE_USHORT)((p[0] << 8) | p[1]);
}
static inline PROBE_ULONG readULONG(const PROBE_BYTE* p) {
    return ((PROBE_ULONG)p[0] << 24) | ((PROBE_ULONG)p[1] << 16) | ((PROBE_ULONG)p[2] << 8) | p[3];
}

// In-place conversions between dotted and internal (slash) class names.
char* dotToSlash(char* buffer);
char* slashToDot(char* buffer);

// Writers: each writes at *buffer and advances it. The caller guarantees room.
void appendBYTE(PROBE_BYTE** buffer, PROBE_BYTE data);
void appendUSHORT(PROBE_BYTE** buffer, PROBE_USHORT data);
void appendULONG(PROBE_BYTE** buffer, PROBE_ULONG data);
void appendBuffer(PROBE_BYTE** buffer, const PROBE_BYTE* srcBuffer, int len);

// Descriptors reduced to operand types: A reference, I int-like, L long,
// F float, D double, V void.
char getOperandType(const char* descriptor);
char* parseDescriptor(const char* descriptor, PROBE_USHORT descriptor_len);
PROBE_USHORT getOperandTypeSize(char operandType);

// A method body as generated, mirroring a Code attribute.
typedef struct ExceptionTableEntry {
    PROBE_USHORT start_pc;
    PROBE_USHORT end_pc;
    PROBE_USHORT handler_pc;
    PROBE_USHORT catch_type;
} ExceptionTableEntry;

typedef struct MethodData {
    PROBE_USHORT max_stack;
    PROBE_USHORT max_locals;
    PROBE_ULONG code_length;
    PROBE_BYTE* code;
    PROBE_USHORT exception_table_length;
    ExceptionTableEntry* exception_table;
} MethodData;

// Instruction emitters. Loads and stores never use the one-byte short forms.
void xload(PROBE_BYTE** code, char operandType, PROBE_USHORT localVariableIndex);
void aload(PROBE_BYTE** code, PROBE_USHORT localVariableIndex);
void iload(PROBE_BYTE** code, PROBE_USHORT localVariableIndex);
void xstore(PROBE_BYTE** code, char operandType, PROBE_USHORT localVariableIndex);
void astore(PROBE_BYTE** code, PROBE_USHORT localVariableIndex);
void istore(PROBE_BYTE** code, PROBE_USHORT localVariableIndex);
void areturn(PROBE_BYTE** code);
void athrow(PROBE_BYTE** code);
void arraylength(PROBE_BYTE** code);
void iconst_0(PROBE_BYTE** code);
void invokestatic(PROBE_BYTE** code, PROBE_USHORT methodRefIndex);
void invokespecial(PROBE_BYTE** code, PROBE_USHORT methodRefIndex);
void invokevirtual(PROBE_BYTE** code, PROBE_USHORT methodRefIndex);
void ifnull(PROBE_BYTE** code, PROBE_USHORT jumpLength);

#endif
