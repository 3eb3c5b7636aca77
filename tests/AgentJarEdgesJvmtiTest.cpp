// Edges of agent jars under quib, side by side with the JDK's own -javaagent
// on JDK 17 and 25: Boot-Class-Path entries as the JDK reads them (% escapes,
// relative to the jar's real path, entries that are missing), the trace of
// -Djdk.instrument.traceUsage, getObjectSize while the JVM shuts down, the
// descriptors left open on the jars, and a system class loader of the
// application's own.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "JavaProcess.h"
#include "TestSupport.h"

namespace {

const std::string APPS = std::string("-cp ") + QUIB_TEST_APPS;

JavaRun underJavaagents(const std::string& java, const std::vector<std::string>& agents, const std::string& rest,
                        const std::string& shellPrefix = "") {
    std::string options;
    for (const std::string& agent : agents) options += " -javaagent:" + agent;
    return runCommand(shellPrefix + "timeout 240 " + java + options + " " + rest);
}

JavaRun underQuib(const std::string& java, const std::vector<std::string>& agents, const std::string& includes,
                  const std::string& rest) {
    std::string config = agentHostConfig(includes);
    for (const std::string& agent : agents) config += "com.orx.bramel.quib.jvmpi.javaagent=" + agent + "\n";
    return runJava(config, rest, QUIB_JVMTI_LIBRARY, java);
}

// A new temporary directory by its real path, as quib names the files
// below it.
std::string realTempDir() {
    char real[PATH_MAX];
    return std::string(realpath(makeTempDir().c_str(), real)) + "/";
}

// Builds the jar at path from one class file (or package) of the compiled
// agents, with those manifest lines; an empty answer, or what went wrong.
std::string makeJar(const std::string& path, const std::string& manifest, const std::string& entry) {
    std::string java = QUIB_JAVA;
    std::string jarTool = java.substr(0, java.rfind('/')) + "/jar";
    std::string mf = writeTempFile(manifest);
    JavaRun run = runCommand(jarTool + " --create --file '" + path + "' --manifest " + mf + " -C " +
                             QUIB_TEST_AGENT_CLASSES + " " + entry);
    return run.status == 0 ? "" : "cannot build " + path + ": " + run.out + run.err;
}

// A manifest's Boot-Class-Path with those entries, the first on its own
// line, each other on a continuation line (whose first space marks it as
// one, the second separates the entries).
std::string bootClassPath(const std::vector<std::string>& entries) {
    std::string line = "Boot-Class-Path:";
    for (size_t i = 0; i < entries.size(); i++) line += (i == 0 ? " " : "  ") + entries[i] + "\n";
    return line;
}

const std::string HELPER_FOUND = "premain: boothelper.Helper loader=null says hello from the boot class path\n";
const std::string HELPER_MISSING = "premain: boothelper.Helper is not on the boot class path\n";

// Below dir: real/agent.jar (testagents.BootPathAgent, with those
// Boot-Class-Path entries), real/<helperAt> holding boothelper.Helper unless
// helperAt is empty (a jar, or a directory when it ends in '/'), and
// link/agent.jar, a symbolic link to the real jar.
std::string makeBootPathAgent(const std::string& dir, const std::vector<std::string>& entries,
                              const std::string& helperAt) {
    mkdir((dir + "real").c_str(), 0755);
    mkdir((dir + "link").c_str(), 0755);
    if (symlink("../real/agent.jar", (dir + "link/agent.jar").c_str()) != 0) return "cannot make the link";
    if (!helperAt.empty() && helperAt.back() == '/') {
        // A directory of classes.
        std::string helper = dir + "real/" + helperAt;
        std::string copy = "mkdir -p '" + helper + "boothelper' && cp " + QUIB_TEST_AGENT_CLASSES +
                           "/boothelper/Helper.class '" + helper + "boothelper/'";
        if (system(copy.c_str()) != 0) return "cannot fill " + helper;
    } else if (!helperAt.empty()) {
        std::string helper = dir + "real/" + helperAt;
        mkdir(helper.substr(0, helper.rfind('/')).c_str(), 0755);
        std::string why = makeJar(helper, "Manifest-Version: 1.0\n", "boothelper/Helper.class");
        if (!why.empty()) return why;
    }
    return makeJar(dir + "real/agent.jar",
                   "Premain-Class: testagents.BootPathAgent\n" + bootClassPath(entries),
                   "testagents/BootPathAgent.class");
}

// What quib says of the Boot-Class-Path entries that it leaves out.
enum class LeftOut { NOTHING, ONE_ENTRY, MANY };

struct BootPathCase {
    const char* name;
    std::vector<std::string> entries;
    std::string helperAt;  // below real/, empty for no helper jar
    bool throughLink;      // the agent named by the symbolic link
    bool found;
    LeftOut said;
};

std::vector<BootPathCase> bootPathCases() {
    std::vector<std::string> manyMissing;
    for (int i = 1; i <= 300; i++) manyMissing.push_back("missing" + std::to_string(i) + ".jar");
    manyMissing.push_back("helper.jar");
    return {
        {"percent escapes decoded", {"with%20space/helper.jar"}, "with space/helper.jar", false, true,
         LeftOut::NOTHING},
        {"relative to the real jar, not to the link", {"helper.jar"}, "helper.jar", true, true, LeftOut::NOTHING},
        {"300 missing entries before a good one", manyMissing, "helper.jar", false, true, LeftOut::MANY},
        {"one missing entry", {"missing.jar"}, "", false, false, LeftOut::ONE_ENTRY},
        {"a directory, which the JVM takes before it is live", {"classes/"}, "classes/", false, true,
         LeftOut::NOTHING},
    };
}

class AgentJarEdges : public PerJdk {};

INSTANTIATE_TEST_SUITE_P(Jdk, AgentJarEdges, testing::Values("17", "25"));

}  // namespace

// The Boot-Class-Path as the JDK reads it before the JVM is live: %-escaped
// entries are decoded, a relative entry is resolved against the directory of
// the jar's real path (through a symbolic link, the target's), a directory
// is taken, and premain loads the helper through the bootstrap loader. The JDK passes over entries that do not
// exist without a word (the JVM starts, standard error stays empty); quib
// says them in one line, whatever their number, and still takes the good
// entries after them.
TEST_P(AgentJarEdges, BootClassPathAsTheJdkReadsIt) {
    for (const BootPathCase& c : bootPathCases()) {
        SCOPED_TRACE(c.name);
        std::string dir = realTempDir();
        std::string why = makeBootPathAgent(dir, c.entries, c.helperAt);
        ASSERT_EQ("", why);
        std::string jar = dir + (c.throughLink ? "link" : "real") + "/agent.jar";
        std::string agent = jar + "=boothelper.Helper";
        JavaRun jdk = underJavaagents(java, {agent}, APPS + " edgeapp.Main");
        JavaRun quib = underQuib(java, {agent}, "edgeapp.", "edgeapp.Main");
        EXPECT_EQ(0, jdk.status) << jdk.err;
        EXPECT_EQ("", jdk.err);
        EXPECT_TRUE(contains(jdk.out, c.found ? HELPER_FOUND : HELPER_MISSING)) << jdk.out;
        EXPECT_EQ(0, quib.status) << quib.err;
        EXPECT_EQ(jdk.out, quib.out);
        switch (c.said) {
            case LeftOut::NOTHING:
                EXPECT_EQ("", quib.err);
                break;
            case LeftOut::ONE_ENTRY: {
                std::string start = "quib: the Boot-Class-Path entry " + dir + "real/missing.jar (";
                std::string end = ") of the agent jar " + jar + " is not a jar that can be read; it is left out\n";
                EXPECT_EQ(start, quib.err.substr(0, start.size())) << quib.err;
                EXPECT_TRUE(quib.err.size() > end.size() && quib.err.substr(quib.err.size() - end.size()) == end)
                    << quib.err;
                EXPECT_EQ(1, countLines(quib.err, "")) << quib.err;
                break;
            }
            case LeftOut::MANY: {
                std::string start = "quib: 300 Boot-Class-Path entries of the agent jar " + jar +
                                    " are not jars that can be read, among them " + dir + "real/missing1.jar";
                std::string end = "; they are left out\n";
                EXPECT_EQ(start, quib.err.substr(0, start.size())) << quib.err;
                EXPECT_TRUE(quib.err.size() > end.size() && quib.err.substr(quib.err.size() - end.size()) == end)
                    << quib.err;
                // One line that names a few, not a list of 300.
                EXPECT_EQ(1, countLines(quib.err, "")) << quib.err;
                EXPECT_LT(quib.err.size(), 2000u) << quib.err;
                break;
            }
        }
    }
}

// The lines of text that are (kept) or are not (left) the trace of
// Instrumentation calls: a call and its caller, then the caller's stack.
std::string traceLines(const std::string& text, bool kept) {
    std::string lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        bool traced = contains(line, " has been called by ") || line.rfind("\tat ", 0) == 0;
        if (traced == kept) lines += line + "\n";
        start = end + 1;
    }
    return lines;
}

// -Djdk.instrument.traceUsage: JDK 25 traces each Instrumentation call with
// its caller and the caller's stack (on standard output), JDK 17 knows no
// such property. The agent's premain makes no call, so every traced call is
// the application's. The calls traced, the stream they are written to and
// the rest of each stream are the JDK's.
TEST_P(AgentJarEdges, TraceUsageAsTheJdkTracesIt) {
    for (const char* property :
         {"-Djdk.instrument.traceUsage=true", "-Djdk.instrument.traceUsage", "-Djdk.instrument.traceUsage=false"}) {
        SCOPED_TRACE(property);
        std::string rest = std::string(property) + " -Dinstlib.jar=" + QUIB_TEST_INSTLIB_JAR + " -cp " +
                           QUIB_TEST_INST + " instapp.Main nocaps";
        JavaRun jdk = underJavaagents(java, {QUIB_TEST_PLAIN_AGENT_JAR}, rest);
        JavaRun quib = underQuib(java, {QUIB_TEST_PLAIN_AGENT_JAR}, "instapp.", rest);
        bool traces = std::string(GetParam()) == "25" && !contains(property, "=false");
        EXPECT_EQ(traces, contains(jdk.out + jdk.err, "java.lang.instrument.Instrumentation."
                                                      "isRetransformClassesSupported has been called by instapp.Main ("))
            << jdk.out << jdk.err;
        EXPECT_TRUE(contains(jdk.out, "setNativeMethodPrefix: java.lang.UnsupportedOperationException: "
                                      "setNativeMethodPrefix is not supported in this environment\n"))
            << jdk.out;
        EXPECT_EQ(traceLines(jdk.out + jdk.err, true), traceLines(quib.out + quib.err, true));
        EXPECT_EQ(countLines(jdk.out, " has been called by "), countLines(quib.out, " has been called by "))
            << "calls traced on standard output";
        EXPECT_EQ(countLines(jdk.err, " has been called by "), countLines(quib.err, " has been called by "))
            << "calls traced on standard error";
        EXPECT_EQ(traceLines(jdk.out, false), traceLines(quib.out, false));
        EXPECT_EQ(traceLines(jdk.err, false), traceLines(quib.err, false));
    }
}

// An agent that sizes an object from a shutdown hook gets a size, whether
// the program ends or calls System.exit, as under -javaagent.
TEST_P(AgentJarEdges, GetObjectSizeWhileTheJvmShutsDown) {
    for (const char* program : {"edgeapp.Main", "edgeapp.ExitNow 3"}) {
        SCOPED_TRACE(program);
        JavaRun jdk = underJavaagents(java, {QUIB_TEST_SHUTDOWN_AGENT_JAR}, APPS + " " + program);
        JavaRun quib = underQuib(java, {QUIB_TEST_SHUTDOWN_AGENT_JAR}, "edgeapp.", program);
        EXPECT_TRUE(contains(jdk.out, "shutdown hook: size > 0: true\n")) << jdk.out << jdk.err;
        EXPECT_EQ(jdk.out, quib.out);
        EXPECT_EQ(jdk.status, quib.status);
        EXPECT_EQ("", quib.err);
    }
}

// After premain, quib holds no more descriptors on an agent jar, or on the
// jar of its Boot-Class-Path, than the JDK does: the JarFiles that loading
// the agent opens (its manifest, the check of each Boot-Class-Path entry)
// are closed. (The JDK shares one descriptor among the JarFiles of a file,
// so a JarFile left open on the agent jar, which the system class loader
// keeps open anyway, shows no more; one left open on a Boot-Class-Path jar,
// which the JVM itself opens apart, does.)
TEST_P(AgentJarEdges, NoJarLeftOpenAfterPremain) {
    std::string dir = realTempDir();
    std::string why = makeBootPathAgent(dir, {"helper.jar"}, "helper.jar");
    ASSERT_EQ("", why);
    std::string bootAgent = dir + "real/agent.jar";
    std::string helper = dir + "real/helper.jar";
    std::string plain = QUIB_TEST_PLAIN_AGENT_JAR;
    struct Case {
        const char* name;
        std::vector<std::string> agents;
        std::vector<std::string> files;
    } cases[] = {
        {"one agent", {plain}, {plain}},
        {"the same jar three times", {plain, plain, plain}, {plain}},
        {"an agent with a Boot-Class-Path", {bootAgent + "=boothelper.Helper"}, {bootAgent, helper}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program = "edgeapp.OpenJars";
        for (const std::string& file : c.files) program += " " + file;
        JavaRun jdk = underJavaagents(java, c.agents, APPS + " " + program);
        JavaRun quib = underQuib(java, c.agents, "edgeapp.", program);
        EXPECT_EQ(0, quib.status) << quib.err;
        EXPECT_EQ("", quib.err);
        for (const std::string& file : c.files) {
            auto count = [&file](const std::string& out) {
                size_t at = out.find(file + ": ");
                return at == std::string::npos ? -1 : atoi(out.c_str() + at + file.size() + 2);
            };
            EXPECT_GE(count(jdk.out), 0) << jdk.out << jdk.err;
            EXPECT_GE(count(quib.out), 0) << quib.out;
            EXPECT_LE(count(quib.out), count(jdk.out)) << file << "\n-javaagent:\n" << jdk.out << "quib:\n" << quib.out;
        }
    }
}

// A system class loader of the application's own (-Djava.system.class.loader)
// that delegates to its parent. The JDK puts the agent jar on the system
// class path through the loader's appendToClassPathForInstrumentation: with
// that method the agent's class is that loader's, and quib gives the same;
// without it the JDK stops the JVM ("appending to system class path
// failed"), and quib says so in one line and runs the program without the
// agent.
TEST_P(AgentJarEdges, SystemClassLoaderOfTheApplication) {
    // Without the JVM's note that archived classes are off with such a loader
    // (standard output on JDK 25, standard error on JDK 17).
    auto withoutCdsNote = [](const std::string& err) {
        std::string kept;
        size_t start = 0;
        while (start < err.size()) {
            size_t end = err.find('\n', start);
            if (end == std::string::npos) end = err.size();
            std::string line = err.substr(start, end - start);
            if (!contains(line, "Archived non-system classes are disabled")) kept += line + "\n";
            start = end + 1;
        }
        return kept;
    };
    std::string agent = QUIB_TEST_LOADER_AGENT_JAR;
    for (const char* loader : {"edgeapp.AppendingLoader", "edgeapp.OwnUrlLoader", "edgeapp.OwnPlainLoader"}) {
        SCOPED_TRACE(loader);
        std::string rest = std::string("-Djava.system.class.loader=") + loader + " ";
        std::string dir = makeTempDir();  // where the JDK may leave a core
        JavaRun jdk = underJavaagents(java, {agent}, "-XX:-CreateCoredumpOnCrash " + rest + APPS + " edgeapp.Main",
                                      "cd " + dir + " && ");
        JavaRun quib = underQuib(java, {agent}, "edgeapp.", rest + "edgeapp.Main");
        EXPECT_EQ(0, quib.status) << quib.err;
        if (std::string(loader) == "edgeapp.AppendingLoader") {
            EXPECT_EQ(0, jdk.status) << jdk.err;
            EXPECT_TRUE(contains(jdk.out, "premain: agent loader edgeapp.AppendingLoader, system loader "
                                          "edgeapp.AppendingLoader\ntransform edgeapp/Main loader "))
                << jdk.out;
            EXPECT_EQ(withoutCdsNote(jdk.out), withoutCdsNote(quib.out));
            EXPECT_EQ(withoutCdsNote(jdk.err), withoutCdsNote(quib.err));
        } else {
            EXPECT_NE(0, jdk.status) << jdk.out;
            EXPECT_TRUE(contains(jdk.out + jdk.err, "appending to system class path failed")) << jdk.out << jdk.err;
            EXPECT_EQ(std::string("main: loader jdk.internal.loader.ClassLoaders$AppClassLoader, system loader ") +
                          loader + "\nother loaded\nend\n",
                      withoutCdsNote(quib.out));
            std::string said = withoutCdsNote(quib.err);
            std::string start = "quib: the agent jar " + agent + " ";
            std::string end = "; the JVM runs without it\n";
            EXPECT_EQ(start, said.substr(0, start.size())) << said;
            EXPECT_TRUE(said.size() > end.size() && said.substr(said.size() - end.size()) == end) << said;
            EXPECT_EQ(1, countLines(said, "")) << said;
        }
    }
}

// agentFailure=exit: an agent that cannot start stops the JVM as -javaagent
// stops it, with the JDK agent's words and exit status: a jar that cannot be
// read and a manifest without Premain-Class before any Java runs (status 1),
// a class that cannot be loaded and a premain that throws once the JVM is
// live (the exception's stack trace, then the JVM's fatal error: status 134).
// The application never runs.
TEST_P(AgentJarEdges, StrictModeStopsTheJvmAsTheJdkDoes) {
    const std::string APP_RAN = "main: loader ";
    std::string dir = realTempDir();
    ASSERT_EQ("", makeJar(dir + "nopremain.jar", "Manifest-Version: 1.0\n", "testagents/ThrowingAgent.class"));
    ASSERT_EQ("", makeJar(dir + "missing.jar", "Premain-Class: testagents.NoSuchAgent\n",
                          "testagents/ThrowingAgent.class"));
    ASSERT_EQ("", makeJar(dir + "throwing.jar", "Premain-Class: testagents.ThrowingAgent\n",
                          "testagents/ThrowingAgent.class"));
    const struct {
        const char* name;
        std::string jar;
        int status;
        std::vector<std::string> said;  // lines both print
    } cases[] = {
        {"a jar that cannot be read", dir + "nosuch.jar", 1,
         {"Error opening zip file or JAR manifest missing : " + dir + "nosuch.jar\n",
          "Error occurred during initialization of VM\n"}},
        {"no Premain-Class", dir + "nopremain.jar", 1,
         {"Failed to find Premain-Class manifest attribute in " + dir + "nopremain.jar\n",
          "Error occurred during initialization of VM\n"}},
        {"a class that cannot be loaded", dir + "missing.jar", 134,
         {"Exception in thread \"main\" java.lang.ClassNotFoundException: testagents.NoSuchAgent\n",
          "FATAL ERROR in native method: processing of -javaagent failed, processJavaStart failed\n"}},
        {"a premain that throws", dir + "throwing.jar", 134,
         {"Exception in thread \"main\" java.lang.reflect.InvocationTargetException\n",
          "Caused by: java.lang.IllegalStateException: no start today\n",
          "FATAL ERROR in native method: processing of -javaagent failed, processJavaStart failed\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No core file of the aborted JVMs.
        JavaRun jdk = underJavaagents(java, {c.jar}, APPS + " edgeapp.Main", "ulimit -c 0; ");
        JavaRun quib = runJava(agentHostConfig("edgeapp.") + "com.orx.bramel.quib.jvmpi.agentFailure=exit\n" +
                                   "com.orx.bramel.quib.jvmpi.javaagent=" + c.jar + "\n",
                               "edgeapp.Main", QUIB_JVMTI_LIBRARY, java, "ulimit -c 0; ");
        EXPECT_EQ(c.status, jdk.status) << jdk.err;
        EXPECT_EQ(c.status, quib.status) << quib.err;
        // The JVM writes its own initialisation error on standard output.
        for (const std::string& line : c.said) {
            EXPECT_TRUE(contains(jdk.out + jdk.err, line)) << line << jdk.out << jdk.err;
            EXPECT_TRUE(contains(quib.out + quib.err, line)) << line << quib.out << quib.err;
        }
        EXPECT_FALSE(contains(quib.out, APP_RAN)) << quib.out;
        EXPECT_FALSE(contains(jdk.out, APP_RAN)) << jdk.out;
    }
}
