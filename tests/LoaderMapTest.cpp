// Define-class wrapper generation, loader class rewriting, the driver and the
// loader step of the pipeline, on class files that javac produced.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Config.h"
#include "FailingAlloc.h"
#include "InstrumentJNI.h"
#include "LoaderMap.h"
#include "TestSupport.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The rows use the classLoader format that the configuration parser reads: two dotted class names,
// the method name and descriptor, then five numbers. The wide-slot test below shows that the first
// number is the loader's slot and the second is the name's slot. Here the loader is in slot 0
// (this) and the name is in slot 1.
static const char* const LOADER_ROW =
    "loaders.TestLoader:loaders.TestLoader:defineClass0:(Ljava/lang/String;[BIILjava/security/ProtectionDomain;)"
    "Ljava/lang/Class;:0:1:2:3:4";
// The method is static, so the loader arrives as its first argument in slot 0, and the name is in
// slot 1.
static const char* const PROXY_ROW =
    "loaders.TestProxy:loaders.TestProxy:defineClass0:(Ljava/lang/ClassLoader;Ljava/lang/String;[BII)"
    "Ljava/lang/Class;:0:1:2:3:4";
// This row names defineDirect in TestLoader, which PublicMethodIsWarnedAboutAndRewritten shows is
// not private.
static const char* const PUBLIC_ROW =
    "loaders.TestLoader:loaders.TestLoader:defineDirect:(Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4";
// The row's own class is TestCaller, but the method belongs to TestLoader. TestCaller only refers
// to it through a Methodref, so the rewrite of TestCaller is refused.
static const char* const CALLER_ROW =
    "loaders.TestCaller:loaders.TestLoader:defineDirect:(Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4";
// SilentLoader does not declare this method, so NotFoundCases expects the rewrite to report it as
// not found.
static const char* const SILENT_ROW =
    "loaders.SilentLoader:loaders.SilentLoader:defineClass0:(Ljava/lang/String;[BIILjava/security/"
    "ProtectionDomain;)Ljava/lang/Class;:0:1:2:3:4";

// The configured row: the configuration's own parser builds it.
static const DefineClassMethod& row(const char* value) {
    // The row's value is appended to the configuration's key. It becomes the last entry of
    // classLoaderMethods, and the returned reference points into that global table.
    EXPECT_EQ(TRUE, initializeWith(std::string("com.orx.bramel.quib.jvmpi.classLoader=") + value + "\n"));
    return config.classLoaderMethods[config.classLoaderMethodCount - 1];
}

// The code bytes are copied so the whole method can be compared with one EXPECT_EQ, and so the
// comparison does not read the method after freeMethodData.
static std::vector<uint8_t> codeOf(const MethodData* m) {
    return std::vector<uint8_t>(m->code, m->code + m->code_length);
}

// ---------------------------------------------------------------------------
// The wrapper's bytes.

TEST(Wrapper, WorkedExamplePrivateInstanceMethod) {
    // The class flags 0x0021 mean public and super, and the method flags 0x0002 mean private. The
    // bytes below show how the four pool indices are used: 113 is the put Methodref, 114 the
    // remove Methodref, 115 the wrapped method, and 103 the catch type.
    MethodData* m = generateWrapperMethod(0x0021, 0x0002, &row(LOADER_ROW), 113, 114, 115, 103);
    ASSERT_NE(nullptr, m);
    // The bytes run as follows. At 0-6, aload 1 (the name), aload 0 (the loader) and invokestatic
    // #113 call put. At 7-18 the code reloads this and the five arguments, and at 19-21 it calls
    // invokespecial #115. At 22-31 it stores the result in slot 6, calls remove with the name,
    // then runs areturn. At 32-41 the handler does the same with the Throwable and ends with
    // athrow.
    EXPECT_EQ((std::vector<uint8_t>{0x19, 0x01, 0x19, 0x00, 0xB8, 0x00, 0x71,                          //
                                    0x19, 0x00, 0x19, 0x01, 0x19, 0x02, 0x15, 0x03, 0x15, 0x04,        //
                                    0x19, 0x05, 0xB7, 0x00, 0x73,                                      //
                                    0x3A, 0x06, 0x19, 0x01, 0xB8, 0x00, 0x72, 0x19, 0x06, 0xB0,        //
                                    0x3A, 0x06, 0x19, 0x01, 0xB8, 0x00, 0x72, 0x19, 0x06, 0xBF}),
              codeOf(m));
    // The length is 42 = 7 for the put prologue + 12 for the loads + 3 for the invoke + 10 for the
    // normal exit + 10 for the handler. Every load uses the two-byte indexed form, even for slots
    // 0 to 5.
    EXPECT_EQ(42u, m->code_length);
    // max_stack is 6: this plus the five one-slot arguments pushed for the invoke. max_locals is
    // 7: slots 0 to 5 hold this and the arguments, and slot 6 holds the result or the caught
    // exception.
    EXPECT_EQ(6, m->max_stack);
    EXPECT_EQ(7, m->max_locals);
    ASSERT_EQ(1, m->exception_table_length);
    // The protected range runs from 7 up to, but not including, 32. It covers the call and the
    // normal path's remove and areturn, so the handler begins right after them, and catch_type is
    // the last index passed in.
    EXPECT_EQ(7, m->exception_table[0].start_pc);
    EXPECT_EQ(32, m->exception_table[0].end_pc);
    EXPECT_EQ(32, m->exception_table[0].handler_pc);
    EXPECT_EQ(103, m->exception_table[0].catch_type);
    freeMethodData(m);
}

TEST(Wrapper, StaticProxyMethod) {
    // The method flags 0x000A mean private and static. With no this to push, the arguments start
    // at slot 0 and the wrapped method is called with invokestatic.
    MethodData* m = generateWrapperMethod(0x0021, 0x000A, &row(PROXY_ROW), 113, 114, 115, 103);
    ASSERT_NE(nullptr, m);
    // Compared with the instance case, one aload is gone and the call is an invokestatic, so the
    // result lands in slot 5, the normal path ends at 29 and the handler starts at 30.
    EXPECT_EQ((std::vector<uint8_t>{0x19, 0x01, 0x19, 0x00, 0xB8, 0x00, 0x71,                    //
                                    0x19, 0x00, 0x19, 0x01, 0x19, 0x02, 0x15, 0x03, 0x15, 0x04,  //
                                    0xB8, 0x00, 0x73,                                            //
                                    0x3A, 0x05, 0x19, 0x01, 0xB8, 0x00, 0x72, 0x19, 0x05, 0xB0,  //
                                    0x3A, 0x05, 0x19, 0x01, 0xB8, 0x00, 0x72, 0x19, 0x05, 0xBF}),
              codeOf(m));
    // The stack holds the five arguments at the invoke. The locals are slots 0 to 4 for the
    // arguments plus slot 5 for the result.
    EXPECT_EQ(5, m->max_stack);
    EXPECT_EQ(6, m->max_locals);
    EXPECT_EQ(7, m->exception_table[0].start_pc);
    EXPECT_EQ(30, m->exception_table[0].end_pc);
    EXPECT_EQ(30, m->exception_table[0].handler_pc);
    freeMethodData(m);
}

// The descriptor is (String, long), so an instance method uses slot 0 for this, slot 1 for the
// String, slots 2 and 3 for the long, and slot 4 for the result.
TEST(Wrapper, CallKindFollowsTheFlags) {
    const char* longRow = "a.L:a.L:define:(Ljava/lang/String;J)Ljava/lang/Class;:0:1:2:3:4";
    // invokevirtual (0xB6) is expected only when the method can be overridden. A final class (bit
    // 0x0010 in the class flags), a final method or a private method each give invokespecial
    // (0xB7).
    const struct {
        PROBE_USHORT classFlags;
        PROBE_USHORT methodFlags;
        uint8_t opcode;
    } cases[] = {
        {0x0021, 0x0001, 0xB6},  // public method of a non-final class: invokevirtual
        {0x0001, 0x0004, 0xB6},  // protected
        {0x0031, 0x0001, 0xB7},  // final class: invokespecial
        {0x0021, 0x0011, 0xB7},  // final method
        {0x0021, 0x0002, 0xB7},  // private method
    };
    for (auto& c : cases) {
        MethodData* m = generateWrapperMethod(c.classFlags, c.methodFlags, &row(longRow), 1, 2, 3, 4);
        ASSERT_NE(nullptr, m);
        // aload 0, aload 1, lload 2, invoke, then the result in slot 4.
        std::vector<uint8_t> code = codeOf(m);
        // The slice starts at 7, past the put prologue, and covers 11 bytes. 0x16 is lload, and
        // the invoke's index 3 is the third of the four pool indices passed in.
        EXPECT_EQ((std::vector<uint8_t>{0x19, 0x00, 0x19, 0x01, 0x16, 0x02, c.opcode, 0x00, 0x03, 0x3A, 0x04}),
                  std::vector<uint8_t>(code.begin() + 7, code.begin() + 18));
        // max_stack is 4: one slot for this, one for the String and two for the long. max_locals
        // is 5 because slot 4 holds the result.
        EXPECT_EQ(4, m->max_stack);
        EXPECT_EQ(5, m->max_locals);
        freeMethodData(m);
    }
}

TEST(Wrapper, SlotsAbove255UseTheWideForm) {
    // Static: 130 longs (slots 0 to 259), then the name (260) and the loader (261).
    std::string descriptor = "(" + std::string(130, 'J') + "Ljava/lang/String;Ljava/lang/ClassLoader;)Ljava/lang/Class;";
    // The first number, 261, is the loader's slot and the second, 260, is the name's slot. Both
    // lie past 255, so a plain one-byte index cannot reach them.
    MethodData* m = generateWrapperMethod(0x0021, 0x000A, &row(("a.W:a.W:d:" + descriptor + ":261:260:0:0:0").c_str()),
                                          1, 2, 3, 4);
    ASSERT_NE(nullptr, m);
    std::vector<uint8_t> code = codeOf(m);
    // 0xC4 is wide, which gives aload a two-byte index. The code loads slot 260 (0x0104), then
    // slot 261 (0x0105), then calls invokestatic #1, the put index.
    EXPECT_EQ((std::vector<uint8_t>{0xC4, 0x19, 0x01, 0x04, 0xC4, 0x19, 0x01, 0x05, 0xB8, 0x00, 0x01}),
              std::vector<uint8_t>(code.begin(), code.begin() + 11));
    // The longest wrapper fits the buffer sized up front (4 per argument + 46).
    EXPECT_LE(m->code_length, 4u * (132 + 1) + 46);
    // The stack needs 130 longs × 2 slots + 2 references = 262 slots. The locals add slot 262 for
    // the result or the exception, which makes 263.
    EXPECT_EQ(262, m->max_stack);
    EXPECT_EQ(263, m->max_locals);
    // The handler keeps the exception in slot 262: wide astore.
    EXPECT_EQ((std::vector<uint8_t>{0xC4, 0x3A, 0x01, 0x06}),
              std::vector<uint8_t>(code.end() - 16, code.end() - 12));
    freeMethodData(m);
}

TEST(Wrapper, UnusableMethodsAreRefused) {
    // Each value fails a different check. The result must be a Class reference, the name's slot
    // must hold a reference argument, the slot must lie within the arguments, and the descriptor
    // must parse; the last one lacks its ')'.
    for (const char* value : {"a.B:a.B:d:(Ljava/lang/String;)V:0:1:0:0:0",                       // void result
                              "a.B:a.B:d:(Ljava/lang/String;)I:0:1:0:0:0",                       // int result
                              "a.B:a.B:d:(Ljava/lang/String;J)Ljava/lang/Class;:0:2:0:0:0",      // name slot a long
                              "a.B:a.B:d:(Ljava/lang/String;)Ljava/lang/Class;:0:5:0:0:0",       // past the arguments
                              "a.B:a.B:d:(Ljava/lang/String;:0:1:0:0:0"}) {                      // malformed
        CaptureStderr();
        // Each refusal returns null and also prints a reason on stderr.
        EXPECT_EQ(nullptr, generateWrapperMethod(0x21, 0x02, &row(value), 1, 2, 3, 4)) << value;
        EXPECT_NE("", GetCapturedStderr()) << value;
    }
}

TEST(Wrapper, AllocationFailuresReleaseEverything) {
    REQUIRE_ALLOCATION_FAILURES();
    const DefineClassMethod& method = row(LOADER_ROW);
    // Each pass makes a different allocation fail, from the first one on. Each time the generator
    // must return null and print exactly one malloc message.
    for (int skip = 0; skip < 4; skip++) {
        CaptureStderr();
        failAllocationAfter(skip);
        MethodData* m = generateWrapperMethod(0x21, 0x02, &method, 1, 2, 3, 4);
        stopFailingAllocations();
        EXPECT_EQ(nullptr, m) << skip;
        EXPECT_EQ("QUIB: Error: malloc failed!\n", GetCapturedStderr());
    }
}

// ---------------------------------------------------------------------------
// The rewritten class.

struct Rewrite {
    // The pool's pointers refer into this buffer, as the other tests show by subtracting
    // input.data() from pool->end. So input must live as long as pool does, and a moved vector
    // keeps its buffer.
    std::vector<uint8_t> input;
    ConstantPool* pool;
    ClassData* result;
    std::string err;
};

static Rewrite rewrite(const char* rowValue, const char* classFile, std::vector<uint8_t> input = {}) {
    Rewrite r;
    const DefineClassMethod& method = row(rowValue);
    // An empty input means the class is read from classFile. Otherwise the given bytes are used
    // and classFile is ignored, which is why callers pass NULL.
    r.input = input.empty() ? readLoaderClass(classFile) : input;
    // The first 8 bytes of a class file are the magic number, the minor version and the major
    // version. The constant pool count starts after them.
    r.pool = parseConstantPool(r.input.data() + 8, (int32_t)r.input.size() - 8);
    EXPECT_NE(nullptr, r.pool);
    ClassData classData = {(int32_t)r.input.size(), r.input.data()};
    CaptureStderr();
    // Only the rewrite's stderr is kept in err. A pool that fails to parse leaves the result null
    // without calling the rewrite.
    r.result = r.pool != NULL ? instrumentDefineClass(&classData, &method, r.pool) : NULL;
    r.err = GetCapturedStderr();
    return r;
}

static std::string utf8At(const ConstantPool* pool, int index) {
    PROBE_BYTE* bytes;
    PROBE_USHORT length;
    // A non-Utf8 index gives a marker string, so a wrong index fails the comparison readably
    // instead of reading bad data.
    if (!getUtf8Entry(pool, (PROBE_USHORT)index, &bytes, &length)) return "<not Utf8>";
    return std::string((char*)bytes, length);
}

// The bytes are written to a temporary file and javap -v -p (verbose, private members included) is
// run on it. javap must exit with 0, which requires it to read the whole file.
static std::string javap(const ClassData* classData) {
    std::string path = makeTempDir() + "Rewritten.class";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(classData->classData, 1, (size_t)classData->classDataLen, f);
    fclose(f);
    std::string out = path + ".javap";
    std::string command = std::string(QUIB_JAVAP) + " -v -p " + path + " > " + out + " 2>&1";
    EXPECT_EQ(0, system(command.c_str())) << readFile(out);
    return readFile(out);
}

TEST(LoaderRewrite, WorkedExampleLayout) {
    Rewrite r = rewrite(LOADER_ROW, "loaders/TestLoader.class");
    ASSERT_NE(nullptr, r.result) << r.err;
    int n = r.pool->count;
    // This class grows by exactly 297 bytes. BytesAfterTheAttributesAreNotCopied and the driver
    // test check for the same growth.
    EXPECT_EQ((int32_t)r.input.size() + 297, r.result->classDataLen);
    ConstantPool* out = parseConstantPool(r.result->classData + 8, r.result->classDataLen - 8);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(n + 16, out->count);
    // The old pool bytes, then the 16 new entries.
    EXPECT_EQ(r.pool->end - r.pool->start, out->entries[n] - out->start);
    EXPECT_EQ("probe$defineClass0", utf8At(out, n));
    EXPECT_EQ("java/lang/Throwable", utf8At(out, n + 2));
    EXPECT_EQ("com/orx/bramel/quib/injector/ClassLoaderMap", utf8At(out, n + 4));
    EXPECT_EQ("put", utf8At(out, n + 5));
    EXPECT_EQ("(Ljava/lang/String;Ljava/lang/Object;)V", utf8At(out, n + 6));
    EXPECT_EQ("remove", utf8At(out, n + 7));
    EXPECT_EQ("(Ljava/lang/String;)V", utf8At(out, n + 8));
    // The tags are 1 for Utf8, 12 for NameAndType, 7 for Class and 10 for Methodref. In order, the
    // entries are the wrapper's name, its NameAndType, the Throwable name and Class, the map's
    // name, put and its descriptor, remove and its descriptor, the map Class, three NameAndTypes
    // and three Methodrefs.
    const uint8_t tags[16] = {1, 12, 1, 7, 1, 1, 1, 1, 1, 7, 12, 12, 12, 10, 10, 10};
    for (int i = 0; i < 16; i++) EXPECT_EQ(tags[i], out->entries[n + i][0]) << i;
    // Class entry n+3 names n+2, java/lang/Throwable. The stack map frame in the next test refers
    // to the same entry.
    EXPECT_EQ(n + 2, readUSHORT(out->entries[n + 3] + 1));
    // Methodref n+13 pairs the map Class n+9 with NameAndType n+10. Methodrefs n+14 and n+15 use
    // NameAndTypes n+11 and n+12.
    EXPECT_EQ(n + 9, readUSHORT(out->entries[n + 13] + 1));
    EXPECT_EQ(n + 10, readUSHORT(out->entries[n + 13] + 3));
    EXPECT_EQ(n + 11, readUSHORT(out->entries[n + 14] + 3));
    EXPECT_EQ(n + 12, readUSHORT(out->entries[n + 15] + 3));
    // The redirected Methodref: this class and the wrapper's name and type.
    PROBE_USHORT thisClass = readUSHORT(r.pool->end + 2);
    int redirected = 0;
    for (int i = 1; i < n; i++) {
        if (out->entries[i] == NULL || out->entries[i][0] != CONSTANT_Methodref) continue;
        // A Methodref is redirected when its NameAndType index is n+1, the wrapper's. Exactly one
        // old Methodref must be redirected, and its class must be this class.
        if (readUSHORT(out->entries[i] + 3) == n + 1) {
            EXPECT_EQ(thisClass, readUSHORT(out->entries[i] + 1));
            redirected++;
        }
    }
    EXPECT_EQ(1, redirected);
    // this_class keeps its index because the new entries are only appended.
    EXPECT_EQ(readUSHORT(r.pool->end + 2), readUSHORT(out->end + 2));
    freeConstantPool(out);

    std::string text = javap(r.result);
    // The rest of the checks look at javap's text from the wrapper's declaration onward: its
    // flags, its frame sizes matching the byte-level test, its exception table and its throws
    // clause.
    size_t wrapper = text.find("probe$defineClass0(java.lang.String, byte[], int, int, java.security.ProtectionDomain)");
    ASSERT_NE(std::string::npos, wrapper) << text;
    std::string tail = text.substr(wrapper);
    EXPECT_NE(std::string::npos, tail.find("flags: (0x0002) ACC_PRIVATE")) << tail;
    EXPECT_NE(std::string::npos, tail.find("stack=6, locals=7, args_size=6")) << tail;
    EXPECT_NE(std::string::npos, tail.find("7    32    32   Class java/lang/Throwable")) << tail;
    EXPECT_NE(std::string::npos, tail.find("throws java.lang.ClassFormatError")) << tail;
    // javap's comment on a Methodref shows that a call site in the class now resolves to the
    // wrapper.
    EXPECT_NE(std::string::npos, text.find("// loaders/TestLoader.probe$defineClass0:(Ljava/lang/String;[BIILjava/security/ProtectionDomain;)Ljava/lang/Class;")) << text;
    // The result record and its bytes are separate allocations, so the caller frees both.
    free(r.result->classData);
    free(r.result);
    freeConstantPool(r.pool);
}

// Where the class attributes begin in a class file (the end of its methods).
static size_t methodsEnd(const std::vector<uint8_t>& bytes) {
    // The pool is not checked for null, so this is only used on class files that the tests already
    // parse.
    ConstantPool* pool = parseConstantPool((PROBE_BYTE*)bytes.data() + 8, (int32_t)bytes.size() - 8);
    const PROBE_BYTE* limit = bytes.data() + bytes.size();
    // After the pool come access_flags, this_class and super_class, 6 bytes in all. Then comes
    // interfaces_count, followed by 2 bytes per interface.
    const PROBE_BYTE* p = pool->end + 6;
    p += 2 + 2 * readUSHORT(p);
    for (int kind = 0; kind < 2; kind++) {  // fields, then methods
        int count = readUSHORT(p);
        p += 2;
        // getMemberLength returns a field's or method's full length, attributes included, bounded
        // by limit.
        for (int i = 0; i < count; i++) p += getMemberLength(p, limit);
    }
    freeConstantPool(pool);
    // The returned offset is where the class's attributes_count begins.
    return (size_t)(p - bytes.data());
}

// A class of version 50 or later: the wrapper's Code attribute ends with a
// StackMapTable holding one frame at the handler (same locals, a Throwable
// on the stack), short where the offset allows and extended otherwise; the
// pool gains the attribute's name when it lacks it.
TEST(LoaderRewrite, StackMapFrameForTheHandler) {
    // The 20 extra int parameters each take a two-byte iload, which moves the handler from 30 to
    // 70. That is past 63, the largest offset a same_locals_1_stack_item frame (types 64 to 127)
    // can hold, so the extended frame 247 with a u2 offset is expected.
    const std::string wideRow =
        "loaders.WideLoader:loaders.WideLoader:defineWide:(Ljava/lang/String;[BII" + std::string(20, 'I') +
        ")Ljava/lang/Class;:0:1:2:3:4";
    const struct {
        std::string row;
        const char* classFile;
        std::vector<uint8_t> frame;  // frame type, and offset_delta when extended
    } cases[] = {
        {LOADER_ROW, "loaders/TestLoader.class", {64 + 32}},           // instance, handler at 32: short
        {PROXY_ROW, "loaders/TestProxy.class", {64 + 30}},             // static, handler at 30: short
        {wideRow, "loaders/WideLoader.class", {247, 0, 30 + 2 * 20}},  // handler at 70: extended
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> input = readLoaderClassAsCompiled(c.classFile);
        // The byte at offset 7 is the low byte of the major version, and the StackMapTable is
        // expected only from version 50 on.
        ASSERT_GE(input[7], 50) << c.classFile;
        Rewrite r = rewrite(c.row.c_str(), c.classFile, input);
        ASSERT_NE(nullptr, r.result) << c.classFile << r.err;
        int n = r.pool->count;
        ConstantPool* out = parseConstantPool(r.result->classData + 8, r.result->classDataLen - 8);
        ASSERT_NE(nullptr, out);
        // The attribute's name: the pool's own, or a new entry after the 16.
        int nameIndex = 0;
        // This searches the original pool for a StackMapTable Utf8. When there is none, the
        // rewrite appends one as entry n+16 and the count grows by 17.
        for (int i = 1; i < n; i++) {
            if (r.pool->entries[i] != NULL && utf8At(r.pool, i) == "StackMapTable") nameIndex = i;
        }
        int appended = nameIndex == 0 ? 1 : 0;
        if (appended) nameIndex = n + 16;
        EXPECT_EQ(n + 16 + appended, out->count) << c.classFile;
        EXPECT_EQ("StackMapTable", utf8At(out, nameIndex)) << c.classFile;
        freeConstantPool(out);

        // The wrapper is the last method: its Code attribute's attribute
        // count and StackMapTable come right before the class attributes.
        Bytes attribute;
        // The expected tail is built as follows: Code's attributes_count of 1, the name index, the
        // length (2 + frame + 3, so 6 for a short frame), number_of_entries of 1, the frame, then
        // verification tag 7 (Object) with Class n+3. The input's class attributes follow
        // unchanged.
        attribute.u2(1).u2((unsigned)nameIndex).u4((uint32_t)(2 + c.frame.size() + 3)).u2(1);
        attribute.append(c.frame).u1(7).u2((unsigned)(n + 3));
        std::vector<uint8_t> tail(input.begin() + (long)methodsEnd(input), input.end());
        std::vector<uint8_t> expected = attribute.data;
        expected.insert(expected.end(), tail.begin(), tail.end());
        std::vector<uint8_t> outBytes(r.result->classData, r.result->classData + r.result->classDataLen);
        ASSERT_GE(outBytes.size(), expected.size());
        EXPECT_EQ(expected, std::vector<uint8_t>(outBytes.end() - (long)expected.size(), outBytes.end()))
            << c.classFile;
        // The frame's size, the Utf8 entry's and the Code attribute's growth
        // are all in the computed length, which javap reads to the end.
        std::string text = javap(r.result);
        EXPECT_NE(std::string::npos, text.find("StackMapTable: number_of_entries = 1")) << text;
        EXPECT_NE(std::string::npos, text.find("stack = [ class java/lang/Throwable ]")) << text;
        free(r.result->classData);
        free(r.result);
        freeConstantPool(r.pool);
    }
}

TEST(LoaderRewrite, StaticMethodWithoutExceptionsEntries) {
    // TestProxy's pool holds neither "Exceptions" nor java/lang/ClassFormatError:
    // the wrapper then goes without its Exceptions attribute (10 bytes less).
    Rewrite r = rewrite(PROXY_ROW, "loaders/TestProxy.class");
    ASSERT_NE(nullptr, r.result) << r.err;
    // The 10 missing bytes are the Exceptions attribute: a u2 name, a u4 length, a u2 count and
    // one u2 class index.
    EXPECT_EQ((int32_t)r.input.size() + 235 + 12 + 40 + 8 - 10, r.result->classDataLen);
    std::string text = javap(r.result);
    size_t wrapper = text.find("probe$defineClass0(java.lang.ClassLoader, java.lang.String, byte[], int, int)");
    ASSERT_NE(std::string::npos, wrapper) << text;
    std::string tail = text.substr(wrapper);
    EXPECT_NE(std::string::npos, tail.find("flags: (0x000a) ACC_PRIVATE, ACC_STATIC")) << tail;
    EXPECT_NE(std::string::npos, tail.find("7    30    30   Class java/lang/Throwable")) << tail;
    EXPECT_EQ(std::string::npos, tail.find("throws")) << tail;
    free(r.result->classData);
    free(r.result);
    freeConstantPool(r.pool);
}

TEST(LoaderRewrite, PublicMethodIsWarnedAboutAndRewritten) {
    // Logging is turned on so the warning reaches stderr.
    initializeWith("com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n");
    Rewrite r = rewrite(PUBLIC_ROW, "loaders/TestLoader.class");
    ASSERT_NE(nullptr, r.result);
    // The warning is the whole of stderr, and the class is still rewritten.
    EXPECT_EQ(
        "QUIB: Warning: The defineClass method loaders/TestLoader.defineDirect (Ljava/lang/String;[BII)Ljava/lang/Class; "
        "is not private, any calls made to this method from another class will not be instrumented!\n",
        r.err);
    // The other Methodref entries of the class (defineClass0's among them) stay.
    ConstantPool* out = parseConstantPool(r.result->classData + 8, r.result->classDataLen - 8);
    ASSERT_NE(nullptr, out);
    for (int i = 1; i < r.pool->count; i++) {
        if (r.pool->entries[i] == NULL || r.pool->entries[i][0] != CONSTANT_Methodref) continue;
        // For each original Methodref exactly one must hold: either it now names the wrapper's
        // NameAndType n+1, or its tag and both indices are byte for byte the same.
        bool redirected = readUSHORT(out->entries[i] + 3) == r.pool->count + 1;
        bool same = memcmp(r.pool->entries[i], out->entries[i], 5) == 0;
        EXPECT_TRUE(redirected != same) << i;
    }
    freeConstantPool(out);
    std::string text = javap(r.result);
    // The disassembly must hold at least one invokevirtual.
    EXPECT_NE(std::string::npos, text.find("invokevirtual #")) << text;
    free(r.result->classData);
    free(r.result);
    freeConstantPool(r.pool);
}

TEST(LoaderRewrite, NotFoundCases) {
    initializeWith("com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n");
    const struct {
        const char* row;
        const char* classFile;
        const char* message;
    } cases[] = {
        {SILENT_ROW, "loaders/SilentLoader.class",
         "The defineClass method loaders/SilentLoader.defineClass0 (Ljava/lang/String;[BIILjava/security/"
         "ProtectionDomain;)Ljava/lang/Class; could not be found!"},
        {CALLER_ROW, "loaders/TestCaller.class",  // named by a Methodref, not declared: refused
         "The defineClass method loaders/TestLoader.defineDirect (Ljava/lang/String;[BII)Ljava/lang/Class; could not "
         "be found!"},
    };
    for (auto& c : cases) {
        Rewrite r = rewrite(c.row, c.classFile);
        // Each case returns no result and prints the not-found message naming the row's class,
        // method and descriptor.
        EXPECT_EQ(nullptr, r.result);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        freeConstantPool(r.pool);
    }
    // No Utf8 "Code" at all: an interface of abstract methods.
    std::vector<uint8_t> marker = readTestClass("fixtures/Marker.class");
    // Marker's pool has no Code Utf8, and this case is also reported as not found.
    Rewrite r = rewrite("fixtures.Marker:fixtures.Marker:mark:()Ljava/lang/Class;:0:0:0:0:0", NULL, marker);
    EXPECT_EQ(nullptr, r.result);
    EXPECT_NE(std::string::npos, r.err.find("could not be found!")) << r.err;
    freeConstantPool(r.pool);
}

TEST(LoaderRewrite, MalformedClassesAreRefusedAtEveryCut) {
    std::vector<uint8_t> whole = readLoaderClass("loaders/TestLoader.class");
    const DefineClassMethod& method = row(LOADER_ROW);
    ConstantPool* pool = parseConstantPool(whole.data() + 8, (int32_t)whole.size() - 8);
    size_t poolEnd = (size_t)(pool->end - whole.data());
    freeConstantPool(pool);
    int refused = 0;
    CaptureStderr();
    // The cut starts at the pool's end, so the pool always parses and only the members and
    // attributes are truncated. The whole class, cut == size, is left out.
    for (size_t cut = poolEnd; cut < whole.size(); cut++) {
        // An exact-size copy: any read past the cut is a heap overflow.
        PROBE_BYTE* bytes = (PROBE_BYTE*)malloc(cut);
        memcpy(bytes, whole.data(), cut);
        // The pool is parsed from the copy, so its pointers also stay within the cut.
        ConstantPool* cutPool = parseConstantPool(bytes + 8, (int32_t)cut - 8);
        ClassData classData = {(int32_t)cut, bytes};
        ClassData* result = instrumentDefineClass(&classData, &method, cutPool);
        EXPECT_EQ(nullptr, result) << cut;
        refused += result == NULL;
        freeConstantPool(cutPool);
        free(bytes);
    }
    std::string err = GetCapturedStderr();
    // The malformed error names the class and the method that was being rewritten.
    EXPECT_NE(std::string::npos, err.find("QUIB: Error: The class file of loaders/TestLoader is malformed; its "
                                          "defineClass method defineClass0"));
    // Every one of the cuts is refused, none of them by a crash.
    EXPECT_EQ((int)(whole.size() - poolEnd), refused);
}

TEST(LoaderRewrite, BytesAfterTheAttributesAreNotCopied) {
    std::vector<uint8_t> padded = readLoaderClass("loaders/TestLoader.class");
    size_t original = padded.size();
    // Seven trailing bytes are added after the class attributes.
    padded.insert(padded.end(), 7, 0xEE);
    Rewrite r = rewrite(LOADER_ROW, NULL, padded);
    ASSERT_NE(nullptr, r.result);
    // The output still grows by 297 over the unpadded size, so the trailing bytes are dropped.
    EXPECT_EQ((int32_t)original + 297, r.result->classDataLen);
    free(r.result->classData);
    free(r.result);
    freeConstantPool(r.pool);
}

TEST(LoaderRewrite, PoolTooLargeForTheNewEntries) {
    Bytes entries;
    // 65519 Integer entries (tag 3 plus a u4, 5 bytes each) give a constant_pool_count of 65520.
    // Adding the 16 new entries would need a count of 65536, one past the u2 limit of 65535.
    for (int i = 1; i < 65520; i++) entries.u1(3).u4((uint32_t)i);
    std::vector<uint8_t> big = makeClass(49, 65520, entries, 0x21, 1);
    Rewrite r = rewrite(LOADER_ROW, NULL, big);
    EXPECT_EQ(nullptr, r.result);
    EXPECT_NE(std::string::npos, r.err.find("is too large (65520 entries)")) << r.err;
    freeConstantPool(r.pool);
}

TEST(LoaderRewrite, EveryAllocationFailureLeavesTheClass) {
    REQUIRE_ALLOCATION_FAILURES();
    const DefineClassMethod& method = row(LOADER_ROW);
    std::vector<uint8_t> input = readLoaderClass("loaders/TestLoader.class");
    ConstantPool* pool = parseConstantPool(input.data() + 8, (int32_t)input.size() - 8);
    ClassData classData = {(int32_t)input.size(), input.data()};
    int failures = 0;
    // Each pass fails a later allocation. The loop ends at the first pass whose failure is never
    // reached, and then the rewrite must succeed and is freed.
    for (int skip = 0; skip < 50; skip++) {
        CaptureStderr();
        failAllocationAfter(skip);
        ClassData* result = instrumentDefineClass(&classData, &method, pool);
        stopFailingAllocations();
        std::string err = GetCapturedStderr();
        if (!allocationFailed()) {
            ASSERT_NE(nullptr, result);
            free(result->classData);
            free(result);
            break;
        }
        failures++;
        // Each failed allocation gives a null result and an alloc message.
        EXPECT_EQ(nullptr, result) << skip;
        EXPECT_NE(std::string::npos, err.find("alloc failed!")) << skip;
    }
    // At least four allocation points were exercised before the successful pass.
    EXPECT_GE(failures, 4);
    freeConstantPool(pool);
}

// ---------------------------------------------------------------------------
// The driver.

TEST(LoaderDriver, OnlyTheRowsClassIsRewritten) {
    initializeWith("com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n");
    // The row is copied here. The driver test below shows that instrumentLoader marks only its own
    // copy.
    DefineClassMethod method = row(LOADER_ROW);
    std::vector<uint8_t> input = readLoaderClass("loaders/TestLoader.class");
    ConstantPool* pool = parseConstantPool(input.data() + 8, (int32_t)input.size() - 8);
    ClassData orig = {(int32_t)input.size(), input.data()};
    // These names use slashes: a prefix, a longer name and a change of case. None of them matches,
    // so the call returns FALSE, prints nothing and leaves the record as it was.
    for (const char* name : {"loaders/TestLoade", "loaders/TestLoaderX", "loaders/TestLoadeR"}) {
        ClassData record = orig;
        CaptureStderr();
        EXPECT_EQ(FALSE, instrumentLoader(method, (const PROBE_BYTE*)name, (PROBE_USHORT)strlen(name), &record, pool,
                                          orig));
        EXPECT_EQ("", GetCapturedStderr()) << name;
        EXPECT_EQ(orig.classData, record.classData);
    }
    // Matching, but this row's method cannot be found: record unchanged.
    DefineClassMethod other = row(SILENT_ROW);
    other.fromClassName = method.fromClassName;
    other.fromClassNameLength = method.fromClassNameLength;
    ClassData record = orig;
    CaptureStderr();
    // 18 is strlen("loaders/TestLoader").
    EXPECT_EQ(FALSE, instrumentLoader(other, (const PROBE_BYTE*)"loaders/TestLoader", 18, &record, pool, orig));
    std::string err = GetCapturedStderr();
    // The "Instrumenting" warning comes first on stderr, before the not-found message.
    EXPECT_EQ(0u, err.find("QUIB: Warning: Instrumenting class loaders/TestLoader...\n")) << err;
    EXPECT_NE(std::string::npos, err.find("could not be found!")) << err;
    EXPECT_EQ(orig.classData, record.classData);
    EXPECT_EQ(orig.classDataLen, record.classDataLen);
    freeConstantPool(pool);
}

TEST(LoaderDriver, RewriteReplacesTheRecordAndDumpsOnce) {
    std::string dir = makeTempDir();
    // Dumping is turned on into a fresh directory.
    initializeWith("com.orx.bramel.quib.jvmpi.dumpClasses=true\ncom.orx.bramel.quib.jvmpi.dumpPath=" + dir + "\n");
    DefineClassMethod method = row(LOADER_ROW);
    std::vector<uint8_t> input = readLoaderClass("loaders/TestLoader.class");
    ClassData orig = {(int32_t)input.size(), input.data()};
    // The record holds an engine copy: the driver frees it, never the original.
    PROBE_BYTE* intermediate = (PROBE_BYTE*)malloc(input.size());
    memcpy(intermediate, input.data(), input.size());
    ClassData record = {(int32_t)input.size(), intermediate};
    // The pool is parsed from the record's own bytes, which are the copy, not orig.
    ConstantPool* pool = parseConstantPool(intermediate + 8, record.classDataLen - 8);
    // TRUE means the record now holds the rewritten bytes, and orig stays the untouched input.
    EXPECT_EQ(TRUE, instrumentLoader(method, (const PROBE_BYTE*)"loaders/TestLoader", 18, &record, pool, orig));
    EXPECT_EQ((int32_t)input.size() + 297, record.classDataLen);
    EXPECT_EQ(FALSE, method.instrumented);  // only the driver's copy was marked
    // The dump file uses the dotted class name plus .class in dumpPath, and holds exactly the new
    // record's bytes.
    std::string dumped = readFile(dir + "loaders.TestLoader.class");
    EXPECT_EQ(std::string((char*)record.classData, (size_t)record.classDataLen), dumped);
    freeConstantPool(pool);
    // Only the rewritten buffer is freed here, because per the comment above the driver already
    // freed intermediate.
    free(record.classData);
}

// ---------------------------------------------------------------------------
// The loader step of the pipeline (loader classes excluded from the hook).

static const std::string STAGE_CONFIG = std::string("com.orx.bramel.quib.jvmpi.exclude=loaders.\n") +
                                        "com.orx.bramel.quib.jvmpi.classLoader=" + LOADER_ROW + "\n" +
                                        "com.orx.bramel.quib.jvmpi.classLoader=" + SILENT_ROW + "\n" +
                                        "com.orx.bramel.quib.jvmpi.proxy=" + PROXY_ROW + "\n" +
                                        "com.orx.bramel.quib.jvmpi.proxy=" +
                                        "loaders.TestLoader:loaders.TestLoader:defineDirect:(Ljava/lang/String;[BII)"
                                        "Ljava/lang/Class;:0:1:2:3:4\n";

static ClassData processLoader(const std::vector<uint8_t>& bytes, PROBE_BYTE** delivered) {
    *delivered = (PROBE_BYTE*)malloc(bytes.size());
    memcpy(*delivered, bytes.data(), bytes.size());
    ClassData record = {(int32_t)bytes.size(), *delivered};
    CaptureStderr();
    // The stage runs with a null env, and its output is captured and dropped.
    quibProcessClass(NULL, &record);
    GetCapturedStderr();
    return record;
}

TEST(LoaderStage, OneClassLoaderAndOneProxyPerProcess) {
    ASSERT_EQ(TRUE, initializeWith(STAGE_CONFIG));
    PROBE_BYTE* delivered;
    // The loader class matches a class-loader row and a proxy row: only the
    // class-loader table rewrites it.
    ClassData loader = processLoader(readLoaderClass("loaders/TestLoader.class"), &delivered);
    // A different pointer means the class was rewritten.
    EXPECT_NE(delivered, loader.classData);
    EXPECT_EQ(TRUE, instrumentedClassLoader.load());
    // The proxy row for defineDirect also names TestLoader, but it is not applied.
    EXPECT_EQ(FALSE, instrumentedProxy.load());
    // quibReleaseClassData frees the rewritten bytes, and the delivered copy is still freed
    // separately.
    quibReleaseClassData(&loader);
    free(delivered);

    // The class-loader table is not offered again.
    ClassData silent = processLoader(readLoaderClass("loaders/SilentLoader.class"), &delivered);
    // SilentLoader matches the second classLoader row, yet comes back with the same pointer,
    // because instrumentedClassLoader is already set.
    EXPECT_EQ(delivered, silent.classData);
    free(delivered);

    // The proxy table is still open, so PROXY_ROW rewrites TestProxy and sets instrumentedProxy.
    ClassData proxy = processLoader(readLoaderClass("loaders/TestProxy.class"), &delivered);
    EXPECT_NE(delivered, proxy.classData);
    EXPECT_EQ(TRUE, instrumentedProxy.load());
    quibReleaseClassData(&proxy);
    free(delivered);
}

// Before the JVM is live the host hands the engine a null env: the native
// steps run (the rewrite, the flag, the filters), and nothing that needs Java
// does, even for classes that the filters include. No JVM exists here: a JNI
// call would crash.
TEST(LoaderStage, WithoutAnEnvOnlyNativeStepsRun) {
    // The classpath points to a location that does not exist.
    ASSERT_EQ(TRUE, initializeWith(std::string("com.orx.bramel.quib.jvmpi.classLoader=") + LOADER_ROW + "\n" +
                                   "com.orx.bramel.quib.jvmpi.classpath=file:/nowhere/\n"));
    PROBE_BYTE* delivered;
    // The Flag class comes back unchanged.
    ClassData flag = processLoader(readJavaClass("com/orx/bramel/quib/injector/ClassLoaderMap$Flag.class"), &delivered);
    EXPECT_EQ(delivered, flag.classData);
    free(delivered);
    ClassData loader = processLoader(readLoaderClass("loaders/TestLoader.class"), &delivered);
    EXPECT_NE(delivered, loader.classData);
    quibReleaseClassData(&loader);
    free(delivered);
    // One class is outside the "loaders." exclusion and the other is a JDK class. Neither is
    // touched, and nothing is printed.
    for (const char* name : {"com/acme/Included", "java/lang/Object"}) {
        std::vector<uint8_t> bytes = makeNamedClass(name);
        ClassData record = {(int32_t)bytes.size(), bytes.data()};
        CaptureStderr();
        quibProcessClass(NULL, &record);
        EXPECT_EQ("", GetCapturedStderr()) << name;
        EXPECT_EQ(bytes.data(), record.classData) << name;
    }
    // These counters come from InstrumentJNI.h. All three stay unset, so no Java-side step ran.
    EXPECT_EQ(FALSE, addWatchCalled.load());
    EXPECT_EQ(FALSE, nativesRegistered.load());
    EXPECT_EQ(0, injectClassCount.load());
}

// A loader class with the tags of Java 7 and later (java/lang/ClassLoader of
// today's JDKs) is rewritten while modernClassFiles is off, silently; without
// a row for it, it is reported as corrupt as before.
TEST(LoaderStage, ModernLoaderClassIsReadForTheRewrite) {
    const std::string row =
        "loaders.ModernLoader:loaders.ModernLoader:defineClass0:(Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4";
    std::vector<uint8_t> bytes = readLoaderClassAsCompiled("loaders/ModernLoader.class");
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.classLoader=" + row + "\n"));
    ClassData record = {(int32_t)bytes.size(), bytes.data()};
    CaptureStderr();
    quibProcessClass(NULL, &record);
    // The rewrite prints nothing even though the class uses the newer tags.
    EXPECT_EQ("", GetCapturedStderr());
    ASSERT_NE(bytes.data(), record.classData);
    EXPECT_EQ(TRUE, instrumentedClassLoader.load());
    quibReleaseClassData(&record);

    // The table is done: the same class now is a corrupt one.
    record = {(int32_t)bytes.size(), bytes.data()};
    CaptureStderr();
    quibProcessClass(NULL, &record);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(bytes.data(), record.classData);
    EXPECT_NE(std::string::npos, err.find("QUIB: Error: Unknown constant pool tag (0x")) << err;
    EXPECT_NE(std::string::npos, err.find("QUIB: Error: Class file seems to be corrupt!\n")) << err;
}

TEST(LoaderStage, NothingIsRewrittenWithoutDefineClassInstrumentation) {
    // With instrumentDefineClass=false, no loader row is applied, and the flag stays FALSE.
    ASSERT_EQ(TRUE, initializeWith(STAGE_CONFIG + "com.orx.bramel.quib.jvmpi.instrumentDefineClass=false\n"));
    PROBE_BYTE* delivered;
    ClassData loader = processLoader(readLoaderClass("loaders/TestLoader.class"), &delivered);
    EXPECT_EQ(delivered, loader.classData);
    EXPECT_EQ(FALSE, instrumentedClassLoader.load());
    free(delivered);
}

// Every allocation of the stage may fail, the re-parse after the rewrite
// among them: the class then comes back as delivered or rewritten, whole,
// never freed twice, and a failed re-parse puts the original back.
TEST(LoaderStage, EveryAllocationFailureIsSurvived) {
    REQUIRE_ALLOCATION_FAILURES();
    std::vector<uint8_t> input = readLoaderClass("loaders/TestLoader.class");
    int restored = 0;
    // Each skip runs in its own child, started from the parent's state. Global flags set by one
    // run therefore do not reach the next, and a crash shows up as a signal in the parent.
    for (int skip = 0; skip < 60; skip++) {
        pid_t pid = fork();
        if (pid == 0) {
            initializeWith(STAGE_CONFIG);
            PROBE_BYTE* delivered = (PROBE_BYTE*)malloc(input.size());
            memcpy(delivered, input.data(), input.size());
            ClassData record = {(int32_t)input.size(), delivered};
            CaptureStderr();
            failAllocationAfter(skip);
            quibProcessClass(NULL, &record);
            stopFailingAllocations();
            GetCapturedStderr();
            // Both checks also require the delivered buffer to keep the input's bytes.
            bool unchanged = record.classData == delivered && record.classDataLen == (int32_t)input.size() &&
                             memcmp(delivered, input.data(), input.size()) == 0;
            // Rewritten by the class-loader row, or (when that failed) by the
            // proxy row that names defineDirect.
            bool rewritten = record.classData != delivered && record.classDataLen > (int32_t)input.size() &&
                             memcmp(delivered, input.data(), input.size()) == 0;
            // If no allocation failure was reached, the class must be rewritten. Exit code 2 ends
            // the loop; otherwise exit code 1 fails the test.
            if (!allocationFailed()) _exit(rewritten ? 2 : 1);
            // 3: the rewrite happened, the re-parse failed and the original is back.
            _exit(unchanged ? (instrumentedClassLoader ? 3 : 0) : rewritten ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // WIFEXITED is false when the child ended by a signal, such as a crash or a double free.
        ASSERT_TRUE(WIFEXITED(status)) << "crashed when allocation " << skip << " failed";
        // Status 2 means that skip went past every allocation of the stage, so later skips would
        // change nothing.
        if (WEXITSTATUS(status) == 2) break;
        ASSERT_NE(1, WEXITSTATUS(status)) << skip;
        restored += WEXITSTATUS(status) == 3;
    }
    // At least one skip must have failed the re-parse after a rewrite and put the original back.
    EXPECT_GE(restored, 1);
}
