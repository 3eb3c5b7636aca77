// The engine log: gates, prefixes, streams, trace indentation, the log file.
#include <gtest/gtest.h>

#include <string>

#include "Config.h"
#include "TestSupport.h"
#include "log/Log.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

static void writeOneOfEach() {
    logError("e %d", 1);
    logMessage("w %s", "x");
    logText("t");
    logEntry("outer");
    logEntry("inner");
    logExit("inner");
    logExit("outer");
}

TEST(Log, BeforeAnyConfigurationEveryLineIsWritten) {
    CaptureStdout();
    CaptureStderr();
    writeOneOfEach();
    std::string err = GetCapturedStderr();
    std::string out = GetCapturedStdout();
    EXPECT_EQ("QUIB: Error: e 1\nQUIB: Warning: w x\n", err);
    EXPECT_EQ("QUIB: t\n-->  outer\n  -->  inner\n  <--  inner\n<--  outer\n", out);
}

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
        config.loggingException = TRUE;
        config.loggingMessage = config.loggingText = config.loggingEntryExit = FALSE;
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
    EXPECT_FALSE(fileExists(logPath));  // opened by the first line only
    CaptureStdout();
    CaptureStderr();
    logError("first");
    logEntry("traced");
    logExit("traced");
    logMessage("second");
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_EQ("-->  traced\n<--  traced\n", GetCapturedStdout());
    std::string text = readFile(logPath);
    ASSERT_EQ(0u, text.find("--------------- ")) << text;
    size_t headerEnd = text.find('\n');
    EXPECT_EQ("QUIB: Error: first\nQUIB: Warning: second\n", text.substr(headerEnd + 1));
}

TEST(Log, LogFileThatCannotBeOpenedIsReportedOnce) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.logging.logFile=/nonexistent/dir/engine.log\n"
                                   "com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n"));
    CaptureStderr();
    logError("one");
    logMessage("two");
    EXPECT_EQ(
        "QUIB: Error: Error opening log file '/nonexistent/dir/engine.log' for writing (fopen=2)!\n"
        "QUIB: Error: one\nQUIB: Warning: two\n",
        GetCapturedStderr());
}
