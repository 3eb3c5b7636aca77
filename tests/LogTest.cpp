// The engine log: gates, prefixes, streams, trace indentation, the log file.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "TestSupport.h"
#include "log/Log.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Writes one line of each kind: an error, a warning, a plain text line, and an entry/exit pair
// nested inside another. The tests can then tell from the two captured streams which kinds a
// configuration lets through, and how trace lines indent with depth.
static void writeOneOfEach() {
    logError("e %d", 1);
    logMessage("w %s", "x");
    logText("t");
    logEntry("outer");
    logEntry("inner");
    logExit("inner");
    logExit("outer");
}

// Before the attempt to read a configuration, every line is written (the
// lines about reading it among them).
TEST(Log, BeforeAnyConfigurationEveryLineIsWritten) {
    // Both streams are captured because error and warning lines go to stderr, while text and trace
    // lines go to stdout.
    CaptureStdout();
    CaptureStderr();
    writeOneOfEach();
    std::string err = GetCapturedStderr();
    std::string out = GetCapturedStdout();
    // Error and warning lines carry the prefix and their kind. The text line carries the prefix
    // alone. Trace lines have no prefix and mark entry with "-->" and exit with "<--"; the inner
    // pair is indented two spaces.
    EXPECT_EQ("QUIB: Error: e 1\nQUIB: Warning: w x\n", err);
    EXPECT_EQ("QUIB: t\n-->  outer\n  -->  inner\n  <--  inner\n<--  outer\n", out);
}

// Each case starts with error lines on and the other three kinds off, then reads one configuration
// text. A case that turns one flag on shows exactly that kind added to the lone error line. The
// loggingException=false case shows that error lines can be silenced too.
TEST(Log, FlagsGateEachKindOnceAFileWasRead) {
    const struct {
        const char* text;
        const char* err;
        const char* out;
    } cases[] = {
        {"", "QUIB: Error: e 1\n", ""},
        {"com.orx.bramel.quib.jvmpi.logging.loggingException=false", "", ""},
        {"com.orx.bramel.quib.jvmpi.logging.loggingMessage=true", "QUIB: Error: e 1\nQUIB: Warning: w x\n", ""},
        {"com.orx.bramel.quib.jvmpi.logging.loggingText=true", "QUIB: Error: e 1\n", "QUIB: t\n"},
        {"com.orx.bramel.quib.jvmpi.logging.loggingEntryExit=true", "QUIB: Error: e 1\n",
         "-->  outer\n  -->  inner\n  <--  inner\n<--  outer\n"},
    };
    for (auto& c : cases) {
        // The flags are reset on every pass so that each case starts from the same state, whatever
        // the previous case set in the shared config.
        config.loggingException = TRUE;
        config.loggingMessage = config.loggingText = config.loggingEntryExit = FALSE;
        // The empty text is a successful read with no lines, so its row shows the state after any
        // read: error lines only.
        ASSERT_EQ(TRUE, initializeWith(c.text));
        CaptureStdout();
        CaptureStderr();
        writeOneOfEach();
        EXPECT_EQ(c.err, GetCapturedStderr()) << c.text;
        EXPECT_EQ(c.out, GetCapturedStdout()) << c.text;
    }
}

TEST(Log, LogFileGetsAHeaderAndTheLinesButNotTheTrace) {
    std::string dir = makeTempDir();
    std::string logPath = dir + "engine.log";
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.logging.logFile=" + logPath +
                                   "\ncom.orx.bramel.quib.jvmpi.logging.loggingEntryExit=true"
                                   "\ncom.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n"));
    // Reading the configuration does not create the file; it appears only when the first line is
    // written.
    EXPECT_FALSE(fileExists(logPath));  // opened by the first line only
    CaptureStdout();
    CaptureStderr();
    logError("first");
    logEntry("traced");
    logExit("traced");
    logMessage("second");
    EXPECT_EQ("", GetCapturedStderr());
    // Trace lines still reach stdout. Error and warning lines go to the file instead of stderr.
    EXPECT_EQ("-->  traced\n<--  traced\n", GetCapturedStdout());
    std::string text = readFile(logPath);
    // The file begins with a header line that starts with a run of dashes and a space. Nothing
    // else on that line is checked.
    ASSERT_EQ(0u, text.find("--------------- ")) << text;
    size_t headerEnd = text.find('\n');
    // After the header come the two lines in order, with the same prefixes they have on stderr. No
    // trace lines are written to the file.
    EXPECT_EQ("QUIB: Error: first\nQUIB: Warning: second\n", text.substr(headerEnd + 1));
}

TEST(Log, LogFileThatCannotBeOpenedIsReportedOnce) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.logging.logFile=/nonexistent/dir/engine.log\n"
                                   "com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n"));
    CaptureStderr();
    logError("one");
    logMessage("two");
    // The open failure is reported once, as an error line that carries fopen's errno (2 for the
    // missing directory). Both later lines then appear on stderr without a second report.
    EXPECT_EQ(
        "QUIB: Error: Error opening log file '/nonexistent/dir/engine.log' for writing (fopen=2)!\n"
        "QUIB: Error: one\nQUIB: Warning: two\n",
        GetCapturedStderr());
}

// Once the attempt to read a configuration is over, the log follows the
// default flags even when no file could be read: only error lines (among
// them the one that says why the read failed).
TEST(Log, AfterAFailedReadTheDefaultsHold) {
    // The file name is joined to a fresh temporary directory, so the file cannot exist.
    std::string missing = makeTempDir() + "no-such.properties";
    // The valid line comes before the bad escape. Because the whole file is ignored, the
    // loggingEntryExit=true line must not take effect, which the empty stdout check confirms.
    std::string badEscape = writeTempFile("com.orx.bramel.quib.jvmpi.logging.loggingEntryExit=true\n\\uZZZZ\n");
    const struct {
        const char* what;
        std::string file;
        std::string readError;
    } cases[] = {
        {"missing file", missing, "QUIB: Error: Error opening config file '" + missing + "' (No such file or directory)!\n"},
        {"invalid escape", badEscape, "QUIB: Error: Invalid Unicode escape sequence: \\uZZZZ; the whole configuration file is ignored: a "
                                         "backslash before u is written \\u005C!\n"},
        {"no file named", "",
         "QUIB: Error: No configuration file is named: name one after the agent library "
         "(-agentpath:<directory>/libquibjvmti.so=<file>, or -Xrunquibagent:<file>) or in DROMQUIB_PROPS; quib "
         "runs with its defaults!\n"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(passesInChild([&]() {
            CaptureStderr();
            // An empty file string stands for "no configuration named" and is passed as NULL.
            quibInitialize(c.file.empty() ? NULL : (char*)c.file.c_str());
            // The read's own error output is taken separately so it can be compared whole, apart
            // from the lines written after it.
            std::string readErr = GetCapturedStderr();
            CaptureStdout();
            CaptureStderr();
            writeOneOfEach();
            std::string err = GetCapturedStderr();
            std::string out = GetCapturedStdout();
            return readErr == c.readError && err == "QUIB: Error: e 1\n" && out.empty();
        })) << c.what;
    }
}

// Lines of many threads at once never run into each other.
TEST(Log, LinesOfManyThreadsStayWhole) {
    // Entry and exit lines are turned on so that every thread writes to both streams.
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.logging.loggingEntryExit=true\n"));
    CaptureStdout();
    CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t]() {
            // The 200-character tail makes each line long, so two writes that interleave would
            // leave a line the pattern rejects.
            std::string name = "thread." + std::to_string(t) + "." + std::string(200, 'x');
            for (int i = 0; i < 300; i++) {
                logError("thread %d line %d %s", t, i, name.c_str());
                logEntry(name.c_str());
                logExit(name.c_str());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::string err = GetCapturedStderr();
    std::string out = GetCapturedStdout();
    const struct {
        const std::string* text;
        std::regex line;
    } streams[] = {{&err, std::regex("QUIB: Error: thread [0-7] line [0-9]+ thread\\.[0-7]\\.x{200}")},
                   {&out, std::regex("(-->|<--)  thread\\.[0-7]\\.x{200}")}};
    for (const auto& s : streams) {
        std::istringstream lines(*s.text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            EXPECT_TRUE(std::regex_match(line, s.line)) << line;
            count++;
        }
        // 8 threads x 300 rounds: one error line each gives 2400 lines on stderr, and an entry
        // plus an exit gives 4800 on stdout. A lost or merged line changes the count.
        EXPECT_EQ(s.text == &err ? 8 * 300 : 8 * 600, count);
    }
}
