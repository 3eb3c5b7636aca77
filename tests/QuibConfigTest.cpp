// quibconfig, the configuration checker: the values in force under the
// JVMTI host on standard output, a line on standard error for each unknown
// key and each value cut or rejected, and an exit status that tells a clean
// file from one with problems.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "TestSupport.h"

namespace {

// Status is -1 when the tool did not exit normally, for example when a signal killed it.
struct Checked {
    int status;
    std::string out;
    std::string err;
};

Checked check(const std::string& arguments) {
    std::string dir = makeTempDir();
    // DROMQUIB_PROPS is set to a path that does not exist, so the test's own environment value
    // never reaches the tool. Arguments go to the shell unquoted, so an empty string runs the tool
    // with no arguments.
    std::string command = std::string("DROMQUIB_PROPS=/nonexistent/other ") + QUIB_CONFIG_TOOL + " " + arguments +
                          " > " + dir + "out 2> " + dir + "err < /dev/null";
    int raw = system(command.c_str());
    // WEXITSTATUS is only meaningful after WIFEXITED.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir + "out"), readFile(dir + "err")};
}

}  // namespace

TEST(QuibConfig, SaysWhatIsInForceAndWhatIsWrong) {
    std::string clean = writeTempFile("com.orx.bramel.quib.jvmpi.classpath=file:/opt/quib/quib.jar\n"
                                      "com.orx.bramel.quib.jvmpi.include=com.example.\n");
    std::string log = makeTempDir() + "engine.log";
    // The log path lies in a fresh directory and is never created here. The file holds a
    // misspelled key, an include value with a blank, and a foreign key.
    std::string troubled = writeTempFile("com.orx.bramel.quib.jvmpi.logging.logFile=" + log +
                                         "\ncom.orx.bramel.quib.jvmpi.javagent=/x.jar\n"
                                         "com.orx.bramel.quib.jvmpi.include=a. b.\n"
                                         "other.key=1\n");
    const struct {
        const char* name;
        std::string arguments;
        int status;
        // Must only occur somewhere in the output; an empty string matches any output.
        std::string inOut;  // part of standard output
        std::string err;
    } cases[] = {
        {"a clean file", clean, 0,
         "com.orx.bramel.quib.jvmpi.classpath = file:/opt/quib/quib.jar\n"
         "com.orx.bramel.quib.jvmpi.delegateTo = boot\n"
         "com.orx.bramel.quib.jvmpi.instrumentDefineClass = false\n",
         ""},
        {"a file with problems, said here and not in its log file", troubled, 1, "include = a/\n",
         "QUIB: Error: Unknown key com.orx.bramel.quib.jvmpi.javagent in config file (did you mean "
         "com.orx.bramel.quib.jvmpi.javaagent?); the line was ignored!\n"
         "QUIB: Error: The value of com.orx.bramel.quib.jvmpi.include ends at its first blank; the rest of the "
         "line was ignored: 'b.'!\n"
         "QUIB: Warning: Unrecognized key other.key in config file.\n"},
        {"a missing file", "/nonexistent/quib.properties", 1, "",
         "QUIB: Error: Error opening config file '/nonexistent/quib.properties' (No such file or directory)!\n"},
        {"no file", "", 2, "", "usage: quibconfig <configuration file>\n"},
        {"help", "--help", 0, "usage: quibconfig <configuration file>\n", ""},
    };
    for (const auto& c : cases) {
        Checked run = check(c.arguments);
        EXPECT_EQ(c.status, run.status) << c.name << run.err;
        EXPECT_NE(std::string::npos, run.out.find(c.inOut)) << c.name << run.out;
        // For the usage error, standard error only has to begin with the usage line; in every
        // other case it must match exactly.
        if (c.status == 2) {
            EXPECT_EQ(0u, run.err.find(c.err)) << c.name << run.err;
        } else {
            EXPECT_EQ(c.err, run.err) << c.name;
        }
    }
    // readFile gives an empty string for a missing file, so this passes whether the log was never
    // created or stayed empty.
    EXPECT_EQ("", readFile(log));
}
