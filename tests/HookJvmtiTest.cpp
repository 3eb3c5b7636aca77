// The default hook in real java processes: its creation never deadlocks,
// broken answers leave the application its classes, the platform's classes
// are visible to transformers, programs started from a module are told what
// to add, and modern class files name their key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "JavaProcess.h"
#include "TestSupport.h"

static const std::string TRANSFORMERS = "-Dcom.orx.bramel.quib.injector.transformers=";

static std::string hookConfig(const std::string& include, const std::string& more = "") {
    return std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
           "com.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_TEST_HOOKS + "\n" +
           "com.orx.bramel.quib.jvmpi.exclude=\n"
           "com.orx.bramel.quib.jvmpi.modernClassFiles=true\n"
           "com.orx.bramel.quib.jvmpi.include=" + include + "\n" + more;
}

// A transformer whose constructor loads an application class that another
// thread is loading at the same time: the hook and its transformers are
// created before the application runs, so this ends, every time.
TEST(HookStart, TransformerCreationNeverDeadlocks) {
    for (int run = 0; run < 3; run++) {
        for (const char* defineClass : {"true", "false"}) {
            JavaRun r = runJava(hookConfig("race.", std::string("com.orx.bramel.quib.jvmpi.instrumentDefineClass=") +
                                                        defineClass + "\n"),
                                TRANSFORMERS + "testhooks.RaceTransformer racer.Main");
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ("race end\n", r.out) << r.err;
            EXPECT_FALSE(contains(r.err, "QUIB: Error")) << r.err;
        }
    }
}

// Garbage, a class cut short, a class of another name: the application runs
// to its end with its own class, and one line says what was wrong.
TEST(HookAnswers, BrokenAnswersLeaveTheClass) {
    const struct {
        const char* mode;
        const char* reason;
    } cases[] = {{"garbage", "it is not a class file"},
                 {"cut", "its constant pool cannot be read"},
                 {"other", "it does not define that class"}};
    for (const auto& c : cases) {
        JavaRun r = runJava(hookConfig("qapp."),
                            std::string("-Dbroken.mode=") + c.mode + " " + TRANSFORMERS +
                                "testhooks.BrokenTransformer qapp.Main basic");
        EXPECT_EQ(0, r.status) << c.mode << r.err;
        EXPECT_TRUE(contains(r.out, "greeting ORIGINAL\n")) << c.mode << r.out;
        EXPECT_TRUE(contains(r.out, "end\n")) << c.mode << r.out;
        EXPECT_EQ(std::string("QUIB: Error: The hook's answer for class qapp.Greeting was refused: ") + c.reason +
                      "; the class is left as it was!\n",
                  r.err)
            << c.mode;
    }
}

// With the default delegation ("boot"), a transformer sees the platform's
// modules (java.sql here); one that cannot be created is reported with its
// cause, not the reflective wrapper.
TEST(HookStart, PlatformClassesAreVisibleAndCausesReported) {
    JavaRun r = runJava(hookConfig("qapp."),
                        TRANSFORMERS + "testhooks.PlatformTransformer,testhooks.FailingTransformer qapp.Main basic");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contains(r.out, "platform qapp/Greeting 0\n")) << r.out << r.err;
    EXPECT_FALSE(contains(r.err, "PlatformTransformer cannot be created")) << r.err;
    EXPECT_TRUE(contains(r.err, "quib: transformer testhooks.FailingTransformer cannot be created: "
                                "java.lang.IllegalStateException: not today\n"))
        << r.err;
    EXPECT_EQ(1, countLines(r.err, "cannot be created")) << r.err;
}

// A program started from its module lacks java.instrument: one line names the
// option, every class passes unchanged and silently; with the option, the
// transformer runs.
TEST(HookStart, ProgramStartedFromAModule) {
    std::string module = std::string("-p ") + QUIB_TEST_MODAPP + " -m modapp/app.Main";
    JavaRun plain = runJava(hookConfig("app."), TRANSFORMERS + "testhooks.ConstantTransformer " + module);
    EXPECT_EQ(0, plain.status) << plain.err;
    EXPECT_EQ("module app ORIGINAL\n", plain.out);
    EXPECT_EQ(1, countLines(plain.err, "--add-modules java.instrument")) << plain.err;
    EXPECT_EQ(1, std::count(plain.err.begin(), plain.err.end(), '\n')) << plain.err;

    JavaRun added = runJava(hookConfig("app."), "--add-modules java.instrument " + TRANSFORMERS +
                                                    "testhooks.ConstantTransformer " + module);
    EXPECT_EQ(0, added.status) << added.err;
    EXPECT_EQ("module app REPLACED\n", added.out) << added.err;
    EXPECT_EQ("", added.err);
}

// The native file log, driven from the hook class loader while the JVM runs.
static JavaRun nativeLog(const std::string& mode, const std::string& path, const std::string& prefix = "") {
    return runJava(hookConfig("qapp."), "-Dnativelog.mode=" + mode + " '-Dnativelog.path=" + path + "' " +
                                            TRANSFORMERS + "testhooks.NativeLogTransformer qapp.Main basic",
                   QUIB_JVMTI_LIBRARY, JDK17_JAVA, prefix);
}

// Writers on 4 threads while another opens and closes the file: the JVM ends
// on its own, and every line, in the file or on standard error, is whole.
TEST(NativeLog, OpenCloseAndWriteRace) {
    std::string path = makeTempDir() + "native.log";
    JavaRun r = nativeLog("race", path);
    EXPECT_EQ(0, r.status) << r.err.substr(0, 2000);
    EXPECT_TRUE(contains(r.out, "race done\n")) << r.out;
    std::string text = readFile(path) + r.err;
    int lines = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        ASSERT_NE(std::string::npos, end) << "an unfinished line";
        std::string line = text.substr(start, end - start);
        int id = -1, i = -1;
        char rest = 0;
        EXPECT_EQ(2, sscanf(line.c_str(), "entry %d %d%c", &id, &i, &rest)) << line;
        lines++;
        start = end + 1;
    }
    EXPECT_EQ(4 * 5000, lines);
}

// Each open closes the handle it replaces: 1,000 opens leave one descriptor.
TEST(NativeLog, OpenClosesThePreviousHandle) {
    std::string path = makeTempDir() + "native.log";
    JavaRun r = nativeLog("descriptors", path);
    EXPECT_EQ(0, r.status) << r.err;
    int descriptors = 0;
    ASSERT_EQ(1, sscanf(r.out.c_str(), "descriptors %d", &descriptors)) << r.out;
    EXPECT_LT(descriptors, 100);
    EXPECT_EQ("last\n", readFile(path));
}

// A path with characters beyond ISO-8859-1 reaches the file system intact.
TEST(NativeLog, AnyPathTheJvmCanName) {
    std::string dir = makeTempDir();
    std::string path = dir + "journal-\xC3\xBC\xC3\xB1\xC3\xAF-\xE6\x97\xA5\xE6\x9C\xAC.log";
    JavaRun r = nativeLog("path", path, "LC_ALL=C.UTF-8 ");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contains(r.out, "path true\n")) << r.out << r.err;
    EXPECT_EQ("through any path\n", readFile(path));
}
