/*
 * Shared test helpers: temporary files and directories under /tmp, registered for removal at exit;
 * whole-file reading; class bytes from the build's class directories; running a check in a forked
 * child; and minimal class files built byte by byte.
 */
#include "TestSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>


// What the test process created in /tmp, removed when it exits normally
// (forked children leave with _exit and remove nothing).
static std::vector<std::string>& createdPaths() {
    static std::vector<std::string> paths;
    return paths;
}

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

static void removeCreatedPaths() {
    for (const std::string& path : createdPaths()) {
        // FTW_DEPTH removes a directory's contents before the directory itself; FTW_PHYS does not
        // follow symbolic links.
        nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

static void rememberCreated(const std::string& path) {
    // The cleanup handler is registered once, with the first path.
    if (createdPaths().empty()) {
        atexit(removeCreatedPaths);
    }
    createdPaths().push_back(path);
}

std::string writeTempFile(const std::string& content) {
    char path[] = "/tmp/quibtest-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        abort();
    }
    // A short write aborts rather than leaving a partial file.
    if (write(fd, content.data(), content.size()) != (ssize_t)content.size()) {
        abort();
    }
    close(fd);
    rememberCreated(path);
    return path;
}

std::string makeTempDir() {
    char path[] = "/tmp/quibtestdir-XXXXXX";
    if (mkdtemp(path) == NULL) {
        abort();
    }
    rememberCreated(path);
    return std::string(path) + "/";
}

// A missing or unreadable file yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The bytes of a class file below dir; the test ends when it is missing.
static std::vector<uint8_t> readClassFile(const std::string& dir, const std::string& relativePath) {
    std::string bytes = readFile(dir + "/" + relativePath);
    // readFile gives an empty string for a missing file, so fewer than 8 bytes counts as missing.
    // The 8 bytes are also the magic and version fields that readLoaderClass overwrites.
    if (bytes.size() < 8) {
        fprintf(stderr, "missing class %s/%s\n", dir.c_str(), relativePath.c_str());
        abort();
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> readTestClass(const std::string& relativePath) {
    return readClassFile(QUIB_TEST_CLASSES, relativePath);
}

std::vector<uint8_t> readLoaderClass(const std::string& relativePath) {
    std::vector<uint8_t> bytes = readClassFile(QUIB_TEST_LOADERS, relativePath);
    // Bytes 6 and 7 hold the big-endian major version, set here to 49.
    bytes[6] = 0;
    bytes[7] = 49;
    return bytes;
}

std::vector<uint8_t> readLoaderClassAsCompiled(const std::string& relativePath) {
    return readClassFile(QUIB_TEST_LOADERS, relativePath);
}

std::vector<uint8_t> readJavaClass(const std::string& relativePath) {
    return readClassFile(QUIB_JAVA_CLASSES, relativePath);
}

bool passesInChild(const std::function<bool()>& check) {
    // Buffered output is flushed so the child does not print it a second time.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the atexit cleanup, so the child cannot delete the parent's temporary paths.
        // A crash or signal counts as a failure.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> makeClass(unsigned major, unsigned poolCount, const Bytes& poolEntries, unsigned accessFlags,
                               unsigned thisClass) {
    Bytes b;
    // Magic, minor version 0, major version, constant pool count, then the pool entries.
    b.u4(0xCAFEBABE).u2(0).u2(major).u2(poolCount).append(poolEntries.data);
    // Access flags and this_class follow. super_class and the interface, field, method and
    // attribute counts are all 0.
    b.u2(accessFlags).u2(thisClass).u2(0).u2(0).u2(0).u2(0).u2(0);
    return b.data;
}

std::vector<uint8_t> makeNamedClass(const std::string& name, unsigned accessFlags, unsigned major) {
    Bytes pool;
    // A pool count of 3 means two entries: #1 is the Utf8 name and #2 is a Class entry pointing at
    // #1, which this_class 2 names.
    pool.utf8(name).classRef(1);
    return makeClass(major, 3, pool, accessFlags, 2);
}
