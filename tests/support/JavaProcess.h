// Runs a real java process with the JVMTI host, as a user would start it.
#ifndef QUIB_TEST_JAVAPROCESS_H
#define QUIB_TEST_JAVAPROCESS_H

#include <gtest/gtest.h>

#include <string>

struct JavaRun {
    int status;  // exit status, or -1 when java did not exit
    std::string out;
    std::string err;
};

bool contains(const std::string& text, const std::string& part);
// Lines of text that contain part.
int countLines(const std::string& text, const std::string& part);

// OpenJDK 17 (the build's JDK) and Temurin 25, where this machine has it.
extern const std::string JDK17_JAVA;
extern const std::string JDK25_JAVA;
bool javaExists(const std::string& java);

// A test run on each JDK ("17", "25"): java is its launcher; a JDK that this
// machine lacks is skipped, and the test says so.
class PerJdk : public testing::TestWithParam<const char*> {
protected:
    std::string java;

    void SetUp() override {
        java = std::string(GetParam()) == "17" ? JDK17_JAVA : JDK25_JAVA;
        if (!javaExists(java)) {
            GTEST_SKIP() << "skipped: no JDK " << GetParam() << " at " << java;
        }
    }
};

// Runs a shell command line, its standard streams captured, with no input.
JavaRun runCommand(const std::string& command);

// java -agentpath:<agent>=<file holding config> -cp <the test applications>
// <javaArgs>, bounded in time; shellPrefix comes before it on the shell's
// command line (a cd, variables).
JavaRun runJava(const std::string& config, const std::string& javaArgs, const std::string& agent = QUIB_JVMTI_LIBRARY,
                const std::string& java = JDK17_JAVA, const std::string& shellPrefix = "");

// A configuration for agent jars: quib.jar on the hook class path, no
// excludes, and an include line for each of the comma-separated prefixes.
std::string agentHostConfig(const std::string& includes);
// Lines that narrow what the agents see to the comma-separated prefixes
// (agentExclude of everything, an agentInclude for each).
std::string agentIncludes(const std::string& includes);

#endif
