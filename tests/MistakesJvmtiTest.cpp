// A first hour's mistakes and defaults, in real java processes on JDK 17 and
// 25: a misspelt key costs one line that names the right one, a transformer
// that throws for every class costs a few folded lines however many classes
// load, and the README's agent example leaves class data sharing on.
#include <gtest/gtest.h>

#include <string>

#include "JavaProcess.h"
#include "TestSupport.h"

namespace {

const std::string TRANSFORMERS = "-Dcom.orx.bramel.quib.injector.transformers=";

std::string hookConfig(const std::string& more) {
    return std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
           "com.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_TEST_HOOKS + "\n" + more;
}

class Mistakes : public PerJdk {};

INSTANTIATE_TEST_SUITE_P(Jdk, Mistakes, testing::Values("17", "25"));

}  // namespace

// The misspelt agent key: the program runs, and one line says which key was
// meant (the agent line never took effect).
TEST_P(Mistakes, MisspeltKeyIsOneLineNamingTheKnownKey) {
    JavaRun run = runJava(hookConfig("com.orx.bramel.quib.jvmpi.javagent=/nonexistent/agent.jar\n"
                                     "com.orx.bramel.quib.jvmpi.exclude=\n"
                                     "com.orx.bramel.quib.jvmpi.include=qapp.\n"),
                          "qapp.Main basic", QUIB_JVMTI_LIBRARY, java);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "end\n")) << run.out;
    EXPECT_EQ("QUIB: Error: Unknown key com.orx.bramel.quib.jvmpi.javagent in config file (did you mean "
              "com.orx.bramel.quib.jvmpi.javaagent?); the line was ignored!\n",
              run.err);
}

// A transformer that throws for each of the hundreds of JDK classes that load
// after the start: the first failure whole, then a line at each power of ten;
// the statistics summary keeps the full count.
TEST_P(Mistakes, RepeatedTransformerFailuresAreFolded) {
    JavaRun run = runJava(hookConfig("com.orx.bramel.quib.jvmpi.exclude=\n"
                                     "com.orx.bramel.quib.jvmpi.include=java.\n"
                                     "com.orx.bramel.quib.jvmpi.include=qapp.\n"
                                     "com.orx.bramel.quib.jvmpi.statistics=true\n"),
                          TRANSFORMERS + "testhooks.ThrowingTransformer qapp.Main basic", QUIB_JVMTI_LIBRARY, java);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "end\n")) << run.out;
    int failures = countLines(run.err, "quib: transformer testhooks.ThrowingTransformer failed for class ");
    int folded = countLines(run.err, " times: transformer testhooks.ThrowingTransformer failed for class ");
    EXPECT_EQ(1, failures) << run.err;
    EXPECT_GE(folded, 1) << run.err;
    EXPECT_LE(folded, 3) << run.err;
    EXPECT_TRUE(contains(run.err, "quib: 10 times: transformer testhooks.ThrowingTransformer failed for class "))
        << run.err;
    // The summary counts every throw: more than the lines say.
    size_t at = run.err.find("transformer testhooks.ThrowingTransformer changed 0 classes in ");
    ASSERT_NE(std::string::npos, at) << run.err;
    size_t threw = run.err.find(" and threw ", at);
    ASSERT_NE(std::string::npos, threw) << run.err;
    EXPECT_GT(atoi(run.err.c_str() + threw + strlen(" and threw ")), 10) << run.err.substr(at, 200);
}

// The README's agent example (AspectJ's weaver from Debian) under the host's
// defaults: class data sharing stays on, so -Xshare:on, which refuses to
// start a JVM that cannot share, starts it.
TEST_P(Mistakes, ReadmeAgentExampleKeepsClassDataSharing) {
    const char* weaver = "/usr/share/java/aspectjweaver.jar";
    if (!fileExists(weaver)) {
        GTEST_SKIP() << "skipped: no " << weaver << " (Debian's libaspectj-java)";
    }
    JavaRun run = runJava(std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
                              "com.orx.bramel.quib.jvmpi.javaagent=" + weaver + "\n" +
                              "com.orx.bramel.quib.jvmpi.agentExclude=\n"
                              "com.orx.bramel.quib.jvmpi.agentInclude=qapp.\n",
                          "-Xshare:on -Xlog:cds=off -Xlog:class+load=info:stdout qapp.Main basic", QUIB_JVMTI_LIBRARY,
                          java);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "end\n")) << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
    EXPECT_TRUE(contains(run.out, "java.lang.Object source: shared objects file")) << run.out.substr(0, 2000);
}
