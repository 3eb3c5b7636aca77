// quibProcessClass in a real JVM: class-file checks, hostile bytes, the
// filter decision, interfaces, traces, timing messages and the counters.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Config.h"
#include "InstrumentJNI.h"
#include "TestJvm.h"
#include "TestSupport.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The record after the pipeline ran, together with what it wrote to stdout and stderr.
struct Outcome {
    ClassData record;
    std::string out;
    std::string err;
};

// Runs one class through the pipeline on an exact-size heap copy of bytes, so
// that a read past them is a heap overflow for valgrind and the sanitizers.
static const int32_t WHOLE = INT32_MIN;

// A length other than WHOLE lets a case declare a length that differs from the buffer, such as the
// -5 case. WHOLE is a length that no case uses.
static Outcome process(const std::vector<uint8_t>& bytes, int32_t length = WHOLE) {
    JNIEnv* env = testJvm();
    // One byte is allocated for empty input so that malloc never gets a size of zero and copy is a
    // real pointer for the identity check below.
    PROBE_BYTE* copy = (PROBE_BYTE*)malloc(bytes.empty() ? 1 : bytes.size());
    memcpy(copy, bytes.data(), bytes.size());
    Outcome o;
    o.record.classData = copy;
    o.record.classDataLen = length != WHOLE ? length : (int32_t)bytes.size();
    CaptureStdout();
    CaptureStderr();
    // Every class here must come back as FALSE. The check below also requires the buffer pointer
    // to be unchanged, meaning no replacement bytes were substituted.
    EXPECT_EQ(FALSE, quibProcessClass(env, &o.record));
    o.err = GetCapturedStderr();
    o.out = GetCapturedStdout();
    EXPECT_EQ(copy, o.record.classData) << "the pipeline changed a class it should leave alone";
    free(copy);
    // The pointer is cleared after the copy is freed so that the returned record holds no stale
    // pointer.
    o.record.classData = NULL;
    return o;
}

TEST(Pipeline, MagicAndVersionChecks) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.logging.loggingEntryExit=true\n"));
    std::vector<uint8_t> notAClass = {0x00, 0x01, 0x02, 0x03, 0, 0, 0, 50};
    Outcome o = process(notAClass);
    // The first four bytes, printed as one hex number without leading zeros, are 00 01 02 03,
    // which gives 0x10203.
    EXPECT_EQ("QUIB: Error: Class file magic number does not match (0x10203)!\n", o.err);
    EXPECT_EQ("", o.out);

    o = process(makeNamedClass("a/Old", 0x21, 44));
    EXPECT_EQ("QUIB: Error: Class file version is not supported (44.0)!\n", o.err);
    EXPECT_EQ("", o.out);

    // Majors 45, 50 and 0xFFFF all pass, while 44 fails: there is a lower bound only. The trace
    // prints the name with dots in place of slashes.
    for (unsigned major : {45u, 50u, 0xFFFFu}) {
        o = process(makeNamedClass("java/x/Fine", 0x21, major));
        EXPECT_EQ("", o.err) << major;
        EXPECT_EQ("-->  java.x.Fine\n<--  java.x.Fine\n", o.out) << major;
    }
    // The two rejected classes count as well (1 + 1 + 3 = 5). The exact figure shows that the
    // counter starts from zero at this test's initialization.
    EXPECT_EQ(5, classCount.load());
    EXPECT_GE(totalTime, 0);
}

// Hostile shapes: each is corrupt, left as delivered, dumped as BadClass.class.
TEST(Pipeline, HostileBytesCountAsCorrupt) {
    std::string dir = makeTempDir();
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.dumpClasses=true\n"
                                   "com.orx.bramel.quib.jvmpi.statistics=true\n"
                                   "com.orx.bramel.quib.jvmpi.logging.loggingEntryExit=true\n"
                                   "com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n"
                                   "com.orx.bramel.quib.jvmpi.dumpPath=" + dir + "\n"));
    // The class file header is a 4-byte magic, then 2-byte minor and major versions, then a 2-byte
    // pool count. Cutting at 9 bytes ends inside that count; the later cuts take good's bytes
    // further in.
    std::vector<uint8_t> good = makeNamedClass("a/B");
    Bytes longPool;
    // A Long (tag 5) takes two pool slots: 1 is the name, 2 and 3 are the Long, and 4 is the Class
    // entry. this_class 3 therefore points at the Long's unusable second slot.
    longPool.utf8("a/B").u1(5).u4(0).u4(0).classRef(1);
    Bytes wrongTag;
    // The entries are 1 name, 2 Class, and 3 String (tag 8) pointing at 1, so this_class 3 names a
    // String.
    wrongTag.utf8("a/B").classRef(1).u1(8).u2(1);
    Bytes nameNotUtf8;
    // Class entry 2 points at entry 3, which is an Integer (tag 3) rather than a name.
    nameNotUtf8.utf8("a/B").classRef(3).u1(3).u4(0);
    Bytes badTag;
    badTag.utf8("a/B").u1(19).u2(1);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t length;
    } cases[] = {
        {"empty", {}, 0},
        {"negative length", good, -5},
        {"one byte", {0xCA}, 1},
        {"three bytes", {0xCA, 0xFE, 0xBA}, 3},
        {"magic only", {0xCA, 0xFE, 0xBA, 0xBE}, 4},
        {"cut in the version", {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0}, 7},
        {"cut before the pool count", std::vector<uint8_t>(good.begin(), good.begin() + 9), 9},
        {"cut inside the pool", std::vector<uint8_t>(good.begin(), good.begin() + 14), 14},
        {"cut in access_flags", std::vector<uint8_t>(good.begin(), good.begin() + 20), 20},
        {"cut in this_class", std::vector<uint8_t>(good.begin(), good.begin() + 22), 22},
        {"this_class 0", makeClass(49, 3, Bytes().utf8("a/B").classRef(1), 0x21, 0), WHOLE},
        {"this_class is count", makeClass(49, 3, Bytes().utf8("a/B").classRef(1), 0x21, 3), WHOLE},
        {"this_class past count", makeClass(49, 3, Bytes().utf8("a/B").classRef(1), 0x21, 0xFFFF), WHOLE},
        {"this_class on a Long's second slot", makeClass(49, 5, longPool, 0x21, 3), WHOLE},
        {"this_class names a String", makeClass(49, 4, wrongTag, 0x21, 3), WHOLE},
        {"Class entry names an Integer", makeClass(49, 4, nameNotUtf8, 0x21, 2), WHOLE},
        {"tag 19", makeClass(49, 3, badTag, 0x21, 2), WHOLE},
        // Names that are not modified UTF-8 never reach JNI.
        {"NUL in the name", makeNamedClass(std::string("H\0ZZZ", 5)), WHOLE},
        {"4-byte UTF-8 in the name", makeNamedClass("a/\xF0\x9F\x98\x80"), WHOLE},
        {"name cut in a sequence", makeNamedClass("a/\xE2\x82"), WHOLE},
        {"stray continuation byte", makeNamedClass("a/\x80"), WHOLE},
    };
    // Every case must give the corrupt-class error, no timing line, no trace and a BadClass.class
    // dump. The dump is deleted after each case so the next check sees only its own file.
    for (auto& c : cases) {
        Outcome o = process(c.bytes, c.length);
        EXPECT_NE(std::string::npos, o.err.find("QUIB: Error: Class file seems to be corrupt!\n")) << c.what;
        EXPECT_EQ(std::string::npos, o.err.find("injector time")) << c.what;
        EXPECT_EQ("", o.out) << c.what;
        EXPECT_TRUE(fileExists(dir + "BadClass.class")) << c.what;
        unlink((dir + "BadClass.class").c_str());
    }
    // Every case is counted, including the empty and negative-length ones.
    EXPECT_EQ((int)(sizeof cases / sizeof cases[0]), classCount.load());
}

// Modified UTF-8 as JNI takes it: NUL as C0 80, 2- and 3-byte forms.
TEST(Pipeline, ValidNamesPass) {
    // No file is named, so the defaults hold.
    ASSERT_EQ(TRUE, quibInitialize(NULL));
    // C0 80 is modified UTF-8's NUL, C3 A9 is a 2-byte form, and E2 82 AC is a 3-byte form.
    for (const char* name : {"a/B", "a/\xC0\x80x", "caf\xC3\xA9/\xE2\x82\xAC"}) {
        Outcome o = process(makeNamedClass(name));
        EXPECT_EQ(std::string::npos, o.err.find("corrupt")) << name << o.err;
    }
}

// Configuration text of "key=value" lines (separated by newlines), each key
// with the engine's key prefix.
static std::string keyLines(const std::string& lines) {
    std::string text;
    size_t start = 0;
    // start may equal the size so that the last piece after a newline is still emitted. The empty
    // check keeps "" from producing a lone prefix line. For example, "exclude=\ninclude=java"
    // becomes two prefixed lines.
    while (!lines.empty() && start <= lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        text += "com.orx.bramel.quib.jvmpi." + lines.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return text;
}

// The longest matching prefix decides, and among equal lengths the later line wins. The standard
// include is empty and matches everything. An "exclude=" line is likewise a zero-length prefix
// that comes later, so it wins over the empty include for names that no longer include matches
// (org/other/App). Standard excludes stay in force: "java." is longer than "java".
TEST(Pipeline, FilterDecision) {
    const struct {
        const char* lines;
        const char* name;
        PROBE_BOOL included;
    } cases[] = {
        {"", "com/acme/App", TRUE},                            // the empty standard include
        {"", "java/lang/String", FALSE},                       // standard exclude
        {"", "jdk/internal/loader/URLClassPath$3", FALSE},     // the platform since Java 9
        {"", "com/bramel/wrekage/X", FALSE},                  // exclude without a dot
        {"include=java.lang.", "java/lang/String", TRUE},      // longer prefix wins
        {"include=java.", "java/lang/String", TRUE},           // equal length: the later wins
        {"exclude=\ninclude=com.acme", "com/acme/App", TRUE},  // empty exclude, then include
        {"exclude=\ninclude=com.acme", "org/other/App", FALSE},
        {"exclude=\ninclude=java", "java/lang/String", FALSE},  // a standard exclude is longer
        {"exclude=com.acme.App.Inner", "com/acme/App", TRUE},   // filter longer than the name
        {"exclude=com.acme", "com/acmex/Foo", FALSE},           // no regard to package boundaries
        {"include=com.acme\nexclude=com.acme", "com/acme/A", FALSE},
        {"exclude=com.acme\ninclude=com.acme", "com/acme/A", TRUE},
    };
    for (auto& c : cases) {
        EXPECT_TRUE(passesInChild([&]() {
            initializeWith(keyLines(c.lines));
            // The name is given in slash form with an explicit length, so it needs no terminator.
            return isClassIncluded((const PROBE_BYTE*)c.name, (int)strlen(c.name)) == c.included;
        })) << c.lines << " / " << c.name;
    }
}

// The agents' own filters: every class but quib's own by default, whatever
// the named transformers' filters say; narrowed by their own keys, with the
// same rule.
TEST(Pipeline, AgentFilterDecision) {
    // By default every class is open to agents except the engine's own package. In the last row an
    // agentInclude of that same prefix wins, because it comes later among equal lengths.
    struct Case {
        const char* lines;
        const char* name;
        PROBE_BOOL forAgents;
    } cases[] = {
        {"", "java/lang/ClassLoader", TRUE},
        {"", "jdk/internal/loader/BuiltinClassLoader", TRUE},
        {"", "com/orx/bramel/quib/injector/TransformerChain", FALSE},
        {"exclude=\ninclude=com.acme.", "java/lang/String", TRUE},  // the named transformers' keys
        {"agentExclude=java.", "java/lang/String", FALSE},
        {"agentExclude=\nagentInclude=com.acme.", "com/acme/A", TRUE},
        {"agentExclude=\nagentInclude=com.acme.", "java/lang/String", FALSE},
        {"agentExclude=java.\nagentInclude=java.lang.ClassLoader", "java/lang/ClassLoader", TRUE},
        {"agentInclude=com.orx.bramel.quib.", "com/orx/bramel/quib/X", TRUE},  // later among equals
    };
    for (auto& c : cases) {
        EXPECT_TRUE(passesInChild([&]() {
            initializeWith(keyLines(c.lines));
            return isClassIncludedForAgents((const PROBE_BYTE*)c.name, (int)strlen(c.name)) == c.forAgents;
        })) << c.lines << " / " << c.name;
    }
}

TEST(Pipeline, InterfacesReachTheHookOnlyWhenConfigured) {
    for (PROBE_BOOL includeInterfaces : {FALSE, TRUE}) {
        EXPECT_TRUE(passesInChild([&]() {
            initializeWith(includeInterfaces ? "com.orx.bramel.quib.jvmpi.includeInterfaces=true\n" : "");
            process(makeNamedClass("com/acme/Marker", 0x0601));  // public abstract interface
            // The count is taken after the interface alone. The plain class must then add exactly
            // one, so the difference isolates the interface.
            int interfaces = injectClassCount.load();
            process(makeNamedClass("com/acme/Plain", 0x0021));
            return interfaces == (includeInterfaces ? 1 : 0) && injectClassCount == interfaces + 1;
        })) << (int)includeInterfaces;
    }
}

// Release frees only the buffer: classData keeps its now freed address and classDataLen stays at
// 3. The caller must not use the pointer afterward.
TEST(Pipeline, ReleaseFreesTheBufferOnly) {
    ClassData record;
    record.classDataLen = 3;
    record.classData = (PROBE_BYTE*)malloc(3);
    PROBE_BYTE* buffer = record.classData;
    quibReleaseClassData(&record);
    EXPECT_EQ(buffer, record.classData);
    EXPECT_EQ(3, record.classDataLen);
}

TEST(Pipeline, ShutdownLogsAndReleasesTheConfiguration) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n"));
    CaptureStderr();
    quibShutdown(testJvm());
    // Shutdown writes this warning only because loggingMessage is on; the test does not check the
    // configuration's release.
    EXPECT_EQ("QUIB: Warning: JVMPI_EVENT_JVM_SHUT_DOWN event received!\n", GetCapturedStderr());
}
