// A new user's first runs on today's JVMs, in real java processes: the
// shortest configuration is silent, interfaces reach a transformer as under
// -javaagent, the usual first mistakes are said in one line that names the
// fix, and statistics sum the run up at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "JavaProcess.h"
#include "TestSupport.h"

namespace {

const std::string QUIB_JAR_LINE = std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n";
const std::string TRANSFORMERS = "-Dcom.orx.bramel.quib.injector.transformers=";
// What modern.Main prints, run plain.
const std::string MODERN_OUTPUT = "lambda Point[x=3, y=4] shape ORIGINAL ran\n";

// modern.Main under the host; before comes before the main class.
JavaRun runModern(const std::string& config, const std::string& before = "", const std::string& args = "",
                  const std::string& java = JDK17_JAVA) {
    return runJava(config, before + " -cp " + QUIB_TEST_MODERN + " modern.Main " + args, QUIB_JVMTI_LIBRARY, java);
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

class FirstRunPerJdk : public PerJdk {};

INSTANTIATE_TEST_SUITE_P(Jdk, FirstRunPerJdk, testing::Values("17", "25"));

// The configuration holds the hook class path alone: lambdas, string
// concatenation and records are read, and quib says nothing, with
// define-class instrumentation (early delivery) and without it.
TEST_P(FirstRunPerJdk, ShortestConfigurationIsSilent) {
    for (const char* more : {"", "com.orx.bramel.quib.jvmpi.instrumentDefineClass=false\n"}) {
        JavaRun run = runModern(QUIB_JAR_LINE + more, "", "", java);
        EXPECT_EQ(0, run.status) << more << run.err;
        EXPECT_EQ(MODERN_OUTPUT, run.out) << more;
        EXPECT_EQ("", run.err) << more;
    }
}

// A file that turns modern class files off still gets what it asks for: such
// classes are reported as corrupt and left alone, and the key is named once.
TEST(FirstRun, ModernClassFilesSetFalseReportsAsBefore) {
    JavaRun run = runModern(QUIB_JAR_LINE + "com.orx.bramel.quib.jvmpi.modernClassFiles=false\n");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(MODERN_OUTPUT, run.out);
    EXPECT_TRUE(contains(run.err, "QUIB: Error: Class file seems to be corrupt!\n")) << run.err;
    EXPECT_EQ(1, countLines(run.err, "com.orx.bramel.quib.jvmpi.modernClassFiles=true")) << run.err;
}

// The same transformer offered the same classes, interfaces with code among
// them, under quib and under the JDK's own -javaagent.
TEST(FirstRun, InterfacesReachTheTransformerAsUnderJavaagent) {
    std::string config = QUIB_JAR_LINE + "com.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_TEST_HOOKS + "\n" +
                         "com.orx.bramel.quib.jvmpi.exclude=\ncom.orx.bramel.quib.jvmpi.include=modern.\n";
    JavaRun quib = runModern(config, TRANSFORMERS + "testhooks.ConstantTransformer", "offered");
    JavaRun agent = runCommand(std::string("timeout 240 ") + JDK17_JAVA + " -javaagent:" + QUIB_TEST_AGENT_JAR +
                               "=testhooks.ConstantTransformer -cp " + QUIB_TEST_MODERN + ":" + QUIB_TEST_HOOKS +
                               " modern.Main offered");
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_EQ(0, agent.status) << agent.err;
    EXPECT_TRUE(contains(agent.out, "offered modern/Shape\n")) << agent.out;
    EXPECT_TRUE(contains(agent.out, "shape REPLACED")) << agent.out;
    EXPECT_EQ(agent.out, quib.out);
    EXPECT_EQ("", quib.err);
}

// Mistakes of a first hour with quib: the program runs as always, and one
// line says what to do instead of a stack trace or a message far from the
// cause. An invalid escape voids the whole file; the hook class path is
// then missing as well, which follows from it and costs no line of its own.
TEST(FirstRun, FirstMistakesAreSaidInOneLineThatNamesTheFix) {
    struct {
        const char* name;
        std::string config;
        std::string before;
        std::string line;  // part of the first line
        std::string fix;   // part of the first line too
        int lines;
    } cases[] = {
        {"class path without file:", std::string("com.orx.bramel.quib.jvmpi.classpath=") + QUIB_JAR + "\n", "",
         std::string("classpath value '") + QUIB_JAR + "' is not a URL", "classpath=file:/path/to/x.jar", 1},
        {"hook class path without quib.jar",
         std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_TEST_HOOKS + "\n",
         TRANSFORMERS + "testhooks.ConstantTransformer", "were not found on the hook class path",
         "add quib.jar with the line com.orx.bramel.quib.jvmpi.classpath=file:/path/to/quib.jar", 1},
        {"text after a value", QUIB_JAR_LINE + "com.orx.bramel.quib.jvmpi.include=modern. other.\n", "",
         "The value of com.orx.bramel.quib.jvmpi.include ends at its first blank", "ignored: 'other.'", 1},
        {"line end in an invalid escape", QUIB_JAR_LINE + "# from C:\\u12\nmore\n", "",
         "Invalid Unicode escape sequence: \\u12\\nm", "a backslash before u is written \\u005C", 1},
    };
    for (const auto& c : cases) {
        JavaRun run = runModern(c.config, c.before);
        EXPECT_EQ(0, run.status) << c.name << run.err;
        EXPECT_EQ(MODERN_OUTPUT, run.out) << c.name;
        EXPECT_EQ(c.lines, (int)std::count(run.err.begin(), run.err.end(), '\n')) << c.name << "\n" << run.err;
        EXPECT_EQ(c.lines, countLines(run.err, "QUIB: Error: ")) << c.name << "\n" << run.err;
        EXPECT_TRUE(contains(firstLine(run.err), c.line)) << c.name << "\n" << run.err;
        EXPECT_TRUE(contains(firstLine(run.err), c.fix)) << c.name << "\n" << run.err;
        EXPECT_FALSE(contains(run.err, "Exception")) << c.name << "\n" << run.err;
    }
}

// With statistics on, one summary at the JVM's exit: the classes that the
// test knows it loaded, changed and had refused, and per transformer what it
// changed and how often it threw.
TEST(FirstRun, StatisticsSumUpTheRun) {
    std::string config = QUIB_JAR_LINE + "com.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_TEST_HOOKS + "\n" +
                         "com.orx.bramel.quib.jvmpi.exclude=\n"
                         "com.orx.bramel.quib.jvmpi.include=qapp.\n"
                         "com.orx.bramel.quib.jvmpi.include=other.\n"
                         "com.orx.bramel.quib.jvmpi.statistics=true\n";
    JavaRun run = runJava(config, TRANSFORMERS + "testhooks.PickyTransformer qapp.Main basic");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "greeting REPLACED\nother ORIGINAL\n")) << run.out;
    EXPECT_EQ(3, countLines(run.err, "QUIB: Summary: ")) << run.err;
    EXPECT_TRUE(contains(run.err, " classes seen: 3 included, 3 offered to the hook, 1 changed by it, 1 of its answers "
                                  "refused, 0 left alone as corrupt.\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, " ms in the engine's native steps, ")) << run.err;
    EXPECT_TRUE(contains(run.err, "QUIB: Summary: transformer testhooks.PickyTransformer changed 2 classes in "))
        << run.err;
    EXPECT_TRUE(contains(run.err, " ms and threw 1 time.\n")) << run.err;
    // The summary comes last, after the program's own lines and the refusal.
    EXPECT_LT(run.err.find("was refused"), run.err.find("QUIB: Summary: "));
}
