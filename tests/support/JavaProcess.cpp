/*
 * Helpers for tests that start java as a separate process. runCommand runs a shell line, sends
 * both output streams to files in a fresh temporary directory and reads them back. runJava writes
 * the configuration to a file, then goes through runCommand to launch java with the agent and the
 * test applications. The remaining functions build property lines for agent configurations.
 */
#include "JavaProcess.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

const std::string JDK17_JAVA = QUIB_JAVA;
const std::string JDK25_JAVA = "/usr/lib/jvm/temurin-25-jdk-amd64/bin/java";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Counts the lines that contain part. For "a x\nb\nx" with part "x", the result is 2. A final
// newline adds no empty line, because the loop stops when start reaches the size; empty text gives
// 0.
int countLines(const std::string& text, const std::string& part) {
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.substr(start, end - start).find(part) != std::string::npos) count++;
        start = end + 1;
    }
    return count;
}

bool javaExists(const std::string& java) {
    return access(java.c_str(), X_OK) == 0;
}

JavaRun runCommand(const std::string& command) {
    std::string dir = makeTempDir();
    // Status is -1 when the process ended by a signal rather than exiting.
    int status = system((command + " > " + dir + "out 2> " + dir + "err < /dev/null").c_str());
    JavaRun run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir + "out"), readFile(dir + "err")};
    return run;
}

JavaRun runJava(const std::string& config, const std::string& javaArgs, const std::string& agent,
                const std::string& java, const std::string& shellPrefix) {
    std::string configPath = makeTempDir() + "quib.properties";
    FILE* f = fopen(configPath.c_str(), "w");
    fputs(config.c_str(), f);
    fclose(f);
    // The command is wrapped in timeout 240, so a hung JVM is stopped instead of blocking the
    // test.
    return runCommand(shellPrefix + "timeout 240 " + java + " -agentpath:" + agent + "=" + configPath + " -cp " +
                      QUIB_TEST_APPS + " " + javaArgs);
}

// One line of key for each of the comma-separated values.
static std::string linesOf(const std::string& key, const std::string& values) {
    std::string lines;
    size_t start = 0;
    // "a.,b." yields two lines, and an empty string yields none. "a.,,b." yields a middle line
    // whose value is empty.
    while (start < values.size()) {
        size_t end = values.find(',', start);
        if (end == std::string::npos) end = values.size();
        lines += "com.orx.bramel.quib.jvmpi." + key + "=" + values.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return lines;
}

std::string agentHostConfig(const std::string& includes) {
    // The empty exclude line sets exclude to nothing.
    return std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
           "com.orx.bramel.quib.jvmpi.exclude=\n" + linesOf("include", includes);
}

std::string agentIncludes(const std::string& includes) {
    return "com.orx.bramel.quib.jvmpi.agentExclude=\n" + linesOf("agentInclude", includes);
}
