// Attaching to a running JVM with quibattach, on OpenJDK 17 and on Temurin
// 25 where this machine has it: classes loaded before the attach and after
// are instrumented, a class whose retransformation the JVM refuses keeps its
// code, and every refusal leaves the program running to its end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "JavaProcess.h"
#include "TestSupport.h"

// A java process running attachapp.Main: stopped at its "ready" line until a
// line arrives on its standard input.
struct RunningApp {
    pid_t shell = -1;
    int input = -1;
    std::string dir;
    long pid = 0;  // the JVM's own, from its ready line

    std::string out() const { return readFile(dir + "out"); }
    std::string err() const { return readFile(dir + "err"); }

    // Sends the line and waits for the end; the exit status.
    int finish() {
        if (write(input, "go\n", 3) != 3) ADD_FAILURE() << "the application's input is closed";
        close(input);
        int status = 0;
        waitpid(shell, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

static RunningApp startApp(const std::string& java, const std::string& options = "", const std::string& args = "") {
    RunningApp app;
    app.dir = makeTempDir();
    int pipeFds[2];
    if (pipe(pipeFds) != 0) abort();
    std::string command = "exec timeout 120 " + java + " " + options + " -cp " + QUIB_TEST_APPS +
                          " attachapp.Main " + args + " > " + app.dir + "out 2> " + app.dir + "err";
    app.shell = fork();
    if (app.shell == 0) {
        dup2(pipeFds[0], 0);
        close(pipeFds[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), (char*)NULL);
        _exit(127);
    }
    close(pipeFds[0]);
    app.input = pipeFds[1];
    // Bounded wait for the ready line (not a timing assumption: the line
    // comes, or the test fails after a minute).
    for (int i = 0; i < 3000 && app.pid == 0; i++) {
        std::string out = app.out();
        size_t ready = out.find("ready ");
        if (ready != std::string::npos && out.find('\n', ready) != std::string::npos) {
            app.pid = atol(out.c_str() + ready + 6);
        } else {
            usleep(20000);
        }
    }
    EXPECT_GT(app.pid, 0) << app.out() << app.err();
    return app;
}

struct Command {
    int status;
    std::string output;
};

// Runs a command line, standard output and error together.
static Command run(const std::string& command) {
    std::string out = makeTempDir() + "attach";
    int status = system(("(" + command + ") > " + out + " 2>&1 < /dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out)};
}

static Command quibattach(long pid, const std::string& configFile, const std::string& transformers) {
    return run(std::string(QUIB_BUILD_DIR) + "/quibattach " + std::to_string(pid) + " " + configFile +
               (transformers.empty() ? "" : " " + transformers));
}

static std::string attachConfig(const std::string& hooks = QUIB_TEST_HOOKS) {
    return writeTempFile(std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
                         "com.orx.bramel.quib.jvmpi.classpath=file:" + hooks + "\n" +
                         "com.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_ASM_JAR + "\n" +
                         "com.orx.bramel.quib.jvmpi.exclude=\n"
                         "com.orx.bramel.quib.jvmpi.include=attachapp.\n"
                         "com.orx.bramel.quib.jvmpi.modernClassFiles=true\n");
}

class Attach : public PerJdk {};

INSTANTIATE_TEST_SUITE_P(Jdk, Attach, testing::Values("17", "25"));

// The class called before the attach and the one loaded after it both carry
// the transformer's change; the log says once that the map stays off.
TEST_P(Attach, LoadedAndLaterClassesAreInstrumented) {
    RunningApp app = startApp(java);
    ASSERT_GT(app.pid, 0);
    Command attach = quibattach(app.pid, attachConfig(), "testhooks.ConstantTransformer");
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ("quibattach: attached to " + std::to_string(app.pid) + "\n", attach.output);
    EXPECT_EQ(0, app.finish());
    EXPECT_EQ("before ORIGINAL\nready " + std::to_string(app.pid) + "\nearly REPLACED\nlate REPLACED\nend\n",
              app.out());
    EXPECT_EQ(1, countLines(app.err(), "the class loader map stay off")) << app.err();
    EXPECT_FALSE(contains(app.err(), "QUIB: Error")) << app.err();
}

// The attach API of jdk.attach loads the host too (the option text then names
// the transformers itself); with retransform:false the loaded classes keep
// their code and only the later ones are instrumented.
TEST_P(Attach, AttachApiAndNoRetransformation) {
    RunningApp app = startApp(java);
    ASSERT_GT(app.pid, 0);
    std::string out = makeTempDir() + "api";
    std::string command = java + " -cp " + QUIB_TEST_APPS + " attachtool.AttachWithApi " +
                          std::to_string(app.pid) + " " + QUIB_JVMTI_LIBRARY +
                          " 'transformers:testhooks.ConstantTransformer;retransform:false;" + attachConfig() + "' > " +
                          out + " 2>&1";
    EXPECT_EQ(0, system(command.c_str()));
    EXPECT_EQ("loaded\n", readFile(out));
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "early ORIGINAL\nlate REPLACED\nend\n")) << app.out();
    EXPECT_FALSE(contains(app.err(), "retransformed")) << app.err();
}

// A transformer that adds a method: the JVM refuses to retransform the loaded
// classes, which keep their code; one line names them; the program runs on.
TEST_P(Attach, RefusedRetransformationKeepsTheOldCode) {
    RunningApp app = startApp(java);
    ASSERT_GT(app.pid, 0);
    Command attach = quibattach(app.pid, attachConfig(QUIB_TEST_ASM_HOOKS), "asmhooks.AddMethodTransformer");
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "early ORIGINAL\nlate ORIGINAL\nend\n")) << app.out();
    EXPECT_EQ(1, countLines(app.err(), "quib: the JVM refused to retransform 2 of 2 loaded classes: ")) << app.err();
    EXPECT_TRUE(contains(app.err(), "attachapp/Early")) << app.err();
    EXPECT_TRUE(contains(app.err(), "; they keep their old code.\n")) << app.err();
}

// A second attach and a configuration that cannot be read are refused with
// one line each; quibattach says it failed; the program runs to its end.
TEST_P(Attach, RefusalsLeaveTheProgramRunning) {
    RunningApp app = startApp(java);
    ASSERT_GT(app.pid, 0);
    std::string unreadable = makeTempDir() + "gone.properties";
    // quibattach checks what it can see itself; the JVM checks again.
    Command missing = quibattach(app.pid, unreadable, "");
    EXPECT_EQ(2, missing.status) << missing.output;
    EXPECT_TRUE(contains(missing.output, "cannot be read")) << missing.output;

    Command first = quibattach(app.pid, attachConfig(), "testhooks.ConstantTransformer");
    EXPECT_EQ(0, first.status) << first.output;
    Command second = quibattach(app.pid, attachConfig(), "testhooks.ConstantTransformer");
    EXPECT_EQ(1, second.status) << second.output;
    EXPECT_TRUE(contains(second.output, "failed")) << second.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "early REPLACED\nlate REPLACED\nend\n")) << app.out();
    EXPECT_EQ(1, countLines(app.err(), "quib: the engine is already loaded in this JVM; nothing was attached."))
        << app.err();
}

// The JVM checks the configuration too (its own view of the file system).
TEST_P(Attach, JvmRefusesAnUnreadableConfiguration) {
    RunningApp app = startApp(java);
    ASSERT_GT(app.pid, 0);
    std::string config = attachConfig();
    std::string jcmd = java.substr(0, java.size() - 4) + "jcmd";
    std::string out = makeTempDir() + "jcmd";
    std::string command = jcmd + " " + std::to_string(app.pid) + " JVMTI.agent_load " + QUIB_JVMTI_LIBRARY +
                          " " + config + ".missing > " + out + " 2>&1";
    ASSERT_EQ(0, system(command.c_str()));
    EXPECT_TRUE(contains(readFile(out), "return code: 102")) << readFile(out);
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "early ORIGINAL\nlate ORIGINAL\nend\n")) << app.out();
    EXPECT_TRUE(contains(app.err(), "quib: the configuration cannot be read: " + config +
                                        ".missing; nothing was attached.\n"))
        << app.err();
}

// JDK 21 and later can refuse dynamic agents altogether: quibattach says why
// and fails; the program goes on.
TEST(AttachRefused, JvmWithoutDynamicAgents) {
    if (!javaExists(JDK25_JAVA)) {
        GTEST_SKIP() << "skipped: no JDK 25 at " << JDK25_JAVA;
    }
    RunningApp app = startApp(JDK25_JAVA, "-XX:-EnableDynamicAgentLoading");
    ASSERT_GT(app.pid, 0);
    Command attach = quibattach(app.pid, attachConfig(), "testhooks.ConstantTransformer");
    EXPECT_EQ(1, attach.status) << attach.output;
    EXPECT_TRUE(contains(attach.output, "-XX:-EnableDynamicAgentLoading")) << attach.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "early ORIGINAL\nlate ORIGINAL\nend\n")) << app.out();
}

// The sweep hands a transformer each loaded class's defining loader and,
// since it retransforms, the class itself; a class loaded after the attach
// gets its loader too, and no class being redefined.
TEST_P(Attach, TransformersGetTheLoaderAndTheClassBeingRedefined) {
    RunningApp app = startApp(java);
    ASSERT_GT(app.pid, 0);
    Command attach = quibattach(app.pid, attachConfig(), "testhooks.ContextTransformer");
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "context attachapp/Early loader=app redefined=attachapp.Early\n")) << app.out();
    EXPECT_TRUE(contains(app.out(), "context attachapp/Late loader=app redefined=null\n")) << app.out();
    EXPECT_TRUE(contains(app.out(), "early REPLACED\n")) << app.out();
    EXPECT_TRUE(contains(app.out(), "late REPLACED\nend\n")) << app.out();
}

// Another agent retransforms a class after the attach: the JVM runs the
// class-load hook again from the original bytes, and quib makes its change
// again.
TEST_P(Attach, AnotherAgentsRetransformationKeepsQuibsChange) {
    RunningApp app = startApp(java, std::string("-javaagent:") + QUIB_TEST_RETRANSFORM_AGENT_JAR);
    ASSERT_GT(app.pid, 0);
    Command attach = quibattach(app.pid, attachConfig(), "testhooks.ConstantTransformer");
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "retransformed Early\nearly REPLACED\nlate REPLACED\nend\n")) << app.out()
                                                                                                  << app.err();
}

// Only a process id is taken: jcmd would read any other word as part of a
// main class name and attach to every JVM whose main class holds it.
TEST(AttachCommand, OnlyAProcessIdIsAccepted) {
    RunningApp app = startApp(JDK17_JAVA);
    ASSERT_GT(app.pid, 0);
    Command attach = run(std::string(QUIB_BUILD_DIR) + "/quibattach attachapp " + attachConfig() +
                         " testhooks.ConstantTransformer");
    EXPECT_EQ(2, attach.status) << attach.output;
    EXPECT_EQ("quibattach: 'attachapp' is not a process id\n", attach.output);
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "early ORIGINAL\nlate ORIGINAL\nend\n")) << app.out();
}

// A target whose executable cannot be read (another user's JVM): quibattach
// never runs a jcmd found by a relative path, here one planted in the working
// directory and reached through a PATH that names ".".
TEST(AttachCommand, PlantedJcmdIsNeverRun) {
    RunningApp app = startApp(JDK17_JAVA);
    ASSERT_GT(app.pid, 0);
    // The user nobody runs quibattach from a copy in a directory it can reach.
    std::string dir = makeTempDir();
    std::string marker = dir + "planted-jcmd-ran";
    ASSERT_EQ(0, system(("chmod 1777 " + dir + " && cp " + QUIB_BUILD_DIR + "/quibattach " + QUIB_JVMTI_LIBRARY +
                         " " + dir + " && printf '#!/bin/sh\\ntouch " + marker + "\\n' > " + dir +
                         "jcmd && chmod 755 " + dir + "jcmd && printf 'x=1\\n' > " + dir +
                         "quib.properties && chmod 644 " + dir + "quib.properties")
                            .c_str()));
    Command attach = run("cd " + dir + " && env -i PATH=.:/usr/bin:/bin setpriv --reuid=nobody --regid=nogroup " +
                         "--clear-groups ./quibattach " + std::to_string(app.pid) + " quib.properties");
    EXPECT_NE(0, attach.status) << attach.output;
    EXPECT_TRUE(contains(attach.output, "no jcmd found")) << attach.output;
    EXPECT_FALSE(fileExists(marker));
    EXPECT_EQ(0, app.finish());
}

// Installed under a path with a blank, with the configuration under one too.
TEST(AttachCommand, PathsWithBlanks) {
    std::string base = makeTempDir() + "with blank/";
    std::string prefix = base + "prefix";
    ASSERT_EQ(0, system((std::string(QUIB_CMAKE) + " --install " + QUIB_BUILD_DIR + " --prefix '" + prefix +
                         "' > /dev/null").c_str()));
    std::string config = base + "quib config.properties";
    ASSERT_EQ(0, system(("cp " + attachConfig() + " '" + config + "'").c_str()));
    RunningApp app = startApp(JDK17_JAVA);
    ASSERT_GT(app.pid, 0);
    Command attach = run("'" + prefix + "/bin/quibattach' " + std::to_string(app.pid) + " '" + config +
                         "' testhooks.ConstantTransformer");
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "early REPLACED\nlate REPLACED\nend\n")) << app.out();
}

// Checked JNI says nothing while the sweep goes over a few thousand loaded
// classes.
TEST(AttachCommand, CheckedJniIsSilentDuringTheSweep) {
    RunningApp app = startApp(JDK17_JAVA, "-Xcheck:jni", "many");
    ASSERT_GT(app.pid, 0);
    Command attach = quibattach(app.pid, attachConfig(), "testhooks.ConstantTransformer");
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "loaded 3000\n")) << app.out();
    EXPECT_TRUE(contains(app.out(), "early REPLACED\nlate REPLACED\nend\n")) << app.out();
    // Checked JNI writes its warnings to standard output.
    EXPECT_FALSE(contains(app.out(), "WARNING")) << app.out().substr(0, 2000);
    EXPECT_FALSE(contains(app.err(), "WARNING")) << app.err().substr(0, 2000);
}

// quibattach names the reason of a refusal itself: a second attach, and a
// process that is no JVM (at once, without waiting for an attach listener).
TEST(AttachCommand, RefusalsAreNamedByQuibattach) {
    RunningApp app = startApp(JDK17_JAVA);
    ASSERT_GT(app.pid, 0);
    EXPECT_EQ(0, quibattach(app.pid, attachConfig(), "").status);
    Command second = quibattach(app.pid, attachConfig(), "");
    EXPECT_EQ(1, second.status);
    EXPECT_EQ("quibattach: the attach to " + std::to_string(app.pid) +
                  " failed: the engine is already loaded in that JVM; nothing was attached\n",
              second.output);
    EXPECT_EQ(0, app.finish());

    Command notJvm = run("sleep 120 & pid=$!; " + std::string(QUIB_BUILD_DIR) + "/quibattach $pid " +
                         attachConfig() + "; status=$?; kill $pid; exit $status");
    EXPECT_EQ(2, notJvm.status) << notJvm.output;
    EXPECT_TRUE(contains(notJvm.output, "is not a JVM that accepts an attach\n")) << notJvm.output;
}

// quibattach --javaagent: the agent jar's agentmain gets the hook's
// Instrumentation, after the sweep; its transformer changes the classes
// loaded before (it retransforms them itself) and after.
TEST_P(Attach, AgentJarsGetTheirAgentmain) {
    RunningApp app = startApp(java);
    ASSERT_GT(app.pid, 0);
    Command attach = run(std::string(QUIB_BUILD_DIR) + "/quibattach --javaagent " + QUIB_TEST_ATTACH_AGENT_JAR +
                         "=hello " + std::to_string(app.pid) + " " + attachConfig());
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "agentmain hello\n")) << app.out() << app.err();
    EXPECT_TRUE(contains(app.out(), "early ATTACHED\nlate ATTACHED\nend\n")) << app.out() << app.err();
}
