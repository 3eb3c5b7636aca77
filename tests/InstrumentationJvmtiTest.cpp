// The transformer contract and quib's Instrumentation, side by side with the
// JDK's own -javaagent path: the same program calls every Instrumentation
// method under both, and prints the same lines.
#include <gtest/gtest.h>

#include <string>

#include "JavaProcess.h"
#include "TestSupport.h"

namespace {

const std::string INSTLIB = std::string("-Dinstlib.jar=") + QUIB_TEST_INSTLIB_JAR;
const std::string CAPABILITIES = "com.orx.bramel.quib.jvmpi.canRetransformClasses=true\n"
                                 "com.orx.bramel.quib.jvmpi.canRedefineClasses=true\n"
                                 "com.orx.bramel.quib.jvmpi.canSetNativeMethodPrefix=true\n";

std::string instConfig(const std::string& more) {
    return std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
           "com.orx.bramel.quib.jvmpi.exclude=\n"
           "com.orx.bramel.quib.jvmpi.include=instapp.\n" +
           more;
}

// The configuration line of an agent jar: the same jar runs under
// -javaagent and under quib.
std::string agentLine(const std::string& jar) {
    return "com.orx.bramel.quib.jvmpi.javaagent=" + jar + "\n";
}

// instapp.Main under quib.
JavaRun underQuib(const std::string& config, const std::string& mode, const std::string& java,
                  const std::string& options = "") {
    return runJava(config, options + " " + INSTLIB + " -cp " + QUIB_TEST_INST + " instapp.Main " + mode,
                   QUIB_JVMTI_LIBRARY, java);
}

// instapp.Main under the JDK's own agent path.
JavaRun underJavaagent(const std::string& agentJar, const std::string& mode, const std::string& java,
                       const std::string& options = "") {
    return runCommand("timeout 240 " + java + " -javaagent:" + agentJar + " " + options + " " + INSTLIB + " -cp " +
                      QUIB_TEST_INST + " instapp.Main " + mode);
}

class InstrumentationPerJdk : public PerJdk {};

INSTANTIATE_TEST_SUITE_P(Jdk, InstrumentationPerJdk, testing::Values("17", "25"));

}  // namespace

// Every method, well and badly, with all three capabilities: the same answers
// and exceptions as the JDK's; checked JNI says nothing.
TEST_P(InstrumentationPerJdk, EveryMethodAnswersAsTheJdksOwn) {
    JavaRun jdk = underJavaagent(QUIB_TEST_INST_AGENT_JAR, "battery", java);
    JavaRun quib = underQuib(instConfig(agentLine(QUIB_TEST_INST_AGENT_JAR)), "battery", java, "-Xcheck:jni");
    EXPECT_EQ(0, jdk.status) << jdk.err;
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_TRUE(contains(jdk.out, "pair BBBBBBBB DDDDDDDD calls 1 2\n")) << jdk.out;
    EXPECT_TRUE(contains(jdk.out, "early FFFFFFFF\n")) << jdk.out;
    EXPECT_TRUE(contains(jdk.out, "target REDEFINE\n")) << jdk.out;
    EXPECT_TRUE(contains(jdk.out, "internal after: true\n")) << jdk.out;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_FALSE(contains(quib.out + quib.err, "WARNING")) << quib.err;
}

// What a transformer is handed: the module, loader, class being redefined and
// code source, for a class from a jar, one defined without a code source, one
// of a named module, and one on its retransformation.
TEST_P(InstrumentationPerJdk, TransformersGetTheWholeContract) {
    std::string modules = std::string("-p ") + QUIB_TEST_MODAPP + " --add-modules modapp";
    JavaRun jdk = underJavaagent(QUIB_TEST_INST_AGENT_JAR, "contract", java, modules);
    JavaRun quib = underQuib(instConfig(agentLine(QUIB_TEST_INST_AGENT_JAR) + "com.orx.bramel.quib.jvmpi.include=app.\n"), "contract", java,
                             "-Xcheck:jni " + modules);
    EXPECT_EQ(0, jdk.status) << jdk.err;
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_TRUE(contains(jdk.out, "contract instapp/contract/FromJar module=unnamed of jarloader loader=jarloader "
                                  "redefined=null source=instlib.jar\n"))
        << jdk.out;
    EXPECT_TRUE(contains(jdk.out, "contract app/Text module=modapp loader=app redefined=null")) << jdk.out;
    EXPECT_TRUE(contains(jdk.out, "contract instapp/Retransformed module=unnamed of app loader=app "
                                  "redefined=instapp.Retransformed"))
        << jdk.out;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_FALSE(contains(quib.out + quib.err, "WARNING")) << quib.err;
}

// Without the capabilities, as without the manifest attributes: nothing that
// needs them is supported, and each call says so as the JDK's does.
TEST_P(InstrumentationPerJdk, WithoutCapabilitiesAsWithoutManifestAttributes) {
    JavaRun jdk = underJavaagent(QUIB_TEST_PLAIN_AGENT_JAR, "nocaps", java);
    JavaRun quib = underQuib(instConfig(agentLine(QUIB_TEST_PLAIN_AGENT_JAR)), "nocaps", java);
    EXPECT_TRUE(contains(jdk.out, "isRetransformClassesSupported: false\n")) << jdk.out;
    EXPECT_TRUE(contains(jdk.out, "retransformClasses(Main): java.lang.UnsupportedOperationException: "
                                  "retransformClasses is not supported in this environment\n"))
        << jdk.out;
    EXPECT_EQ(jdk.out, quib.out);
}

// A class that the agents' filters exclude reaches no agent's transformer,
// neither when it loads nor when it is retransformed; another one does. The
// agent's asking for it is said once, with the key that lets it through.
TEST(Instrumentation, ExcludedClassesReachNoTransformer) {
    JavaRun quib = underQuib(instConfig(agentLine(QUIB_TEST_INST_AGENT_JAR) +
                                        "com.orx.bramel.quib.jvmpi.agentExclude=excluded.\n"),
                             "excluded", JDK17_JAVA);
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_FALSE(contains(quib.out, "contract excluded/Thing")) << quib.out;
    EXPECT_TRUE(contains(quib.out, "contract instapp/Retransformed module=unnamed of app loader=app "
                                   "redefined=instapp.Retransformed"))
        << quib.out;
    EXPECT_EQ("quib: the agent jar " + std::string(QUIB_TEST_INST_AGENT_JAR) +
                  " asked to retransform 1 class that the agents' filters keep from it (excluded.Thing); they reach "
                  "none of its transformers: a line com.orx.bramel.quib.jvmpi.agentInclude=<prefix> lets them "
                  "through\n",
              quib.err);
}

// A named transformer with a constructor that takes an Instrumentation gets
// quib's (that constructor wins over the no-argument one); with it, it puts a
// jar on the boot class path and retransforms a running class so that the
// class's next calls go to a helper in that jar.
TEST_P(InstrumentationPerJdk, NamedTransformerUsesTheInstrumentation) {
    std::string config = instConfig(std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_TEST_ASM_HOOKS +
                                    "\ncom.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_ASM_JAR + "\n" + CAPABILITIES);
    JavaRun quib = underQuib(config, "helper", java,
                             "-Xcheck:jni -Dcom.orx.bramel.quib.injector.transformers=asmhooks.HelperCallTransformer");
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_EQ("helper transformer with instrumentation\n"
              "target ORIGINAL, helper hits 0\n"
              "target ORIGINAL, helper hits 1\n"
              "target ORIGINAL, helper hits 2\n"
              "end\n",
              quib.out);
    // The JVM's own warning when class data sharing is on, as under
    // -javaagent for a jar appended once the JVM is live.
    EXPECT_TRUE(quib.err.empty() || quib.err == "OpenJDK 64-Bit Server VM warning: Sharing is only supported for boot "
                                                "loader classes because bootstrap classpath has been appended\n")
        << quib.err;
}

// A single package of the JDK, included by a configuration line: its classes
// reach a transformer when they load and when one loaded long before is
// retransformed, as under -javaagent.
TEST_P(InstrumentationPerJdk, SingleJdkPackagesCanBeIncluded) {
    JavaRun jdk = underJavaagent(QUIB_TEST_INST_AGENT_JAR, "jdk", java);
    JavaRun quib =
        underQuib(instConfig(agentLine(QUIB_TEST_INST_AGENT_JAR) + "com.orx.bramel.quib.jvmpi.include=java.util.concurrent.\n"), "jdk", java,
                  "-Xcheck:jni");
    EXPECT_TRUE(contains(jdk.out, "contract java/util/concurrent/Exchanger module=java.base loader=boot "
                                  "redefined=null"))
        << jdk.out;
    EXPECT_TRUE(contains(jdk.out, "contract java/util/concurrent/ConcurrentHashMap module=java.base loader=boot "
                                  "redefined=java.util.concurrent.ConcurrentHashMap"))
        << jdk.out;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_EQ("", quib.err);
}
