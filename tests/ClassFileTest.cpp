// The constant-pool reader and the member/attribute lengths, on class files
// that javac produced and on hand-made bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ClassFile.h"
#include "Config.h"
#include "FailingAlloc.h"
#include "TestSupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Skips the eight bytes the class file format puts before the pool count (magic, minor and major
// version) and passes what follows as the length, so the vector must hold at least those eight
// bytes.
static ConstantPool* parseClass(std::vector<uint8_t>& bytes) {
    return parseConstantPool(bytes.data() + 8, (int32_t)bytes.size() - 8);
}

// Steps over the whole class after the pool; returns the position after the
// class attributes, or null when a record does not fit.
static const PROBE_BYTE* walkClass(const ConstantPool* pool, const PROBE_BYTE* limit) {
    // pool->end points just past the last entry. The six bytes skipped are the access flags and
    // the this-class and super-class indexes, so p lands on the interfaces count.
    const PROBE_BYTE* p = pool->end + 6;
    // Each interface is a two-byte index, so a count of 3 moves p 2 + 6 = 8 bytes.
    p += 2 + 2 * readUSHORT(p);  // interfaces
    // Pass 0 walks the fields and pass 1 the methods. Both use the one layout that getMemberLength
    // measures.
    for (int kind = 0; kind < 2; kind++) {
        int count = readUSHORT(p);
        p += 2;
        for (int i = 0; i < count; i++) {
            int length = getMemberLength(p, limit);
            // A negative length means the member does not fit before limit, so the walk stops
            // instead of stepping past it.
            if (length < 0) return NULL;
            p += length;
        }
    }
    int attributes = readUSHORT(p);
    p += 2;
    for (int i = 0; i < attributes; i++) {
        int length = getAttributeLength(p, limit);
        if (length < 0) return NULL;
        p += length;
    }
    return p;
}

TEST(ConstantPool, ReadsAJavacClassToItsLastByte) {
    std::vector<uint8_t> bytes = readTestClass("fixtures/PoolShapes.class");
    ConstantPool* pool = parseClass(bytes);
    ASSERT_NE(nullptr, pool);
    // The count is the u2 right after the header, and entry data starts just after it, at offset
    // 10.
    EXPECT_EQ(readUSHORT(bytes.data() + 8), pool->count);
    EXPECT_EQ(bytes.data() + 10, pool->start);

    int longs = 0;
    // Slot 0 is never used. A null slot is the empty second half of an eight-byte constant.
    for (int i = 1; i < pool->count; i++) {
        if (pool->entries[i] == NULL) continue;
        int tag = pool->entries[i][0];
        // The accepted tags here are 1 and 3 through 12. Tag 2 has no meaning in the format.
        EXPECT_TRUE(tag == 1 || (tag >= 3 && tag <= 12)) << i;
        // A Long or Double fills two slots. The second slot stays null, and the next entry, when
        // there is one, starts 9 bytes on (the tag plus eight data bytes).
        if (tag == CONSTANT_Long || tag == CONSTANT_Double) {
            longs++;
            ASSERT_LT(i + 1, pool->count);
            EXPECT_EQ(nullptr, pool->entries[i + 1]);
            if (i + 2 < pool->count) {
                EXPECT_EQ(pool->entries[i] + 9, pool->entries[i + 2]);
            }
            // Steps over the empty second slot so that it is not read as an entry.
            i++;
        }
    }
    // Makes sure the fixture really exercises the two-slot case.
    EXPECT_GE(longs, 3);

    PROBE_BYTE* name;
    PROBE_USHORT length;
    // pool->end + 2 is the this-class index. Its Class entry must give the fixture's own name,
    // with slashes.
    ASSERT_EQ(TRUE, getClassEntryName(pool, readUSHORT(pool->end + 2), &name, &length));
    EXPECT_EQ("fixtures/PoolShapes", std::string((char*)name, length));
    // Walking the fields, methods and attributes must end exactly on the last byte, so the pool's
    // end pointer and both length functions agree with javac's layout.
    EXPECT_EQ(bytes.data() + bytes.size(), walkClass(pool, bytes.data() + bytes.size()));
    freeConstantPool(pool);
}

TEST(ConstantPool, EveryTruncationFailsCleanly) {
    std::vector<uint8_t> whole = readTestClass("fixtures/PoolShapes.class");
    ConstantPool* pool = parseClass(whole);
    ASSERT_NE(nullptr, pool);
    // The offset where the pool ends bounds the cuts, so every prefix shorter than the whole pool
    // is tried.
    size_t poolEnd = (size_t)(pool->end - whole.data());
    freeConstantPool(pool);
    CaptureStderr();
    // Cut 8 leaves only the header, without even the count. Each longer cut ends inside the count
    // or inside some entry.
    for (size_t cut = 8; cut < poolEnd; cut++) {
        // A copy of exactly `cut` bytes, so that any read past them is a
        // heap overflow that valgrind and the sanitizers see.
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + (long)cut);
        EXPECT_EQ(nullptr, parseConstantPool(bytes.data() + 8, (int32_t)cut - 8)) << cut;
    }
    GetCapturedStderr();
}

TEST(ConstantPool, HandMadeShapes) {
    // count 1: no entries.
    std::vector<uint8_t> empty = makeClass(49, 1, Bytes(), 0, 0);
    ConstantPool* pool = parseClass(empty);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(1, pool->count);
    EXPECT_EQ(pool->start, pool->end);
    freeConstantPool(pool);

    // Utf8 of length 0 and 65535, a Long, then an Integer.
    Bytes entries;
    // With count 6 the indexes run from 1 to 5, and the Long takes both 3 and 4.
    entries.utf8("").utf8(std::string(65535, 'x')).u1(5).u4(1).u4(2).u1(3).u4(7);
    std::vector<uint8_t> shapes = makeClass(49, 6, entries, 0, 0);
    pool = parseClass(shapes);
    ASSERT_NE(nullptr, pool);
    // A Utf8 entry is its tag, a two-byte length and the bytes: 3 for the empty string, and 3 +
    // 65535 = 65538 for the longest string a u2 can describe.
    EXPECT_EQ(pool->entries[1] + 3, pool->entries[2]);
    EXPECT_EQ(pool->entries[2] + 65538, pool->entries[3]);
    EXPECT_EQ(nullptr, pool->entries[4]);
    EXPECT_EQ(pool->entries[3] + 9, pool->entries[5]);
    EXPECT_EQ(pool->entries[5] + 5, pool->end);
    freeConstantPool(pool);
}

TEST(ConstantPool, InvalidTagsAreReported) {
    for (int tag : {0, 2, 13, 15, 16, 18, 20, 255}) {
        Bytes entries;
        // The bad tag sits at index 2, followed by eight zero bytes, so the data is long enough
        // for any entry size.
        entries.utf8("a").u1(tag).u4(0).u4(0);
        std::vector<uint8_t> bytes = makeClass(49, 3, entries, 0, 0);
        CaptureStderr();
        EXPECT_EQ(nullptr, parseClass(bytes)) << tag;
        std::string err = GetCapturedStderr();
        char expected[160];
        // The message must begin the captured text and name the tag in uppercase hex at index 2.
        // The data bytes it quotes after that are not checked.
        snprintf(expected, sizeof expected, "QUIB: Error: Unknown constant pool tag (0x%X) at constant pool index 2 (data = 0x",
                 tag);
        EXPECT_EQ(0u, err.find(expected)) << err;
    }
}

TEST(ConstantPool, EightByteConstantInTheLastSlotFails) {
    // Tags 5 and 6 at index 2 of a count-3 pool would need slot 3 for their second half, and that
    // slot is past the count. The parse must fail with a message even though the bytes are
    // present.
    for (int tag : {5, 6}) {
        Bytes entries;
        entries.utf8("a").u1(tag).u4(0).u4(0);
        std::vector<uint8_t> bytes = makeClass(49, 3, entries, 0, 0);
        CaptureStderr();
        EXPECT_EQ(nullptr, parseClass(bytes)) << tag;
        EXPECT_NE("", GetCapturedStderr());
    }
}

TEST(ConstantPool, ModernTagsOnlyWhenConfigured) {
    // MethodHandle, MethodType, Dynamic, InvokeDynamic, Module, Package.
    Bytes entries;
    // Each tag is followed by the fields its kind takes: a kind byte and an index, a single index,
    // or two indexes. There are seven entries, hence count 8.
    entries.utf8("a").u1(15).u1(6).u2(1).u1(16).u2(1).u1(17).u2(0).u2(1).u1(18).u2(0).u2(1).u1(19).u2(1).u1(20).u2(1);
    std::vector<uint8_t> bytes = makeClass(55, 8, entries, 0, 0);
    std::vector<uint8_t> lambdas = readTestClass("fixtures/Lambdas.class");
    CaptureStderr();
    EXPECT_EQ(nullptr, parseClass(bytes));
    // The javac fixture is rejected too while the setting is off. Only the hand-made pool's first
    // bad tag, at index 2, is checked in the text.
    EXPECT_EQ(nullptr, parseClass(lambdas));
    std::string err = GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Unknown constant pool tag (0xF) at constant pool index 2")) << err;

    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.modernClassFiles=true\n"));
    ConstantPool* pool = parseClass(bytes);
    ASSERT_NE(nullptr, pool);
    // Each size is the tag plus its fields: 1+1+2, 1+2, 1+2+2 twice, then 1+2 twice. The last
    // entry is measured against pool->end.
    const int sizes[] = {4, 3, 5, 5, 3, 3};
    for (int i = 0; i < 6; i++) EXPECT_EQ(pool->entries[2 + i] + sizes[i], i < 5 ? pool->entries[3 + i] : pool->end);
    freeConstantPool(pool);
    pool = parseClass(lambdas);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(lambdas.data() + lambdas.size(), walkClass(pool, lambdas.data() + lambdas.size()));
    freeConstantPool(pool);
}

TEST(ConstantPool, LookupsCheckIndexAndTag) {
    Bytes entries;
    // Index 1 is a Utf8, 2 a Class naming 1, 3 and 4 a Long, 5 a String naming 1, and 6 a Class
    // naming index 9, which is past the pool.
    entries.utf8("Name").classRef(1).u1(5).u4(0).u4(0).u1(8).u2(1).classRef(9);
    std::vector<uint8_t> bytes = makeClass(49, 7, entries, 0, 2);
    ConstantPool* pool = parseClass(bytes);
    ASSERT_NE(nullptr, pool);
    PROBE_BYTE* name;
    PROBE_USHORT length;
    EXPECT_EQ(TRUE, getClassEntryName(pool, 2, &name, &length));
    EXPECT_EQ(4, length);
    const struct {
        int index;
        const char* why;
    } bad[] = {{0, "slot 0"}, {7, "count"}, {1000, "past count"}, {1, "Utf8, not Class"},
               {4, "second slot of a Long"}, {5, "String entry"}, {6, "Class naming a bad index"}};
    // Each lookup must return FALSE. The index must lie in 1..count-1 and hold a real Class entry,
    // and that entry's name index must hold a Utf8 entry.
    for (auto& b : bad) EXPECT_EQ(FALSE, getClassEntryName(pool, (PROBE_USHORT)b.index, &name, &length)) << b.why;
    // getUtf8Entry checks the tag as well, so the Class at index 2 is refused.
    EXPECT_EQ(FALSE, getUtf8Entry(pool, 2, &name, &length));
    freeConstantPool(pool);
}

TEST(ConstantPool, AllocationFailuresReturnNull) {
    REQUIRE_ALLOCATION_FAILURES();
    std::vector<uint8_t> bytes = readTestClass("fixtures/PoolShapes.class");
    // Failing either the first or the second allocation must give null and exactly one malloc
    // message, with nothing else on stderr.
    for (int skip : {0, 1}) {
        CaptureStderr();
        failAllocationAfter(skip);
        ConstantPool* pool = parseClass(bytes);
        stopFailingAllocations();
        EXPECT_EQ(nullptr, pool);
        EXPECT_EQ("QUIB: Error: malloc failed!\n", GetCapturedStderr());
    }
}

TEST(MemberLengths, MeasureAndStopAtTheBound) {
    Bytes attribute;
    attribute.u2(1).u4(0);
    // An attribute is a two-byte name index and a four-byte length, followed by that many bytes.
    // With length 0 it takes 6 bytes, so a bound of 5 is one byte short.
    EXPECT_EQ(6, getAttributeLength(attribute.data.data(), attribute.data.data() + 6));
    EXPECT_EQ(-1, getAttributeLength(attribute.data.data(), attribute.data.data() + 5));

    Bytes method;
    // Access flags, name, descriptor and attribute count make 8 bytes, and one attribute (name 3,
    // length 30) adds 6 + 30, so the total is 44.
    method.u2(0).u2(1).u2(2).u2(1).u2(3).u4(30).raw(std::string(30, '\0'));
    const PROBE_BYTE* start = method.data.data();
    EXPECT_EQ(44, getMemberLength(start, start + 44));
    EXPECT_EQ(-1, getMemberLength(start, start + 43));
    // A bound of 7 cuts off the eight-byte member header itself.
    EXPECT_EQ(-1, getMemberLength(start, start + 7));

    Bytes huge;
    huge.u2(1).u4(0xFFFFFFFF);
    // A length of 0xFFFFFFFF must be refused against the bound rather than turned into a small or
    // negative step.
    EXPECT_EQ(-1, getAttributeLength(huge.data.data(), huge.data.data() + 6));
    Bytes bare;
    bare.u2(0).u2(1).u2(2).u2(0);
    EXPECT_EQ(8, getMemberLength(bare.data.data(), bare.data.data() + 8));
}

TEST(ClassNames, ConvertInPlace) {
    char name[] = "java.lang.String$Inner";
    // Both functions convert in place and return their argument. '$' is left unchanged.
    EXPECT_EQ(name, dotToSlash(name));
    EXPECT_STREQ("java/lang/String$Inner", name);
    EXPECT_EQ(name, slashToDot(name));
    EXPECT_STREQ("java.lang.String$Inner", name);
    char empty[] = "";
    EXPECT_STREQ("", dotToSlash(empty));
    EXPECT_EQ(nullptr, dotToSlash(NULL));
    EXPECT_EQ(nullptr, slashToDot(NULL));
}
