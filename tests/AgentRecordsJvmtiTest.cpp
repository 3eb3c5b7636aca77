// Each agent its own, side by side with the JDK's -javaagent given twice: an
// agent sees the classes that another agent's transformer loads, cannot
// remove or prefix another agent's transformers, and one whose premain fails
// leaves nothing behind. No Instrumentation is published where any code can
// take it. Real agents (JaCoCo from Maven Central and AspectJ's weaver) run
// together in one JVM with the same result both ways.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "JavaProcess.h"
#include "TestSupport.h"

namespace {

// Two or more agents ("jar[=options]" each): as -javaagent options, and as
// javaagent lines of quib's configuration.
JavaRun underJavaagents(const std::string& java, const std::vector<std::string>& agents, const std::string& rest) {
    std::string options;
    for (const std::string& agent : agents) options += " -javaagent:" + agent;
    return runCommand("timeout 240 " + java + options + " " + rest);
}

JavaRun underQuib(const std::string& java, const std::vector<std::string>& agents, const std::string& includes,
                  const std::string& rest, const std::string& more = "") {
    std::string config = agentHostConfig(includes) + more;
    for (const std::string& agent : agents) config += "com.orx.bramel.quib.jvmpi.javaagent=" + agent + "\n";
    return runJava(config, rest, QUIB_JVMTI_LIBRARY, java);
}

const std::string PEER_APP = std::string("-cp ") + QUIB_TEST_APPS + " peerapp.Main";

std::string peer(const std::string& options) {
    return std::string(QUIB_TEST_PEER_AGENT_JAR) + "=" + options;
}

class AgentRecords : public PerJdk {};

INSTANTIATE_TEST_SUITE_P(Jdk, AgentRecords, testing::Values("17", "25"));

}  // namespace

// A's transformer loads a class while it transforms another: B's
// transformers see it, none of A's does. The application's lambda class
// reaches no agent, as under the JDK. B can neither remove A's transformer nor set a
// prefix on it. The order of the calls is the JDK's.
TEST_P(AgentRecords, EachAgentSeesAndTouchesWhatTheJdkLetsIt) {
    std::vector<std::string> agents = {peer("A:load"), peer("B:meddle")};
    JavaRun jdk = underJavaagents(java, agents, PEER_APP);
    JavaRun quib = underQuib(java, agents, "peerapp.", "-Xcheck:jni " + PEER_APP);
    EXPECT_EQ(0, jdk.status) << jdk.err;
    EXPECT_TRUE(contains(jdk.out, "B removes another agent's transformer: false\n"
                                  "B sets a prefix on another agent's transformer: "
                                  "java.lang.IllegalArgumentException\n"))
        << jdk.out;
    EXPECT_TRUE(contains(jdk.out, "A saw peerapp/Trigger\nB saw peerapp/LoadedInside\n"
                                  "B+ saw peerapp/LoadedInside\nB saw peerapp/Trigger\n"))
        << jdk.out;
    EXPECT_FALSE(contains(jdk.out, "A saw peerapp/LoadedInside") || contains(jdk.out, "A+ saw peerapp/LoadedInside"))
        << jdk.out;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_EQ("", quib.err);
}

// An agent whose premain throws after adding transformers is taken out
// whole: the JVM runs without it, as its line says, and its transformers
// never run. (The JDK stops the JVM instead.)
TEST_P(AgentRecords, AgentWhosePremainFailsLeavesNothingBehind) {
    JavaRun quib = underQuib(java, {peer("A:none"), peer("B:throw"), peer("C:none")}, "peerapp.", PEER_APP);
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_TRUE(contains(quib.out, "A saw peerapp/Main\n")) << quib.out;
    EXPECT_TRUE(contains(quib.out, "C saw peerapp/Main\n")) << quib.out;
    EXPECT_FALSE(contains(quib.out, "B saw") || contains(quib.out, "B+ saw")) << quib.out;
    EXPECT_EQ("quib: the agent jar " + std::string(QUIB_TEST_PEER_AGENT_JAR) +
                  " failed: testagents.PeerAgent.premain threw java.lang.IllegalStateException: B does not start; "
                  "the JVM runs without it\n",
              quib.err);
}

// Nothing of quib's is in the system properties, with or without an agent:
// a plain program stores and lists them, and finds no Instrumentation there.
TEST_P(AgentRecords, NoInstrumentationIsPublished) {
    JavaRun jdk = underJavaagents(java, {peer("A:none")}, PEER_APP);
    JavaRun withAgent = underQuib(java, {peer("A:none")}, "peerapp.", PEER_APP);
    JavaRun withoutAgent = underQuib(java, {}, "peerapp.", PEER_APP);
    EXPECT_TRUE(contains(jdk.out, "an Instrumentation among them: false\n")) << jdk.out << jdk.err;
    EXPECT_EQ(jdk.out, withAgent.out) << withAgent.err;
    EXPECT_EQ("trigger ORIGINAL\nlambda ran\nproperties stored and listed; an Instrumentation among them: false\n"
              "end\n",
              withoutAgent.out)
        << withoutAgent.err;
}

// An agent that reaches for the host's own classes by reflection (its
// Instrumentation's class, the classes on the stack that called premain,
// quib's natives by name) opens none of their members, as under -javaagent:
// quib's classes are a named module that opens nothing.
TEST_P(AgentRecords, HostClassesStayClosedToReflection) {
    JavaRun jdk = underJavaagents(java, {QUIB_TEST_SNEAKY_AGENT_JAR}, PEER_APP);
    JavaRun quib = underQuib(java, {QUIB_TEST_SNEAKY_AGENT_JAR}, "peerapp.", PEER_APP);
    EXPECT_TRUE(contains(jdk.out, "host classes tried: some, members opened: 0\n")) << jdk.out << jdk.err;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_EQ("", quib.err);
}

// Under a SecurityManager (JDK 17) the hook and the agents start as
// -javaagent agents do, and quib's frames narrow nothing: the program is
// refused the system properties alike, and says so alike.
TEST(AgentsUnderASecurityManager, StartAsUnderJavaagent) {
    JavaRun jdk = underJavaagents(JDK17_JAVA, {peer("A:load")}, "-Djava.security.manager " + PEER_APP);
    JavaRun quib = underQuib(JDK17_JAVA, {peer("A:load")}, "peerapp.", "-Djava.security.manager " + PEER_APP);
    EXPECT_TRUE(contains(jdk.out, "A saw peerapp/Trigger\n")) << jdk.out << jdk.err;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_EQ(jdk.err, quib.err);
    EXPECT_EQ(jdk.status, quib.status);
}

// With transformers of both kinds every class reaches the engine in both of
// the host's JVMTI environments; the statistics still count it once, and a
// change made in the second counts.
TEST(AgentStatistics, ClassesAreCountedOncePerDelivery) {
    JavaRun quib = underQuib(JDK17_JAVA, {peer("A:change")}, "peerapp.", PEER_APP,
                             "com.orx.bramel.quib.jvmpi.statistics=true\n" + agentIncludes("peerapp."));
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_TRUE(contains(quib.out, "trigger CHANGED!\n")) << quib.out;
    EXPECT_TRUE(contains(quib.out + quib.err, " classes seen: 2 included, 2 offered to the hook, 1 changed by it"))
        << quib.out << quib.err;
    EXPECT_TRUE(contains(quib.out + quib.err, "Summary: agent " + std::string(QUIB_TEST_PEER_AGENT_JAR) +
                                                  " was offered 2 classes and changed 1.\n"))
        << quib.out << quib.err;
}

// A hook that extends the default one but overrides probeClass lacks the
// chain's guards: a class that loads while it runs passes it by, as for any
// hook of one's own.
TEST(AgentHooks, SubclassOfTheDefaultHookGetsNoNestedClasses) {
    JavaRun quib = runJava(agentHostConfig("peerapp.") + "com.orx.bramel.quib.jvmpi.classpath=file:" +
                               QUIB_TEST_HOOKS + "\ncom.orx.bramel.quib.injector.IJVMPIClassLoadHook=" +
                               "testhooks.NestingHook\n",
                           PEER_APP);
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_TRUE(contains(quib.out, "probe peerapp.Trigger at depth 0\n")) << quib.out;
    EXPECT_FALSE(contains(quib.out, "at depth 1")) << quib.out;
}

// JaCoCo's agent as published on Maven Central and AspectJ's weaver in one
// JVM: the same output and the same execution data as under two -javaagent
// options.
TEST_P(AgentRecords, JaCoCoAndAspectJTogether) {
    std::string jacoco = std::string(QUIB_TEST_JARS) + "/org.jacoco.agent-0.8.15-runtime.jar";
    if (access(jacoco.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "skipped: " << jacoco << " was not fetched from Maven Central (scripts/fetch-test-jars.sh)";
    }
    std::string dir = makeTempDir();
    std::string rest = std::string("-cp ") + QUIB_TEST_PEERS + ":" + QUIB_ASPECTJ_RT + " ajapp.Main";
    JavaRun jdk = underJavaagents(java, {QUIB_ASPECTJ_WEAVER, jacoco + "=destfile=" + dir + "jdk.exec,includes=ajapp.*"},
                                  rest);
    if (!contains(jdk.out, "advice before Service.work\n")) {
        GTEST_SKIP() << "skipped: the agents do not run on this JDK under -javaagent either:\n" << jdk.out << jdk.err;
    }
    JavaRun quib = underQuib(java, {QUIB_ASPECTJ_WEAVER, jacoco + "=destfile=" + dir + "quib.exec,includes=ajapp.*"},
                             "ajapp.", rest);
    EXPECT_EQ(0, quib.status) << quib.err;
    EXPECT_EQ(jdk.out, quib.out);
    EXPECT_EQ("", quib.err);
    std::string dump = std::string(JDK17_JAVA) + " -cp " + QUIB_TEST_PEERS + ":" + QUIB_JACOCO_CORE +
                       " jacocheck.ExecDump ";
    std::string jdkData = runCommand(dump + dir + "jdk.exec").out;
    EXPECT_GE(countLines(jdkData, "ajapp/"), 3) << jdkData;
    EXPECT_EQ(jdkData, runCommand(dump + dir + "quib.exec").out);
}
