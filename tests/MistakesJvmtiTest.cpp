// A first hour's mistakes and defaults, in real java processes on JDK 17 and
// 25: a misspelt key costs one line that names the right one, a transformer
// that throws for every class costs a few folded lines however many classes
// it sees, and the README's agent example leaves class data sharing on.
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

// A transformer that throws for each of the 190 or so classes of javac that
// load to print its version: the first failure whole, then a line at each
// power of ten; the statistics summary keeps the full count.
TEST_P(Mistakes, RepeatedTransformerFailuresAreFolded) {
    JavaRun run = runJava(hookConfig("com.orx.bramel.quib.jvmpi.exclude=\n"
                                     "com.orx.bramel.quib.jvmpi.include=com.sun.tools.javac.\n"
                                     "com.orx.bramel.quib.jvmpi.statistics=true\n"),
                          TRANSFORMERS + "testhooks.ThrowingTransformer com.sun.tools.javac.Main -version",
                          QUIB_JVMTI_LIBRARY, java);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out + run.err, "javac ")) << run.out;
    const std::string failed = "transformer testhooks.ThrowingTransformer failed for class com.sun.tools.javac.";
    EXPECT_EQ(1, countLines(run.err, "quib: " + failed)) << run.err;
    EXPECT_EQ(1, countLines(run.err, "quib: 10 times: " + failed)) << run.err;
    EXPECT_EQ(1, countLines(run.err, "quib: 100 times: " + failed)) << run.err;
    EXPECT_EQ(3, countLines(run.err, failed)) << run.err;
    // The summary counts every throw.
    size_t at = run.err.find("transformer testhooks.ThrowingTransformer changed 0 classes in ");
    ASSERT_NE(std::string::npos, at) << run.err;
    size_t threw = run.err.find(" and threw ", at);
    ASSERT_NE(std::string::npos, threw) << run.err;
    EXPECT_GT(atoi(run.err.c_str() + threw + strlen(" and threw ")), 100) << run.err.substr(at, 200);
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
