// Attaching to a running JVM with quibattach, on OpenJDK 17 and on Temurin
// 25 where this machine has it: classes loaded before the attach and after
// are instrumented, a class whose retransformation the JVM refuses keeps its
// code, and every refusal leaves the program running to its end. quibattach
// runs no jcmd that another user could have replaced, and says which agent
// jar did not start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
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

// A hook of one's own, not the default hook, is offered the classes loaded
// before the attach too: the sweep reaches every hook.
TEST_P(Attach, SweepReachesAHookOfOnesOwn) {
    RunningApp app = startApp(java);
    ASSERT_GT(app.pid, 0);
    std::string config = readFile(attachConfig()) + "com.orx.bramel.quib.injector.IJVMPIClassLoadHook=testhooks.TextHook\n";
    Command attach = quibattach(app.pid, writeTempFile(config), "");
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_EQ("before ORIGINAL\nready " + std::to_string(app.pid) + "\nearly REPLACED\nlate REPLACED\nend\n",
              app.out());
    EXPECT_TRUE(contains(app.err(), "quib: 2 of ")) << app.err();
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

// The home of the build's JDK 17, and a JDK directory of the test's own
// around it: a copy of its launcher in bin/ (so that /proc/<pid>/exe of a JVM
// started from it lies in this directory), a copy of lib/server/libjvm.so
// (which a test may delete while the JVM runs), and links to the real JDK for
// everything else.
static std::string jdk17Home() { return JDK17_JAVA.substr(0, JDK17_JAVA.size() - strlen("/bin/java")); }

static std::string fakeJdk() {
    std::string dir = makeTempDir() + "jdk/";
    std::string script = "J='" + jdk17Home() + "' F='" + dir +
                         "' && mkdir -p \"$F/bin\" \"$F/lib/server\" && cp \"$J/bin/java\" \"$F/bin/\" && "
                         "cp \"$J/lib/server/libjvm.so\" \"$F/lib/server/\" && "
                         "for e in \"$J\"/* \"$J\"/lib/* \"$J\"/lib/server/*; do r=${e#\"$J\"/}; "
                         "[ -e \"$F/$r\" ] || ln -s \"$e\" \"$F/$r\" || exit 1; done";
    EXPECT_EQ(0, system(script.c_str())) << script;
    return dir;
}

static std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != NULL ? resolved : "";
}

static std::string quibattachWithJavaHome(long pid, const std::string& arguments) {
    return "JAVA_HOME=" + jdk17Home() + " " + QUIB_BUILD_DIR + "/quibattach " + std::to_string(pid) + " " +
           arguments;
}

// The target JVM's own jcmd runs only when no other user can have put it
// there or changed it: it and every directory above it belong to root or to
// this user, and none is writable by group or others (a sticky directory
// excepted: there only an entry's owner may replace it). One that fails is
// not run, one line says why, and JAVA_HOME's jcmd attaches instead. The
// planted jcmd records that it ran and hands on to the real one.
TEST(AttachCommand, TargetsJcmdRunsOnlyWhenNoOtherUserCanReplaceIt) {
    std::string jdk = fakeJdk();
    std::string marker = jdk + "jcmd-ran";
    ASSERT_EQ(0, system(("printf '#!/bin/sh\\ntouch " + marker + "\\nexec " + jdk17Home() +
                         "/bin/jcmd \"$@\"\\n' > " + jdk + "bin/jcmd")
                            .c_str()));
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    std::string otherUid = std::to_string(nobody->pw_uid);
    RunningApp app = startApp(jdk + "bin/java");
    ASSERT_GT(app.pid, 0);
    std::string pid = std::to_string(app.pid);
    ASSERT_EQ(jdk + "bin/java", realPath("/proc/" + pid + "/exe"));
    std::string config = attachConfig();

    struct Case {
        std::string change;   // made in the JDK directory
        std::string refusal;  // why the jcmd is not run; empty: it runs
    };
    const Case cases[] = {
        // First a refused one: JAVA_HOME's jcmd makes the one real attach.
        {"chown nobody bin/jcmd", "it is owned by uid " + otherUid},
        {"chmod 775 bin/jcmd", "it is writable by group or others"},
        {"chmod 757 bin/jcmd", "it is writable by group or others"},
        {"chmod 777 bin", jdk + "bin is writable by group or others"},
        {"chown nobody .", jdk.substr(0, jdk.size() - 1) + " is owned by uid " + otherUid},
        {"chmod 1777 bin", ""},
        {"true", ""},
    };
    std::string attached = "quibattach: attached to " + pid + "\n";
    std::string alreadyLoaded =
        "quibattach: the attach to " + pid + " failed: the engine is already loaded in that JVM; nothing was attached\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        ASSERT_EQ(0, system(("cd " + jdk + " && rm -f " + marker + " && chown $(id -u) . bin bin/jcmd && " +
                             "chmod 755 . bin bin/jcmd && " + c.change)
                                .c_str()));
        Command attach = run(quibattachWithJavaHome(app.pid, config + " testhooks.ConstantTransformer"));
        std::string answer = &c == &cases[0] ? attached : alreadyLoaded;
        EXPECT_EQ(&c == &cases[0] ? 0 : 1, attach.status) << attach.output;
        if (c.refusal.empty()) {
            EXPECT_EQ(answer, attach.output);
            EXPECT_TRUE(fileExists(marker));
        } else {
            EXPECT_EQ("quibattach: not running " + jdk + "bin/jcmd: " + c.refusal + "; using " +
                          realPath(jdk17Home() + "/bin/jcmd") + " instead\n" + answer,
                      attach.output);
            EXPECT_FALSE(fileExists(marker));
        }
    }
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "early REPLACED\nlate REPLACED\nend\n")) << app.out();
}

// A package upgrade deletes the libjvm.so of a running JVM: its memory map
// then shows "/.../libjvm.so (deleted)", and it is still a JVM that takes an
// attach.
TEST(AttachCommand, JvmWhoseLibjvmWasDeletedIsAttached) {
    std::string jdk = fakeJdk();
    RunningApp app = startApp(jdk + "bin/java");
    ASSERT_GT(app.pid, 0);
    ASSERT_EQ(0, unlink((jdk + "lib/server/libjvm.so").c_str()));
    std::string maps = readFile("/proc/" + std::to_string(app.pid) + "/maps");
    ASSERT_TRUE(contains(maps, " " + jdk + "lib/server/libjvm.so (deleted)\n")) << maps;
    ASSERT_FALSE(contains(maps, "/libjvm.so\n")) << maps;
    Command attach = run(quibattachWithJavaHome(app.pid, attachConfig() + " testhooks.ConstantTransformer"));
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ("quibattach: attached to " + std::to_string(app.pid) + "\n", attach.output);
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "early REPLACED\nlate REPLACED\nend\n")) << app.out();
}

// An agent's options and its jar's path reach agentmain intact with ';'
// (which ends an item of the option text), '"' (which ends jcmd's quoting)
// and '%' in them, and a "%3B" stays three characters.
TEST(AttachCommand, AgentOptionsAndJarPathsKeepSemicolonsQuotesAndPercents) {
    std::string dir = makeTempDir() + "a;b\"c%3B%/";
    ASSERT_EQ(0, system(("mkdir '" + dir + "' && cp " + QUIB_TEST_ATTACH_AGENT_JAR + " '" + dir + "agent.jar'").c_str()));
    RunningApp app = startApp(JDK17_JAVA);
    ASSERT_GT(app.pid, 0);
    Command attach = run(std::string(QUIB_BUILD_DIR) + "/quibattach --javaagent '" + dir +
                         "agent.jar=x;y=1;\"q\";%3B;100%' " + std::to_string(app.pid) + " " + attachConfig());
    EXPECT_EQ(0, attach.status) << attach.output;
    EXPECT_EQ(0, app.finish());
    EXPECT_TRUE(contains(app.out(), "agentmain x;y=1;\"q\";%3B;100%\n")) << app.out() << app.err();
}

#ifndef QUIB_TEST_THROWING_ATTACH_AGENT_JAR
#define QUIB_TEST_THROWING_ATTACH_AGENT_JAR ""
#endif

// An agent that does not start leaves quib attached and the other agents
// running; quibattach names the agent by the jar it was given, says why, and
// fails. From the tenth agent on, the JVM's answer no longer tells them apart.
TEST(AttachCommand, AgentsThatDoNotStartAreNamed) {
    const std::string notAJar = writeTempFile("not a jar\n");
    const std::string good = QUIB_TEST_ATTACH_AGENT_JAR;
    const std::string throwing = QUIB_TEST_THROWING_ATTACH_AGENT_JAR;
    std::string tenGood;
    for (int i = 0; i < 10; i++) tenGood += " --javaagent " + good + "=" + std::to_string(i);
    struct Case {
        std::string agents;  // quibattach's --javaagent arguments
        std::string named;   // the agent that the message names
        std::string why;
        std::string ran;  // what another agent's agentmain printed
    };
    const Case cases[] = {
        {"--javaagent " + notAJar, notAJar, "the JVM cannot read it", ""},
        {"--javaagent " + std::string(QUIB_JAR) + "=x", QUIB_JAR, "its manifest has no Agent-Class", ""},
        {"--javaagent " + good + "=first --javaagent " + throwing, throwing,
         "its Agent-Class cannot be loaded, has no agentmain, or its agentmain threw",
         "agentmain first\n"},
        {tenGood + " --javaagent " + QUIB_JAR, good + " (or one of the agents given after it)",
         "its manifest has no Agent-Class", "agentmain 9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agents);
        if (c.named.empty()) {
            ADD_FAILURE() << "tests/CMakeLists.txt defines no QUIB_TEST_THROWING_ATTACH_AGENT_JAR";
            continue;
        }
        RunningApp app = startApp(JDK17_JAVA);
        ASSERT_GT(app.pid, 0);
        Command attach = run(std::string(QUIB_BUILD_DIR) + "/quibattach " + c.agents + " " +
                             std::to_string(app.pid) + " " + attachConfig() + " testhooks.ConstantTransformer");
        EXPECT_EQ(1, attach.status) << attach.output;
        EXPECT_EQ("quibattach: attached to " + std::to_string(app.pid) + ", but the agent " + c.named +
                      " did not start: " + c.why + " (the JVM's standard error says more)\n",
                  attach.output);
        EXPECT_EQ(0, app.finish());
        EXPECT_EQ(1, countLines(app.err(), " loaded classes retransformed")) << app.err();
        EXPECT_TRUE(contains(app.out(), c.ran + "early ")) << app.out() << app.err();
        EXPECT_TRUE(contains(app.out(), "\nend\n")) << app.out();
    }
}

// --help and -h print the usage on standard output and succeed; a wrong
// command line prints it on standard error and exits 2, as does text that
// jcmd would misread: a line break (which would start another jcmd command)
// or a '"' in a path that goes to jcmd raw.
TEST(AttachCommand, HelpAndArgumentsRefusedBeforeAnyAttach) {
    const std::string usage = "usage: quibattach [--javaagent <jar>[=<options>]]... <pid> <configuration file> "
                              "[transformer classes]\n";
    std::string quoted = makeTempDir() + "q\"uote.properties";
    ASSERT_EQ(0, system(("cp " + attachConfig() + " '" + quoted + "'").c_str()));
    struct Case {
        std::string arguments;
        int status;
        std::string out;  // standard output starts with it
        std::string err;  // standard error starts with it
    };
    const Case cases[] = {
        {"--help", 0, usage, ""},
        {"-h", 0, usage, ""},
        {"", 2, "", usage},
        {"--javaagent", 2, "", usage},
        {"1 a b c", 2, "", usage},
        {"--javaagent '" + std::string(QUIB_TEST_ATTACH_AGENT_JAR) + "=a\nJVMTI.agent_load /x.so' 1 " +
             attachConfig(),
         2, "", "quibattach: an agent jar and its options cannot hold a line break\n"},
        {"1 '" + quoted + "'", 2, "", "quibattach: the path " + quoted + " cannot hold '\"' or end in '\\'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string command = std::string(QUIB_BUILD_DIR) + "/quibattach " + c.arguments;
        Command out = run(command + " 2>/dev/null");
        Command err = run(command + " >/dev/null");
        EXPECT_EQ(c.status, out.status);
        EXPECT_EQ(0u, out.output.rfind(c.out, 0)) << out.output;
        EXPECT_EQ(c.out.empty(), out.output.empty()) << out.output;
        EXPECT_EQ(0u, err.output.rfind(c.err, 0)) << err.output;
        EXPECT_EQ(c.err.empty(), err.output.empty()) << err.output;
    }
}
