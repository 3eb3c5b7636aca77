// Helpers shared by the engine's tests: temporary files, captured output,
// hand-made class bytes and the class files that javac built for the tests.
#ifndef QUIB_TEST_SUPPORT_H
#define QUIB_TEST_SUPPORT_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "Variv.h"

// A new temporary file holding content; its path.
std::string writeTempFile(const std::string& content);
// A new empty temporary directory, with a trailing slash.
std::string makeTempDir();
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Runs check in a forked child process, so that it starts from (and leaves)
// this process's engine state as it is; whether it returned true.
bool passesInChild(const std::function<bool()>& check);

// quibInitialize over a temporary configuration file holding text.
PROBE_BOOL initializeWith(const std::string& text);

// Bytes of a class file compiled by javac for the tests (build/test-classes),
// by its path below that directory, e.g. "fixtures/PoolShapes.class".
std::vector<uint8_t> readTestClass(const std::string& relativePath);

// Bytes of a test class loader (build/tests/test-loaders), e.g.
// "loaders/TestLoader.class", with its major version set to 49, where the
// rewrite adds no stack map frame and the JVM verifies by type inference.
std::vector<uint8_t> readLoaderClass(const std::string& relativePath);
// The same class as javac compiled it (version 52): the rewrite gives its
// wrapper a stack map frame.
std::vector<uint8_t> readLoaderClassAsCompiled(const std::string& relativePath);

// Bytes of a class of quib.jar, by its path below build/java-classes.
std::vector<uint8_t> readJavaClass(const std::string& relativePath);

// Big-endian byte building for hand-made class data.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes& u1(unsigned v) { data.push_back((uint8_t)v); return *this; }
    Bytes& u2(unsigned v) { return u1(v >> 8).u1(v); }
    Bytes& u4(uint32_t v) { return u2(v >> 16).u2(v & 0xFFFF); }
    Bytes& raw(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); return *this; }
    Bytes& utf8(const std::string& s) { return u1(1).u2((unsigned)s.size()).raw(s); }
    Bytes& classRef(unsigned nameIndex) { return u1(7).u2(nameIndex); }
    Bytes& append(const std::vector<uint8_t>& v) { data.insert(data.end(), v.begin(), v.end()); return *this; }
    size_t size() const { return data.size(); }
};

// A minimal class file: magic, version, the given pool (count and entries) and
// the header after it (access_flags, this_class, super 0, no interfaces,
// fields, methods or attributes).
std::vector<uint8_t> makeClass(unsigned major, unsigned poolCount, const Bytes& poolEntries, unsigned accessFlags,
                               unsigned thisClass);
// A class named name (slash form) with the given access flags and version.
std::vector<uint8_t> makeNamedClass(const std::string& name, unsigned accessFlags = 0x0021, unsigned major = 49);

#endif
