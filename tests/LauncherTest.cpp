// quiblaunch run as a user runs it: as a child process, in temporary
// directories, with a fake Java launcher that records its arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

extern char** environ;

// Status is the launcher's exit code, or -1 when it did not exit normally (for example, when
// killed by a signal). out and err hold the whole contents of its stdout and stderr files.
struct LaunchResult {
    int status;
    std::string out;
    std::string err;
};

// A sorted map, so each variable appears once and the child builds its environment in key order.
typedef std::map<std::string, std::string> Env;

static std::string FAKE_AGENT = QUIB_FAKE_AGENT;

// A launcher environment whose Java launcher is the fake agent.
class Launcher : public testing::Test {
protected:
    std::string dir;  // KEV_HOME and the working directory
    // The fake agent writes one argument per line to this file, named to it through
    // FAKE_AGENT_ARGS. The tests treat its absence as proof that no agent was started.
    std::string argsFile;
    Env env;
    // Agents forked by startAgent, kept so that TearDown can kill them even when a test fails
    // before its own checks.
    std::vector<pid_t> started;

    void SetUp() override {
        // Agents outlive the launcher that started them: they become the
        // test's children, so that the test reaps them once they are killed.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The returned path ends with a separator, which dir + "args.txt" relies on.
        dir = makeTempDir();
        argsFile = dir + "args.txt";
        // KEV_HOME drops that separator with substr(0, size - 1): "/tmp/x/" becomes "/tmp/x". All
        // eight variables that EachMissingVariableEndsBeforeAnythingStarts removes are set here,
        // so a test can remove exactly one.
        env = {{"PATH", "/usr/bin:/bin"},
               {"KEV_HOME", dir.substr(0, dir.size() - 1)},
               {"JAVA", FAKE_AGENT},
               {"HPATH", "/h"},
               {"TPATH", "/t"},
               {"JARPATH", "/a/agent.jar"},
               {"KEV_LOGGING_JAR", "/a/log.jar"},
               {"LOGGING_PROPERTIES", "-Dlog=x"},
               {"RUNTIME_PROPERTIES", "-Da=1"},
               {"FAKE_AGENT_ARGS", argsFile}};
    }

    void TearDown() override {
        // Killed with SIGKILL but not waited for here.
        for (pid_t pid : started) kill(pid, SIGKILL);
        // recordedPid gives 0 for a missing, empty or non-numeric file, and pid > 0 also rules out
        // negative text. Without that check, kill(0) would signal the test's own process group,
        // and kill(-1) every process it may signal.
        int pid = recordedPid();
        if (pid > 0) kill(pid, SIGKILL);
    }

    // Runs quiblaunch with args; uid >= 0 runs it as that user, who may then
    // be kept from creating processes. The other user runs a copy of the
    // launcher (and of the fake agent) in a directory of its own: the build
    // directory may lie where only its owner can reach it.
    LaunchResult launch(const std::vector<std::string>& args, const std::string& workDir = "", int uid = -1,
                        bool noNewProcesses = false) {
        // Output files are truncated on each launch, so a LaunchResult holds only that run's
        // output.
        std::string out = dir + "launcher.out";
        std::string err = dir + "launcher.err";
        std::string launcher = QUIB_LAUNCHER;
        if (uid >= 0) {
            // 0755 lets the other uid enter the directory and read and run the copies.
            std::string copies = makeTempDir();
            chmod(copies.c_str(), 0755);
            std::string command = "cp " + launcher + " " + FAKE_AGENT + " " + copies;
            // A failed copy is only recorded, not fatal. The child's access check then reports it
            // and exits with 124.
            if (system(command.c_str()) != 0) ADD_FAILURE() << command;
            launcher = copies + "quiblaunch";
            // JAVA is moved to the copied fake agent only if a test kept it set, so a test that
            // erased JAVA still runs without it.
            if (env.count("JAVA") != 0) env["JAVA"] = copies + "fake-gormagent";
        }
        pid_t pid = fork();
        if (pid == 0) {
            // The output files are opened before any change of user, so they are created by the
            // test's own user.
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            // Codes 120 to 124 mark which setup step in the child failed, before the launcher ever
            // ran.
            if (chdir((workDir.empty() ? dir : workDir).c_str()) != 0) _exit(120);
            // The group is changed first, because after setuid to a non-root user the process can
            // no longer change its group. The gid uses the same number as the uid.
            if (uid >= 0 && (setgid((gid_t)uid) != 0 || setuid((uid_t)uid) != 0)) _exit(121);
            if (access(launcher.c_str(), X_OK) != 0) {
                fprintf(stderr, "test: %s cannot be run as uid %d\n", launcher.c_str(), uid);
                _exit(124);
            }
            // A limit of zero processes makes the launcher's own fork fail. It is set after the
            // change of user because the limit is not enforced for a root process.
            struct rlimit none = {0, 0};
            if (noNewProcesses && setrlimit(RLIMIT_NPROC, &none) != 0) _exit(123);
            // texts owns the strings, so the char pointers in envp stay valid until execve.
            std::vector<std::string> texts;
            for (auto& kv : env) texts.push_back(kv.first + "=" + kv.second);
            std::vector<char*> envp;
            for (auto& t : texts) envp.push_back((char*)t.c_str());
            envp.push_back(NULL);
            // argv[0] is the launcher path, which the usage message echoes back.
            std::vector<char*> argv = {(char*)launcher.c_str()};
            for (auto& a : args) argv.push_back((char*)a.c_str());
            argv.push_back(NULL);
            execve(launcher.c_str(), argv.data(), envp.data());
            // Reached only if execve itself fails.
            _exit(122);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        LaunchResult run;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = readFile(out);
        run.err = readFile(err);
        return run;
    }

    int recordedPid() {
        // atoi yields 0 for text that is not a number, so "abc" reads the same as no file.
        std::string text = readFile(dir + "KEV.pid");
        return text.empty() ? 0 : atoi(text.c_str());
    }

    // The fake agent's arguments, once it has written them all (the main
    // class comes last).
    std::vector<std::string> agentArgs() {
        // Polls for up to 500 × 10 ms = 5 s until the main-class line, written last, is present.
        // After that it parses whatever the file holds.
        for (int i = 0; i < 500 && readFile(argsFile).find("AgentExecution\n") == std::string::npos; i++) {
            usleep(10000);
        }
        std::vector<std::string> words;
        std::string text = readFile(argsFile), word;
        // One argument per line, so "/t dir" stays a single element despite its space. Text after
        // the last newline is dropped, so only complete lines count.
        for (char c : text) {
            if (c == '\n') {
                words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return words;
    }

    // Starts a fake agent process directly (another agent process), and
    // waits until the process list names it so.
    pid_t startAgent() {
        pid_t pid = fork();
        if (pid == 0) {
            execl(FAKE_AGENT.c_str(), FAKE_AGENT.c_str(), (char*)NULL);
            _exit(1);
        }
        started.push_back(pid);
        std::string comm = "/proc/" + std::to_string(pid) + "/comm";
        // Waits up to 5 s until /proc/<pid>/comm names the fake agent. Until then the fork still
        // runs the test's image under the test's name, and a search for agent processes by name
        // would miss it.
        for (int i = 0; i < 500 && readFile(comm) != "fake-gormagent\n"; i++) usleep(10000);
        return pid;
    }
};

static bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

static bool alive(pid_t pid) {
    // A killed child of the test is a zombie until reaped: reap it first.
    int status;
    // This reaps only the test's own children: a killed one is reported dead instead of lingering
    // as a zombie. For any other pid, waitpid fails and the /proc check decides.
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // No stat file means no such process.
    if (stat.empty()) return false;
    size_t close = stat.rfind(')');
    // The state letter sits two characters after the last ')'. rfind skips any ')' inside the
    // command name: in "123 (fake-gormagent) S ..." the character at close + 2 is 'S'.
    return close != std::string::npos && stat[close + 2] != 'Z';
}

static bool waitUntilDead(pid_t pid) {
    // Gives a process up to 200 × 10 ms = 2 s to die.
    for (int i = 0; i < 200; i++) {
        if (!alive(pid)) return true;
        usleep(10000);
    }
    return false;
}

static const char* const ENV_ERROR =
    "Error attempting to read the environment variables.\n"
    "The installation may be corrupt. You may need to reinstall the product.\n";
static const char* const X_ERROR = "Error: Unable to load X Window system. xmessage cannot be loaded in this console.\n\n";

TEST_F(Launcher, WrongArgumentsPrintTheUsage) {
    // No arguments, a word without a dash, both flags, and an unknown flag: each must exit 255 and
    // print the usage.
    for (auto args : std::vector<std::vector<std::string>>{{}, {"start"}, {"-start", "-stop"}, {"-restart"}}) {
        LaunchResult run = launch(args);
        EXPECT_EQ(255, run.status);
        EXPECT_EQ(std::string("Usage: ") + QUIB_LAUNCHER + " [-start | -stop]\n", run.err);
    }
    EXPECT_FALSE(fileExists(argsFile));
}

TEST_F(Launcher, EachMissingVariableEndsBeforeAnythingStarts) {
    for (const char* name : {"KEV_HOME", "JAVA", "HPATH", "TPATH", "JARPATH", "KEV_LOGGING_JAR", "LOGGING_PROPERTIES",
                             "RUNTIME_PROPERTIES"}) {
        // The saved copy is restored after each run, so exactly one variable is missing at a time.
        Env saved = env;
        env.erase(name);
        LaunchResult run = launch({"-start"});
        env = saved;
        EXPECT_EQ(255, run.status) << name;
        // No display: the window's failure line comes first (after what
        // xmessage itself says about the display).
        EXPECT_TRUE(endsWith(run.err, std::string(X_ERROR) + ENV_ERROR)) << name << ": " << run.err;
        // No arguments file and no recorded pid mean nothing was started.
        EXPECT_FALSE(fileExists(argsFile)) << name;
        EXPECT_EQ(0, recordedPid()) << name;
    }
}

TEST_F(Launcher, StartsTheExactCommandAndRecordsIt) {
    // The empty RUNTIME_PROPERTIES must add no argument, the double space must split
    // LOGGING_PROPERTIES into exactly two, and the space in TPATH must stay inside the single
    // class-path argument.
    env["RUNTIME_PROPERTIES"] = "";
    env["LOGGING_PROPERTIES"] = "-Dlog=x  -Dother=y";
    env["TPATH"] = "/t dir";
    LaunchResult run = launch({"-start"});
    EXPECT_EQ(0, run.status) << run.err;
    std::vector<std::string> expected = {FAKE_AGENT, "-Dlog=x", "-Dother=y", "-classpath"};
    // HPATH's jars come first, then TPATH's, then JARPATH and KEV_LOGGING_JAR.
    std::string classPath = "/h/kev-runtime.jar:/h/kev-agent-core.jar:/h/kev-probes.jar:/h/kev-config.jar:"
                            "/h/kev-transport.jar:/h/kev-collector.jar:/h/kev-instrument.jar:/h/kev-scheduler.jar:"
                            "/h/kev-security.jar:/h/kev-metrics.jar:/h/kev-persistence.jar:/h/kev-util.jar:"
                            "/t dir/commons-logging.jar:/t dir/commons-codec.jar:/t dir/commons-io.jar:"
                            "/t dir/commons-lang.jar:/t dir/xercesImpl.jar:/t dir/xml-apis.jar:/t dir/log4j.jar:"
                            "/t dir/jaxb-api.jar:/t dir/activation.jar:/t dir/mail.jar:/a/agent.jar:/a/log.jar";
    expected.push_back(classPath);
    expected.push_back("com.orx.kev.runtime.AgentExecution");
    EXPECT_EQ(expected, agentArgs());
    int pid = recordedPid();
    ASSERT_GT(pid, 0);
    // The pid file holds the process id and a newline, nothing more.
    EXPECT_EQ(std::to_string(pid) + "\n", readFile(dir + "KEV.pid"));
    EXPECT_TRUE(alive(pid));
    // kevWriteTest is expected in KEV_HOME, which is also the working directory here.
    EXPECT_TRUE(fileExists(dir + "kevWriteTest"));
}

TEST_F(Launcher, DebugLinesShowTheSettings) {
    // Being set is enough: the empty value still turns the debug lines on.
    env["DEBUG_KEV_LAUNCHER"] = "";
    LaunchResult run = launch({"-start"});
    EXPECT_EQ(0, run.status);
    // find returning 0 means the debug lines open stderr. In cmdStr, runtime properties come
    // before logging properties and the class path is quoted.
    EXPECT_EQ(0u, run.err.find("hpath = /h\ntpath = /t\nkevma = /a/agent.jar\nlogging_props = -Dlog=x\n"
                               "kev_logging_jar: /a/log.jar\nruntime_properties: -Da=1\njava = " +
                               FAKE_AGENT + "\ncmdStr = " + FAKE_AGENT + " -Da=1 -Dlog=x -classpath \"/h/kev-runtime.jar:"))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("\" com.orx.kev.runtime.AgentExecution\nLaunched process " +
                                              std::to_string(recordedPid()) + "\n"))
        << run.err;
}

TEST_F(Launcher, StartRefusesWhileTheRecordedAgentLives) {
    ASSERT_EQ(0, launch({"-start"}).status);
    int first = recordedPid();
    // The first agent must finish writing before its file is deleted. Otherwise a late write could
    // recreate the file and look like a second agent.
    agentArgs();
    unlink(argsFile.c_str());
    std::string before = readFile(dir + "KEV.pid");
    LaunchResult again = launch({"-start"});
    EXPECT_EQ(255, again.status);
    EXPECT_EQ("This system is already being monitored.\n", again.err);
    EXPECT_EQ(before, readFile(dir + "KEV.pid"));
    // Gives a wrongly started agent 100 ms to write its arguments before their absence is checked.
    usleep(100000);
    EXPECT_FALSE(fileExists(argsFile));

    // Once it has died, -start starts a new one and records the new id.
    kill(first, SIGKILL);
    // The agent must be gone before the next -start, or the launcher would still see it alive.
    ASSERT_TRUE(waitUntilDead(first));
    EXPECT_EQ(0, launch({"-start"}).status);
    EXPECT_NE(first, recordedPid());
    EXPECT_TRUE(alive(recordedPid()));
}

TEST_F(Launcher, StopKillsTheRecordedAndEveryAgentProcess) {
    ASSERT_EQ(0, launch({"-start"}).status);
    int recorded = recordedPid();
    // Neither of these agents is recorded in KEV.pid, so -stop can only reach them by looking for
    // agent processes.
    pid_t other1 = startAgent();
    pid_t other2 = startAgent();
    LaunchResult stop = launch({"-stop"});
    EXPECT_EQ(0, stop.status) << stop.err;
    EXPECT_TRUE(waitUntilDead(recorded));
    EXPECT_TRUE(waitUntilDead(other1));
    EXPECT_TRUE(waitUntilDead(other2));
    // -stop removes the pid file, which is why the second -stop finds nothing to stop.
    EXPECT_FALSE(fileExists(dir + "KEV.pid"));
    LaunchResult again = launch({"-stop"});
    EXPECT_EQ(255, again.status);
    EXPECT_EQ("The system is no longer being monitored.\n", again.err);
}

TEST_F(Launcher, PidFileWithoutAProcessIdCountsAsNone) {
    pid_t bystander = startAgent();
    // Non-numeric, zero, negative and empty contents all lack a usable process id. Signalling 0 or
    // -1 would reach a process group or every process, which the checks after the loop would
    // detect.
    for (const char* content : {"abc\n", "0\n", "-1\n", ""}) {
        FILE* f = fopen((dir + "KEV.pid").c_str(), "w");
        fputs(content, f);
        fclose(f);
        LaunchResult stop = launch({"-stop"});
        EXPECT_EQ(255, stop.status) << content;
        EXPECT_EQ("The system is no longer being monitored.\n", stop.err) << content;
    }
    // Nothing was signalled, neither process groups nor agent processes.
    EXPECT_TRUE(alive(bystander));
    EXPECT_TRUE(alive(getpid()));
    // A pid file holding -1 must not block a new start, and the new id replaces it.
    FILE* f = fopen((dir + "KEV.pid").c_str(), "w");
    fputs("-1\n", f);
    fclose(f);
    EXPECT_EQ(0, launch({"-start"}).status);
    EXPECT_GT(recordedPid(), 0);
}

TEST_F(Launcher, UnwritableWorkingDirectoryStopsTheStart) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
    std::string locked = makeTempDir();
    // Mode 0555 makes the working directory unwritable for the other user.
    chmod(locked.c_str(), 0555);
    // dir is opened to everyone, so only the working directory is unwritable for the other user.
    chmod(dir.c_str(), 0777);
    LaunchResult run = launch({"-start"}, locked, 65534);
    // The launcher refuses to start, yet still exits with 0.
    EXPECT_EQ(0, run.status);
    EXPECT_TRUE(endsWith(run.err, std::string(X_ERROR) +
                  "Unable to start monitoring due to file system read/write restrictions.\n"
                  "Please ensure you login to the operating system using an Adminsitrator or root account.\n"))
        << run.err;
    EXPECT_FALSE(fileExists(argsFile));
    EXPECT_FALSE(fileExists(dir + "KEV.pid"));
}

TEST_F(Launcher, FailedForkIsReportedAndNothingRecorded) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
    chmod(dir.c_str(), 0777);
    // With no processes allowed for that user, the launcher's fork fails with the error number the
    // message shows.
    LaunchResult run = launch({"-start"}, "", 65534, true);
    EXPECT_EQ(255, run.status);
    EXPECT_EQ("Error occurred trying to launch kev agent: 11\n", run.err);  // EAGAIN
    EXPECT_FALSE(fileExists(dir + "KEV.pid"));
    EXPECT_FALSE(fileExists(argsFile));
}

TEST_F(Launcher, WithoutXmessageTheCriticalLineComesFirst) {
    // With xmessage unreachable on PATH, the missing JAVA raises the error window, which cannot
    // appear.
    env["PATH"] = "/nonexistent";
    env.erase("JAVA");
    LaunchResult run = launch({"-start"});
    EXPECT_EQ(255, run.status);
    // Here the critical line comes before X_ERROR; in EachMissingVariableEndsBeforeAnythingStarts,
    // X_ERROR comes first.
    EXPECT_EQ(std::string("Critical Error: Unable to create new thread. The program will now terminate.\n") + X_ERROR +
                  ENV_ERROR,
              run.err);
}

TEST_F(Launcher, PlantedLinksAtTheOldListFilesAreNeverFollowed) {
    std::string target = dir + "precious.txt";
    FILE* f = fopen(target.c_str(), "w");
    fputs("precious\n", f);
    fclose(f);
    // Fixed paths in /tmp. Any existing entry is removed first so symlink can succeed.
    const char* links[] = {"/tmp/running.pids", "/tmp/gormagent.pids"};
    for (const char* link : links) {
        unlink(link);
        ASSERT_EQ(0, symlink(target.c_str(), link));
    }
    ASSERT_EQ(0, launch({"-start"}).status);
    int recorded = recordedPid();
    // The launcher still detects the running agent while the links are in place.
    EXPECT_EQ(255, launch({"-start"}).status);  // the live agent is still seen
    pid_t other = startAgent();
    EXPECT_EQ(0, launch({"-stop"}).status);
    EXPECT_TRUE(waitUntilDead(recorded));
    EXPECT_TRUE(waitUntilDead(other));
    // The target's contents are unchanged, and each link still points at it.
    EXPECT_EQ("precious\n", readFile(target));
    for (const char* link : links) {
        char buffer[512];
        // readlink adds no terminating NUL, so n bounds the string. A failure (-1) yields an empty
        // string, which then fails the comparison.
        ssize_t n = readlink(link, buffer, sizeof buffer);
        EXPECT_EQ(target, std::string(buffer, n > 0 ? (size_t)n : 0));
        unlink(link);
    }
}

// A real X server (Xvfb) and xmessage: the window appears and the launcher
// waits until it is closed.
TEST_F(Launcher, ErrorWindowAppearsAndIsWaitedFor) {
    if (system("command -v Xvfb >/dev/null && command -v xmessage >/dev/null && command -v xwininfo >/dev/null") != 0) {
        GTEST_SKIP() << "Xvfb, xmessage or xwininfo missing";
    }
    // The display number comes from the pid so parallel runs are unlikely to collide: pid 1234
    // gives 90 + 234 = ":324".
    const std::string display = ":" + std::to_string(90 + getpid() % 500);
    pid_t xvfb = fork();
    if (xvfb == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "640x480x16", "-nolisten", "tcp", (char*)NULL);
        _exit(1);
    }
    std::string probe = "DISPLAY=" + display + " xwininfo -root >/dev/null 2>&1";
    // Waits up to 100 × 50 ms = 5 s for the new server to answer.
    for (int i = 0; i < 100 && system(probe.c_str()) != 0; i++) usleep(50000);

    env["DISPLAY"] = display;
    // Without HPATH, the launcher fails and shows its error window.
    env.erase("HPATH");
    std::string err = dir + "window.err";
    // launch blocks in waitpid until the window closes, so it runs in a forked child while the
    // parent watches the window. The child passes back its status as its exit code and its stderr
    // through a file.
    pid_t launcher = fork();
    if (launcher == 0) {
        LaunchResult run = launch({"-start"});
        FILE* f = fopen(err.c_str(), "w");
        fputs(run.err.c_str(), f);
        fclose(f);
        _exit(run.status);
    }
    // Matches the window by its title and class in the window tree. grep -c exits 0 only when at
    // least one line matches.
    std::string listWindows = "DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null | grep -c '\"Error\": (\"Error\" \"Xmessage\")'";
    bool shown = false;
    for (int i = 0; i < 100 && !shown; i++) {
        shown = system((listWindows + " >/dev/null").c_str()) == 0;
        if (!shown) usleep(50000);
    }
    EXPECT_TRUE(shown) << "no xmessage window appeared";
    usleep(300000);
    int status = 0;
    // After 300 ms, waitpid with WNOHANG must return 0: the launcher is still running.
    EXPECT_EQ(0, waitpid(launcher, &status, WNOHANG)) << "the launcher did not wait for the window";
    // Close the window: its client goes, as when the user closes it.
    system("pkill -x xmessage");
    waitpid(launcher, &status, 0);
    EXPECT_EQ(255, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, readFile(err).find(ENV_ERROR));
    EXPECT_FALSE(fileExists(argsFile));
    // The X server is stopped last, after the launcher has exited.
    kill(xvfb, SIGTERM);
    waitpid(xvfb, NULL, 0);
}
