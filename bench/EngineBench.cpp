// Engine cost per class over a corpus of real class files (the directory
// given by QUIB_BENCH_CORPUS, filled by scripts/bench.sh from the JDK's runtime
// image and the jars in /usr/share/java): the constant-pool reader, the whole
// pipeline for an excluded class, and the rewrite of a loader class. Every
// benchmark also reports the allocations it makes per class.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ClassFile.h"
#include "Config.h"
#include "InstrumentJNI.h"
#include "LoaderMap.h"
#include "log/Log.h"

// Counts the allocations made through malloc and realloc.
static long allocations = 0;
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_calloc(size_t count, size_t size);
void __libc_free(void* ptr);
void* malloc(size_t size) {
    allocations++;
    return __libc_malloc(size);
}
void* realloc(void* ptr, size_t size) {
    allocations++;
    return __libc_realloc(ptr, size);
}
void* calloc(size_t count, size_t size) {
    allocations++;
    return __libc_calloc(count, size);
}
void free(void* ptr) {
    __libc_free(ptr);
}
}

static std::vector<std::vector<uint8_t>> corpus;
static size_t corpusBytes = 0;

static void readCorpus(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == NULL) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR) {
            readCorpus(path);
        } else if (name.size() > 6 && name.compare(name.size() - 6, 6, ".class") == 0 &&
                   name != "module-info.class") {
            FILE* f = fopen(path.c_str(), "rb");
            if (f == NULL) continue;
            std::vector<uint8_t> bytes;
            uint8_t buffer[65536];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
            fclose(f);
            corpusBytes += bytes.size();
            corpus.push_back(std::move(bytes));
        }
    }
    closedir(d);
}

static void initializeWith(const char* text) {
    char path[] = "/tmp/quibbench-XXXXXX";
    int fd = mkstemp(path);
    if (write(fd, text, strlen(text)) < 0) abort();
    close(fd);
    if (!quibInitialize(path)) abort();
    unlink(path);
}

// Throughput and per-class figures of a benchmark that went over the corpus.
static void reportPerClass(benchmark::State& state, long classes, long allocationsBefore) {
    state.SetBytesProcessed((int64_t)(state.iterations() * corpusBytes));
    state.SetItemsProcessed(classes);
    state.counters["allocs/class"] = (double)(allocations - allocationsBefore) / (double)classes;
    state.counters["ns/class"] =
        benchmark::Counter((double)classes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

static void BM_ParseConstantPool(benchmark::State& state) {
    long before = allocations;
    long classes = 0;
    for (auto _ : state) {
        for (auto& bytes : corpus) {
            ConstantPool* pool = parseConstantPool(bytes.data() + 8, (int32_t)bytes.size() - 8);
            benchmark::DoNotOptimize(pool);
            if (pool != NULL) freeConstantPool(pool);
        }
        classes += (long)corpus.size();
    }
    reportPerClass(state, classes, before);
}

static void BM_ProcessExcludedClass(benchmark::State& state) {
    long before = allocations;
    long classes = 0;
    for (auto _ : state) {
        for (auto& bytes : corpus) {
            ClassData record = {(int32_t)bytes.size(), bytes.data()};
            quibProcessClass(NULL, &record);
            if (record.classData != bytes.data()) quibReleaseClassData(&record);
        }
        classes += (long)corpus.size();
    }
    reportPerClass(state, classes, before);
}

// The same with statistics on: two clock reads and the counters per class.
static void BM_ProcessExcludedClassWithStatistics(benchmark::State& state) {
    config.statistics = TRUE;
    BM_ProcessExcludedClass(state);
    config.statistics = FALSE;
}

// The check of a hook's answer before the JVM gets it: here every class of
// the corpus, offered under its own name.
static void BM_CheckHookAnswer(benchmark::State& state) {
    std::vector<std::string> names;
    for (auto& bytes : corpus) {
        ConstantPool* pool = parseConstantPoolQuietly(bytes.data() + 8, (int32_t)bytes.size() - 8, TRUE);
        ClassData record = {(int32_t)bytes.size(), bytes.data()};
        PROBE_USHORT flags;
        PROBE_BYTE* name = NULL;
        PROBE_USHORT length = 0;
        if (pool != NULL && readClassHeader(&record, pool, &flags, &name, &length)) {
            names.emplace_back((const char*)name, length);
        } else {
            names.emplace_back();
        }
        if (pool != NULL) freeConstantPool(pool);
    }
    long before = allocations;
    long classes = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < corpus.size(); i++) {
            ClassData record = {(int32_t)corpus[i].size(), corpus[i].data()};
            benchmark::DoNotOptimize(checkHookAnswer(&record, (const PROBE_BYTE*)names[i].data(),
                                                     (PROBE_USHORT)names[i].size()));
        }
        classes += (long)corpus.size();
    }
    reportPerClass(state, classes, before);
}

// One engine log line, written whole to the log file (here /dev/null).
static void BM_LogLine(benchmark::State& state) {
    // Error lines on, into a log file that discards them (set once, before
    // the first line opens the file; the configuration is never freed here).
    static char devNull[] = "/dev/null";
    config.loggingException = TRUE;
    config.logFileName = devNull;
    for (auto _ : state) {
        logError("The hook's answer for class %s was refused: %s; the class is left as it was!", "com.example.Some",
                 "it is not a class file");
    }
}

static std::vector<uint8_t> loaderClass;

static void BM_InstrumentLoader(benchmark::State& state) {
    const DefineClassMethod& row = config.classLoaderMethods[config.classLoaderMethodCount - 1];
    ConstantPool* pool = parseConstantPool(loaderClass.data() + 8, (int32_t)loaderClass.size() - 8);
    ClassData orig = {(int32_t)loaderClass.size(), loaderClass.data()};
    long before = allocations;
    for (auto _ : state) {
        ClassData record = orig;
        if (!instrumentLoader(row, (const PROBE_BYTE*)"loaders/TestLoader", 18, &record, pool, orig)) abort();
        free(record.classData);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * loaderClass.size()));
    state.counters["allocs/class"] = (double)(allocations - before) / (double)state.iterations();
    freeConstantPool(pool);
}

int main(int argc, char** argv) {
    const char* dir = getenv("QUIB_BENCH_CORPUS");
    const char* loader = getenv("QUIB_BENCH_LOADER_CLASS");
    if (dir == NULL || loader == NULL) {
        fprintf(stderr, "set QUIB_BENCH_CORPUS and QUIB_BENCH_LOADER_CLASS (scripts/bench.sh does)\n");
        return 1;
    }
    readCorpus(dir);
    FILE* f = fopen(loader, "rb");
    if (f == NULL) return 1;
    uint8_t buffer[65536];
    size_t n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    loaderClass.assign(buffer, buffer + n);
    fprintf(stderr, "corpus: %zu classes, %zu bytes\n", corpus.size(), corpusBytes);

    // Every class excluded; the loader row names the loader class.
    initializeWith(
        "com.orx.bramel.quib.jvmpi.exclude=\n"
        "com.orx.bramel.quib.jvmpi.modernClassFiles=true\n"
        "com.orx.bramel.quib.jvmpi.logging.loggingException=false\n"
        "com.orx.bramel.quib.jvmpi.classLoader=loaders.TestLoader:loaders.TestLoader:defineClass0:"
        "(Ljava/lang/String;[BIILjava/security/ProtectionDomain;)Ljava/lang/Class;:0:1:2:3:4\n");
    benchmark::RegisterBenchmark("parseConstantPool", BM_ParseConstantPool)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("quibProcessClass/excluded", BM_ProcessExcludedClass)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("quibProcessClass/excluded/statistics", BM_ProcessExcludedClassWithStatistics)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("checkHookAnswer", BM_CheckHookAnswer)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("logError line", BM_LogLine)->Threads(1)->Threads(2);
    benchmark::RegisterBenchmark("instrumentLoader", BM_InstrumentLoader)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
