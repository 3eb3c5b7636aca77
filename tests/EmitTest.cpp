// Big-endian writers, descriptor parsing and the instruction emitters' bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ClassFile.h"
#include "FailingAlloc.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Runs emit on a fresh buffer; the bytes it wrote (by the cursor's move).
static std::vector<uint8_t> emitted(const std::function<void(PROBE_BYTE**)>& emit) {
    // The 16-byte buffer is pre-filled with 0xEE, and only the bytes between its start and the
    // moved cursor are returned; an emitter that writes nothing therefore yields an empty vector.
    PROBE_BYTE buffer[16];
    memset(buffer, 0xEE, sizeof buffer);
    PROBE_BYTE* cursor = buffer;
    emit(&cursor);
    return std::vector<uint8_t>(buffer, cursor);
}

TEST(Emit, WritersAndInstructions) {
    using V = std::vector<uint8_t>;
    // Every multi-byte value is written big-endian: 300 is 0x012C, giving bytes 0x01 0x2C. A local
    // index above 255 switches to the wide form, 0xC4, then the opcode, then a two-byte index, so
    // "xload D 256" gives C4 18 01 00, while type 'V' emits nothing.
    const struct {
        const char* what;
        std::function<void(PROBE_BYTE**)> emit;
        V bytes;
    } cases[] = {
        {"appendBYTE", [](PROBE_BYTE** c) { appendBYTE(c, 0xAB); }, {0xAB}},
        {"appendUSHORT", [](PROBE_BYTE** c) { appendUSHORT(c, 0x1234); }, {0x12, 0x34}},
        {"appendULONG", [](PROBE_BYTE** c) { appendULONG(c, 0xCAFEBABE); }, {0xCA, 0xFE, 0xBA, 0xBE}},
        {"appendBuffer 0", [](PROBE_BYTE** c) { appendBuffer(c, (const PROBE_BYTE*)"xy", 0); }, {}},
        {"appendBuffer 2", [](PROBE_BYTE** c) { appendBuffer(c, (const PROBE_BYTE*)"xy", 2); }, {'x', 'y'}},
        {"aload 0", [](PROBE_BYTE** c) { aload(c, 0); }, {0x19, 0x00}},
        {"iload 4", [](PROBE_BYTE** c) { iload(c, 4); }, {0x15, 0x04}},
        {"astore 3", [](PROBE_BYTE** c) { astore(c, 3); }, {0x3A, 0x03}},
        {"istore 2", [](PROBE_BYTE** c) { istore(c, 2); }, {0x36, 0x02}},
        {"xload D 255", [](PROBE_BYTE** c) { xload(c, 'D', 255); }, {0x18, 0xFF}},
        {"xload D 256", [](PROBE_BYTE** c) { xload(c, 'D', 256); }, {0xC4, 0x18, 0x01, 0x00}},
        {"xload F 1", [](PROBE_BYTE** c) { xload(c, 'F', 1); }, {0x17, 0x01}},
        {"xload L 2", [](PROBE_BYTE** c) { xload(c, 'L', 2); }, {0x16, 0x02}},
        {"xload A 65535", [](PROBE_BYTE** c) { xload(c, 'A', 65535); }, {0xC4, 0x19, 0xFF, 0xFF}},
        {"xstore L 300", [](PROBE_BYTE** c) { xstore(c, 'L', 300); }, {0xC4, 0x37, 0x01, 0x2C}},
        {"xstore D 1", [](PROBE_BYTE** c) { xstore(c, 'D', 1); }, {0x39, 0x01}},
        {"xstore F 1", [](PROBE_BYTE** c) { xstore(c, 'F', 1); }, {0x38, 0x01}},
        {"xload V writes nothing", [](PROBE_BYTE** c) { xload(c, 'V', 300); }, {}},
        {"areturn", [](PROBE_BYTE** c) { areturn(c); }, {0xB0}},
        {"athrow", [](PROBE_BYTE** c) { athrow(c); }, {0xBF}},
        {"arraylength", [](PROBE_BYTE** c) { arraylength(c); }, {0xBE}},
        {"iconst_0", [](PROBE_BYTE** c) { iconst_0(c); }, {0x03}},
        {"invokestatic", [](PROBE_BYTE** c) { invokestatic(c, 0x0102); }, {0xB8, 0x01, 0x02}},
        {"invokespecial", [](PROBE_BYTE** c) { invokespecial(c, 300); }, {0xB7, 0x01, 0x2C}},
        {"invokevirtual", [](PROBE_BYTE** c) { invokevirtual(c, 7); }, {0xB6, 0x00, 0x07}},
        {"ifnull", [](PROBE_BYTE** c) { ifnull(c, 9); }, {0xC6, 0x00, 0x09}},
    };
    for (auto& c : cases) EXPECT_EQ(c.bytes, emitted(c.emit)) << c.what;
}

TEST(Descriptors, OperandTypes) {
    const struct {
        const char* descriptor;
        const char* types;
    } cases[] = {
        {"()V", "V"},
        {"(J[[Ljava/lang/Object;D)I", "LADI"},
        {"(ZBCS)[I", "IIIIA"},
        {"(Ljava/lang/String;[BII)Ljava/lang/Class;", "AAIIA"},
        {"(F[J[[D)Ljava/lang/Object;", "FAAA"},
    };
    for (auto& c : cases) {
        // parseDescriptor returns a malloc'd string with one letter per parameter followed by the
        // return type. Longs map to 'L', objects and arrays (of any depth) to 'A', and boolean,
        // byte, char and short to 'I', so "(J[[Ljava/lang/Object;D)I" gives "LADI". The caller
        // frees it.
        char* types = parseDescriptor(c.descriptor, (PROBE_USHORT)strlen(c.descriptor));
        ASSERT_NE(nullptr, types) << c.descriptor;
        EXPECT_STREQ(c.types, types) << c.descriptor;
        free(types);
    }
    // Longs and doubles take two slots; every other type letter, including 'V', counts as one.
    EXPECT_EQ(2, getOperandTypeSize('L'));
    EXPECT_EQ(2, getOperandTypeSize('D'));
    for (char t : {'A', 'I', 'F', 'V'}) EXPECT_EQ(1, getOperandTypeSize(t)) << t;
}

TEST(Descriptors, MalformedOnesAreRefusedWithinTheirLength) {
    for (const char* descriptor : {"", "(", "()", "V", "(Ljava/lang/String", "(I", "(II)", "([", "(L;"}) {
        // A copy of exactly the descriptor's bytes, without a NUL after them.
        size_t length = strlen(descriptor);
        // The copy has no NUL after it, so the parser must stay within the given length; malloc
        // gets at least one byte so that the empty descriptor still has a real pointer.
        char* exact = (char*)malloc(length > 0 ? length : 1);
        memcpy(exact, descriptor, length);
        CaptureStderr();
        // Each of these inputs is cut short or lacks a return type, and each must give NULL plus a
        // "Malformed method descriptor" message.
        char* types = parseDescriptor(exact, (PROBE_USHORT)length);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(nullptr, types) << descriptor;
        EXPECT_NE(std::string::npos, err.find("Malformed method descriptor")) << descriptor;
        free(types);
        free(exact);
    }
}

TEST(Descriptors, AllocationFailureIsReported) {
    REQUIRE_ALLOCATION_FAILURES();
    CaptureStderr();
    // With a failure budget of 0 the very first allocation fails, and allocations are restored
    // before the checks below run.
    failAllocationAfter(0);
    char* types = parseDescriptor("()V", 3);
    stopFailingAllocations();
    EXPECT_EQ(nullptr, types);
    EXPECT_EQ("QUIB: Error: malloc failed!\n", GetCapturedStderr());
}
