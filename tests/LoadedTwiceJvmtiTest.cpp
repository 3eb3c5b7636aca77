// quib named twice in one JVM, on JDK 17 and 25: a second -agentpath of the
// host, a copy of quib from another directory, and the agent loader again
// through -Xrun. The first runs on alone, the second costs one line, and the
// application is untouched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "JavaProcess.h"
#include "TestSupport.h"

namespace {

const std::string TRANSFORMERS = "-Dcom.orx.bramel.quib.injector.transformers=";

std::string appConfig() {
    return std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
           "com.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_TEST_HOOKS + "\n" +
           "com.orx.bramel.quib.jvmpi.exclude=\n"
           "com.orx.bramel.quib.jvmpi.include=qapp.\n";
}

// A copy of the host, the agent loader and the engine in a directory of its
// own; the host there.
std::string copyOfQuib() {
    std::string dir = makeTempDir();
    std::string build = QUIB_BUILD_DIR;
    std::string command = "cp " + build + "/libquibjvmti.so " + build + "/libquibagent.so " + build + "/libquib.so " +
                          build + "/quib-boot.jar " + dir;
    EXPECT_EQ(0, system(command.c_str()));
    return dir + "libquibjvmti.so";
}

class LoadedTwice : public PerJdk {};

INSTANTIATE_TEST_SUITE_P(Jdk, LoadedTwice, testing::Values("17", "25"));

}  // namespace

TEST_P(LoadedTwice, TheFirstRunsOnAndTheSecondIsOneLine) {
    std::string config = writeTempFile(appConfig());
    std::string copy = copyOfQuib();
    const struct {
        const char* name;
        std::string second;
        std::string line;
        std::string shellPrefix;
    } cases[] = {
        {"the same -agentpath twice", std::string("-agentpath:") + QUIB_JVMTI_LIBRARY + "=" + config,
         "quib: quib is already loaded in this JVM; this -agentpath is ignored.\n", ""},
        {"a copy from another directory", "-agentpath:" + copy + "=" + config,
         "quib: quib is already loaded in this JVM: from " + std::string(QUIB_BUILD_DIR) +
             "/; this -agentpath is ignored.\n", ""},
        {"the agent loader again through -Xrun", "-Xrunquibagent:" + config,
         "quib: the engine is already loaded in this JVM; this load of the agent library is ignored.\n",
         std::string("LD_LIBRARY_PATH=") + QUIB_BUILD_DIR + " "},
    };
    for (const auto& c : cases) {
        JavaRun run = runJava(appConfig(), c.second + " " + TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main basic",
                              QUIB_JVMTI_LIBRARY, java, c.shellPrefix);
        EXPECT_EQ(0, run.status) << c.name << run.err;
        EXPECT_EQ(c.line, run.err) << c.name;
        // Transformed once: the first quib alone delivers.
        EXPECT_EQ(1, countLines(run.out, "offered qapp/Greeting")) << c.name << run.out;
        EXPECT_TRUE(contains(run.out, "greeting REPLACED\n")) << c.name << run.out;
        EXPECT_TRUE(contains(run.out, "end\n")) << c.name << run.out;
    }
}
