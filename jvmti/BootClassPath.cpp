/*
 * Turns an agent jar's Boot-Class-Path value into absolute paths and puts them on the bootstrap
 * class search of a JVMTI environment. bootClassPathEntries splits the value on blanks, decodes
 * each token's percent escapes and prefixes relative tokens with the jar's directory.
 * appendBootClassPath passes each entry to whyLeftOut, which both checks it and adds it, and
 * answers with a reason only when it was not added. All the reasons are then reported together on
 * standard error in a single line.
 */
#include "BootClassPath.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JarFiles.h"
#include "PercentEscapes.h"
#include "log/Quote.h"

namespace {

// At most this many entries are named when many are left out.
const size_t ENTRIES_NAMED = 3;

// The directory of the jar's real path, with a trailing slash; of its
// absolute path when it has no real one.
std::string jarDirectory(const std::string& jarPath) {
    char real[PATH_MAX];
    std::string path;
    if (realpath(jarPath.c_str(), real) != NULL) {
        path = real;
    } else if (!jarPath.empty() && jarPath[0] == '/') {
        path = jarPath;
    } else {
        char cwd[PATH_MAX];
        path = std::string(getcwd(cwd, sizeof cwd) != NULL ? cwd : ".") + "/" + jarPath;
    }
    // The path always holds a '/' here, so the cut keeps the slash: "/opt/a/agent.jar" gives
    // "/opt/a/".
    return path.substr(0, path.rfind('/') + 1);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Why the entry cannot be put on the bootstrap class search; empty when it
// can.
std::string whyLeftOut(jvmtiEnv* env, const std::string& entry, bool live) {
    // A NUL would make c_str() name a shorter path than the entry, so stat and JVMTI would see
    // another file.
    if (entry.find('\0') != std::string::npos) {
        return "a NUL in its name";
    }
    struct stat status;
    if (stat(entry.c_str(), &status) != 0) {
        return strerror(errno);
    }
    std::string why;
    // A directory skips the jar check, and before the live phase it goes straight on to JVMTI.
    if (S_ISDIR(status.st_mode)) {
        if (live) {
            return "a directory, which only a JVM that is not yet live takes";
        }
    } else if (!isReadableJar(entry.c_str(), &why)) {
        return why;
    }
    // Only this call adds the entry. Its failure becomes the reason, as "JVMTI " plus the error's
    // name.
    jvmtiError error = env->AddToBootstrapClassLoaderSearch(entry.c_str());
    if (error != JVMTI_ERROR_NONE) {
        char* name = NULL;
        env->GetErrorName(error, &name);
        why = std::string("JVMTI ") + (name != NULL ? name : "error");
        env->Deallocate((unsigned char*)name);
    }
    return why;
}

std::string quoted(const std::string& text) {
    return quoteForLog(text.data(), text.size()).text;
}

}  // namespace

std::vector<std::string> bootClassPathEntries(const std::string& value, const std::string& jarPath) {
    std::vector<std::string> entries;
    std::string directory;
    size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && isBlank(value[at])) at++;
        size_t end = at;
        while (end < value.size() && !isBlank(value[end])) end++;
        if (end > at) {
            std::string entry = decodePercent(value.substr(at, end - at));
            // A relative entry is taken against the jar's real directory: for a jar at
            // /opt/a/agent.jar, "lib/x.jar" becomes "/opt/a/lib/x.jar".
            if (entry.empty() || entry[0] != '/') {
                // The directory is worked out once, and only when some entry is relative.
                if (directory.empty()) directory = jarDirectory(jarPath);
                entry = directory + entry;
            }
            entries.push_back(entry);
        }
        at = end;
    }
    return entries;
}

void appendBootClassPath(jvmtiEnv* env, const std::vector<std::string>& entries, const std::string& jarPath,
                         bool live) {
    std::vector<std::string> leftOut;
    for (const std::string& entry : entries) {
        std::string why = whyLeftOut(env, entry, live);
        if (!why.empty()) {
            leftOut.push_back(quoted(entry) + " (" + why + ")");
        }
    }
    // One refused entry gets its own wording; with five, say, the line gives the count 5 and names
    // only the first ENTRIES_NAMED.
    if (leftOut.size() == 1) {
        fprintf(stderr, "quib: the Boot-Class-Path entry %s of the agent jar %s is not a jar that can be read; it "
                "is left out\n", leftOut[0].c_str(), quoted(jarPath).c_str());
    } else if (!leftOut.empty()) {
        std::string named;
        for (size_t i = 0; i < leftOut.size() && i < ENTRIES_NAMED; i++) {
            named += (i == 0 ? "" : ", ") + leftOut[i];
        }
        fprintf(stderr, "quib: %zu Boot-Class-Path entries of the agent jar %s are not jars that can be read, "
                "among them %s; they are left out\n", leftOut.size(), quoted(jarPath).c_str(), named.c_str());
    }
    fflush(stderr);
}
