// Existing Java agent jars under quib (the javaagent key), side by side with
// the JDK's own -javaagent: AspectJ's load-time weaver, JaCoCo's agent and a
// Byte Buddy agent give the same result both ways; quib's filters decide
// which classes they ever see; an agent that cannot start is one line.
#include <gtest/gtest.h>

#include <string>

#include "JavaProcess.h"
#include "TestSupport.h"

namespace {

// With includes empty the agent sees every class, as under -javaagent; else
// only those of the includes.
std::string agentConfig(const std::string& agent, const std::string& includes) {
    return agentHostConfig("") + (includes.empty() ? "" : agentIncludes(includes)) +
           "com.orx.bramel.quib.jvmpi.javaagent=" + agent + "\n";
}

// The program under the JDK's -javaagent.
JavaRun underJavaagent(const std::string& java, const std::string& agent, const std::string& rest) {
    return runCommand("timeout 240 " + java + " -javaagent:" + agent + " " + rest);
}

// The program under quib with the agent jar in the configuration.
JavaRun underQuib(const std::string& java, const std::string& agent, const std::string& includes,
                  const std::string& rest) {
    return runJava(agentConfig(agent, includes), rest, QUIB_JVMTI_LIBRARY, java);
}

const std::string AJ_CLASSPATH = std::string("-cp ") + QUIB_TEST_PEERS + ":" + QUIB_ASPECTJ_RT + " ajapp.Main";
const std::string PEERS = std::string("-cp ") + QUIB_TEST_PEERS;

// The classes, class ids and probes of an execution data file.
std::string execDump(const std::string& file) {
    return runCommand(std::string(JDK17_JAVA) + " -cp " + QUIB_TEST_PEERS + ":" + QUIB_JACOCO_CORE +
                      " jacocheck.ExecDump " + file)
        .out;
}

class AgentJars : public PerJdk {};

// Where the JDK's own path shows that the agent does not support this JDK's
// class files, why (the test then skips).
std::string unsupported(const JavaRun& jdk, const std::string& expected) {
    return contains(jdk.out, expected) ? ""
                                       : "skipped: the agent does not run on this JDK under -javaagent either:\n" +
                                             jdk.out.substr(0, 500) + jdk.err.substr(0, 1500);
}

INSTANTIATE_TEST_SUITE_P(Jdk, AgentJars, testing::Values("17", "25"));

}  // namespace

TEST_P(AgentJars, AspectJLoadTimeWeaver) {
    JavaRun jdk = underJavaagent(java, QUIB_ASPECTJ_WEAVER, AJ_CLASSPATH);
    std::string why = unsupported(jdk, "advice before Service.work\nservice done\n");
    if (!why.empty()) GTEST_SKIP() << why;
    JavaRun quib = underQuib(java, QUIB_ASPECTJ_WEAVER, "", AJ_CLASSPATH);
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_EQ("", quib.err);

    // The agents' includes narrower than the weaver's own: only Service is
    // woven (and the aspect itself, which the weaver completes as it loads).
    JavaRun narrow = underQuib(java, QUIB_ASPECTJ_WEAVER, "ajapp.Service,ajapp.TraceAspect", AJ_CLASSPATH);
    EXPECT_EQ("advice before Service.work\nservice done\nother done\nend\n", narrow.out) << narrow.err;
}

TEST_P(AgentJars, JaCoCoExecutionDataIsTheSame) {
    std::string dir = makeTempDir();
    JavaRun jdk = underJavaagent(java, std::string(QUIB_TEST_JACOCO_AGENT_JAR) + "=destfile=" + dir +
                                           "jdk.exec,includes=japp.*", PEERS + " japp.Main");
    std::string jdkData = execDump(dir + "jdk.exec");
    std::string why = unsupported(jdk, "covered 20 8\n");
    if (!why.empty()) GTEST_SKIP() << why;
    if (!contains(jdkData, "japp/Covered")) {
        GTEST_SKIP() << "skipped: JaCoCo records nothing on JDK " << GetParam() << " under -javaagent either";
    }
    JavaRun quib = underQuib(java, std::string(QUIB_TEST_JACOCO_AGENT_JAR) + "=destfile=" + dir +
                                       "quib.exec,includes=japp.*", "", PEERS + " japp.Main");
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_EQ(3, countLines(jdkData, "japp/")) << jdkData;
    EXPECT_EQ(jdkData, execDump(dir + "quib.exec"));

    // The agents' includes narrower than JaCoCo's: only Covered is covered.
    JavaRun narrow = underQuib(java, std::string(QUIB_TEST_JACOCO_AGENT_JAR) + "=destfile=" + dir +
                                         "narrow.exec,includes=japp.*", "japp.Covered", PEERS + " japp.Main");
    EXPECT_EQ(jdk.out, narrow.out) << narrow.err;
    std::string narrowData = execDump(dir + "narrow.exec");
    EXPECT_EQ(1, countLines(narrowData, "japp/")) << narrowData;
    EXPECT_TRUE(contains(narrowData, "japp/Covered id=")) << narrowData;
}

TEST_P(AgentJars, ByteBuddyAgentWithRetransformation) {
    JavaRun jdk = underJavaagent(java, QUIB_TEST_BB_AGENT_JAR, PEERS + " bbapp.Main");
    std::string why = unsupported(jdk, "early ORIGINAL advised\nlate ORIGINAL advised\n");
    if (!why.empty()) GTEST_SKIP() << why;
    JavaRun quib = underQuib(java, QUIB_TEST_BB_AGENT_JAR, "", "-Xcheck:jni " + PEERS + " bbapp.Main");
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_EQ("", quib.err);

    // Early, loaded before the agent and retransformed by it, is not among
    // the agents' includes: the agent never sees it.
    JavaRun narrow = underQuib(java, QUIB_TEST_BB_AGENT_JAR, "bbapp.Late", PEERS + " bbapp.Main");
    EXPECT_EQ("early ORIGINAL\nlate ORIGINAL advised\nend\n", narrow.out) << narrow.err;
}

// A jar that cannot be read, one without Premain-Class and one whose premain
// throws: one line each, and the program runs to its end.
TEST(AgentJarFailures, OneLineEachAndTheProgramRuns) {
    std::string config = std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
                         "com.orx.bramel.quib.jvmpi.javaagent=/no/such/agent.jar\n"
                         "com.orx.bramel.quib.jvmpi.javaagent=" + QUIB_JAR + "\n" +
                         "com.orx.bramel.quib.jvmpi.javaagent=" + QUIB_TEST_THROWING_AGENT_JAR + "=some\n";
    JavaRun run = runJava(config, "qapp.Main basic");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "end\n")) << run.out;
    EXPECT_EQ("quib: the agent jar /no/such/agent.jar cannot be read: java.nio.file.NoSuchFileException: "
              "/no/such/agent.jar; the JVM runs without it\n"
              "quib: the agent jar " + std::string(QUIB_JAR) + " has no Premain-Class in its manifest; the JVM runs "
              "without it\n"
              "quib: the agent jar " + QUIB_TEST_THROWING_AGENT_JAR + " failed: testagents.ThrowingAgent.premain "
              "threw java.lang.IllegalStateException: no start today; the JVM runs without it\n",
              run.err);
}

// An agent jar's manifest decides what its Instrumentation supports, though
// quib asks the JVM for every capability once any agent is configured: one
// without the Can- attributes is refused what it did not ask for, as under
// -javaagent.
TEST(AgentJarManifest, CapabilitiesFollowTheManifest) {
    std::string rest = std::string("-Dinstlib.jar=") + QUIB_TEST_INSTLIB_JAR + " -cp " + QUIB_TEST_INST +
                       " instapp.Main nocaps";
    JavaRun jdk = underJavaagent(JDK17_JAVA, QUIB_TEST_PLAIN_AGENT_JAR, rest);
    JavaRun quib = underQuib(JDK17_JAVA, QUIB_TEST_PLAIN_AGENT_JAR, "instapp.", rest);
    EXPECT_TRUE(contains(jdk.out, "isRetransformClassesSupported: false\n")) << jdk.out;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_EQ("", quib.err);
}
