// The Java hook bridge in a real JVM created in the test process: the hook
// class loader and its parents, the hook object and its answers, the default
// hook's transformer chain, the natives and their registration, the watch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Config.h"
#include "Inject.h"
#include "InstrumentJNI.h"
#include "NativeFileIO.h"
#include "TestJvm.h"
#include "TestSupport.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

static const char* const HOOK = "com.orx.bramel.quib.injector.IJVMPIClassLoadHook=";

// Configuration text whose hook class path holds quib.jar and the test hooks.
static std::string hookConfig(const std::string& more = "") {
    return "com.orx.bramel.quib.jvmpi.classpath=" + fileUrl(QUIB_JAR) + "\n" +
           "com.orx.bramel.quib.jvmpi.classpath=" + fileUrl(QUIB_TEST_HOOKS) + "\n" + more;
}

struct Processed {
    ClassData record;
    PROBE_BYTE* delivered;
    std::string out;
    std::string err;
    bool replaced() const { return record.classData != delivered; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(record.classData, record.classData + record.classDataLen); }
};

// Runs bytes through quibProcessClass and keeps the outcome; the caller's
// buffer stays alive (the JVM's buffer in real use).
static Processed processClass(JNIEnv* env, const std::vector<uint8_t>& bytes) {
    Processed p;
    p.delivered = (PROBE_BYTE*)malloc(bytes.size());
    memcpy(p.delivered, bytes.data(), bytes.size());
    p.record.classData = p.delivered;
    p.record.classDataLen = (int32_t)bytes.size();
    CaptureStdout();
    CaptureStderr();
    quibProcessClass(env, &p.record);
    p.err = GetCapturedStderr();
    p.out = GetCapturedStdout();
    return p;
}

static bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// The hook class loader's parent, shown by what the loader can load.

struct ParentCase {
    const char* name;
    const char* delegateTo;
    bool platformClass;  // java.sql.Date, from the platform loader (which "boot" means on Java 9 and later)
    bool appClass;       // fixtures.PoolShapes, from the system class path
};

void PrintTo(const ParentCase& c, std::ostream* os) {
    *os << c.name;
}

class HookClassLoaderParent : public testing::TestWithParam<ParentCase> {};

TEST_P(HookClassLoaderParent, DecidesWhatTheHookLoaderSees) {
    const ParentCase& c = GetParam();
    ASSERT_EQ(TRUE, initializeWith(hookConfig(std::string("com.orx.bramel.quib.jvmpi.delegateTo=") + c.delegateTo +
                                              "\ncom.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n")));
    JNIEnv* env = testJvm();
    CaptureStderr();
    ASSERT_NE(nullptr, getHookClassLoader(env));
    std::string creation = GetCapturedStderr();
    CaptureStderr();
    EXPECT_EQ(c.platformClass, findClassWithHookClassLoader(env, "java.sql.Date") != NULL);
    EXPECT_EQ(c.appClass, findClassWithHookClassLoader(env, "fixtures.PoolShapes") != NULL);
    std::string lookups = GetCapturedStderr();
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_NE(nullptr, findClassWithHookClassLoader(env, "com.orx.bramel.quib.injector.JVMPIClassLoadHook"));
    if (c.delegateTo[0] == '@') {
        EXPECT_EQ(
            "QUIB: Error: com/orx/bramel/quib/injector/ClassLoaderMap was never enabled!\n"
            "QUIB: Warning: Delegating to the boot ClassLoader!\n",
            creation);
    } else {
        EXPECT_EQ("", creation);
    }
    if (!c.appClass) {
        EXPECT_TRUE(contains(lookups, "QUIB: Error: CallObjectMethod failed for java/net/URLClassLoader.loadClass"
                                      "(Ljava/lang/String;)Ljava/lang/Class; [fixtures.PoolShapes]!\n"))
            << lookups;
        EXPECT_TRUE(contains(lookups, "java.lang.ClassNotFoundException: fixtures.PoolShapes")) << lookups;
    }
}

INSTANTIATE_TEST_SUITE_P(Delegation, HookClassLoaderParent,
                         testing::Values(ParentCase{"Boot", "boot", true, false},
                                         ParentCase{"Extension", "extension", true, false},
                                         ParentCase{"System", "system", true, true},
                                         ParentCase{"MapNeverEnabled", "@fixtures.PoolShapes", true, false}),
                         [](const testing::TestParamInfo<ParentCase>& info) { return std::string(info.param.name); });

// A value that is not a URL stays wrong for every class that follows: one line
// names the fix, with no stack trace, and nothing is tried again.
TEST(HookClassLoader, ClassPathEntryThatIsNotAUrlIsSaidOnceWithTheFix) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.classpath=/plain/path.jar\n"));
    JNIEnv* env = testJvm();
    std::string errors[10];
    for (auto& err : errors) {
        CaptureStderr();
        EXPECT_EQ(nullptr, getHookClassLoader(env));
        err = GetCapturedStderr();
        EXPECT_FALSE(env->ExceptionCheck());
    }
    EXPECT_EQ("QUIB: Error: The classpath value '/plain/path.jar' is not a URL: a local jar is written "
              "com.orx.bramel.quib.jvmpi.classpath=file:/path/to/x.jar; no hook runs!\n",
              errors[0]);
    for (int i = 1; i < 10; i++) EXPECT_EQ("", errors[i]) << i;
}

// ---------------------------------------------------------------------------
// The hook object and its answers.

TEST(Hook, AnswersReplaceOrKeepTheClass) {
    ASSERT_EQ(TRUE, initializeWith(hookConfig(std::string(HOOK) + "testhooks.ReplacingHook\n" +
                                              "com.orx.bramel.quib.jvmpi.statistics=true\n"
                                              "com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n")));
    JNIEnv* env = testJvm();

    std::vector<uint8_t> freshBytes = makeNamedClass("com/acme/Fresh");
    Processed fresh = processClass(env, freshBytes);
    ASSERT_TRUE(fresh.replaced()) << fresh.err;
    freshBytes[5] = 3;
    EXPECT_EQ(freshBytes, fresh.bytes());
    quibReleaseClassData(&fresh.record);

    // An answer that is no class file of the class offered is refused: the
    // class stays as it was, and one error line says why.
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {{"com/acme/Garbage", "it is not a class file"},
                   {"com/acme/Cut", "its constant pool cannot be read"},
                   {"com/acme/Old", "its version is below 45"},
                   {"com/acme/Other", "it does not define that class"}};
    for (const auto& r : refused) {
        Processed p = processClass(env, makeNamedClass(r.name));
        EXPECT_FALSE(p.replaced()) << r.name;
        std::string dotted = std::string(r.name);
        std::replace(dotted.begin(), dotted.end(), '/', '.');
        EXPECT_TRUE(contains(p.err, "QUIB: Error: The hook's answer for class " + dotted + " was refused: " +
                                        r.reason + "; the class is left as it was!\n"))
            << p.err;
    }

    std::vector<uint8_t> same = makeNamedClass("com/acme/Same");
    Processed identical = processClass(env, same);
    ASSERT_TRUE(identical.replaced());  // a new engine buffer even for equal bytes
    EXPECT_EQ(same, identical.bytes());
    quibReleaseClassData(&identical.record);

    Processed none = processClass(env, makeNamedClass("com/acme/Null"));
    EXPECT_FALSE(none.replaced());
    EXPECT_TRUE(contains(none.err, "QUIB: Error: CallObjectMethod returned null for testhooks.ReplacingHook.probeClass"
                                   "(Ljava/lang/String;[B)[B [com.acme.Null]!\n"))
        << none.err;

    Processed thrown = processClass(env, makeNamedClass("com/acme/Throw"));
    EXPECT_FALSE(thrown.replaced());
    size_t timing = thrown.err.find("QUIB: Warning: Java injector time for class com.acme.Throw: ");
    size_t failure = thrown.err.find("QUIB: Error: CallObjectMethod failed for testhooks.ReplacingHook.probeClass"
                                     "(Ljava/lang/String;[B)[B [com.acme.Throw]!\n");
    ASSERT_NE(std::string::npos, timing) << thrown.err;
    ASSERT_NE(std::string::npos, failure) << thrown.err;
    EXPECT_LT(timing, failure);
    EXPECT_TRUE(contains(thrown.err, "java.lang.IllegalStateException: hook refuses com.acme.Throw"));
    EXPECT_FALSE(env->ExceptionCheck());

    Processed slow = processClass(env, makeNamedClass("com/acme/Slow"));
    EXPECT_TRUE(contains(slow.err, "QUIB: Warning: .DLL injector time for class com.acme.Slow: ")) << slow.err;
    quibReleaseClassData(&slow.record);

    // One hook object served every class.
    jclass hookClass = getHookClass(env);
    jfieldID instances = env->GetStaticFieldID(hookClass, "instances", "I");
    EXPECT_EQ(1, env->GetStaticIntField(hookClass, instances));
    EXPECT_EQ(9, injectClassCount.load());
}

// With dumpHookAnswers, what the hook answered for each changed class lands
// under dumpPath with the class's own name, also an answer that is refused.
TEST(Hook, AnswersAreDumpedOnRequest) {
    std::string dir = makeTempDir();
    ASSERT_EQ(TRUE, initializeWith(hookConfig(std::string(HOOK) + "testhooks.ReplacingHook\n" +
                                              "com.orx.bramel.quib.jvmpi.dumpHookAnswers=true\n"
                                              "com.orx.bramel.quib.jvmpi.dumpPath=" + dir + "\n")));
    JNIEnv* env = testJvm();
    Processed fresh = processClass(env, makeNamedClass("com/acme/Fresh"));
    ASSERT_TRUE(fresh.replaced()) << fresh.err;
    std::string dumped = readFile(dir + "com.acme.Fresh.class");
    EXPECT_EQ(fresh.bytes(), std::vector<uint8_t>(dumped.begin(), dumped.end()));
    quibReleaseClassData(&fresh.record);

    Processed garbage = processClass(env, makeNamedClass("com/acme/Garbage"));
    EXPECT_FALSE(garbage.replaced());
    EXPECT_EQ(std::string("\x01\x02\x03"), readFile(dir + "com.acme.Garbage.class"));

    // Unchanged classes are not dumped.
    Processed same = processClass(env, makeNamedClass("com/acme/Null"));
    EXPECT_FALSE(fileExists(dir + "com.acme.Null.class"));
}

TEST(Hook, RewrittenLoaderClassReachesTheHook) {
    ASSERT_EQ(TRUE, initializeWith(hookConfig(std::string(HOOK) + "testhooks.ReplacingHook\n" +
                                              "com.orx.bramel.quib.jvmpi.classLoader=loaders.TestLoader:"
                                              "loaders.TestLoader:defineClass0:(Ljava/lang/String;[BIILjava/security/"
                                              "ProtectionDomain;)Ljava/lang/Class;:0:1:2:3:4\n")));
    JNIEnv* env = testJvm();
    // The loader-map stage rewrites the class into an engine buffer; the hook
    // replaces that, and the engine frees it (the sanitizer build checks).
    Processed p = processClass(env, readLoaderClass("loaders/TestLoader.class"));
    EXPECT_EQ(TRUE, instrumentedClassLoader.load());
    ASSERT_TRUE(p.replaced()) << p.err;
    // The hook's answer: the rewritten class with minor_version 3.
    std::vector<uint8_t> answer = p.bytes();
    ASSERT_GT(answer.size(), readLoaderClass("loaders/TestLoader.class").size());
    EXPECT_EQ(3, answer[5]);
    EXPECT_NE(std::string::npos, std::string(answer.begin(), answer.end()).find("probe$defineClass0"));
    quibReleaseClassData(&p.record);
}

TEST(Hook, ExcludedClassNeverReachesTheHook) {
    ASSERT_EQ(TRUE, initializeWith(hookConfig(std::string(HOOK) + "testhooks.ReplacingHook\n")));
    JNIEnv* env = testJvm();
    Processed excluded = processClass(env, makeNamedClass("java/lang/Fake"));
    EXPECT_FALSE(excluded.replaced());
    EXPECT_EQ(0, injectClassCount.load());
    EXPECT_EQ(FALSE, nativesRegistered.load());
}

// A hook class that the hook class loader does not find is said once and not
// looked for again.
TEST(Hook, HookClassNotFoundIsSaidOnceAndNotLookedForAgain) {
    ASSERT_EQ(TRUE, initializeWith(hookConfig(std::string(HOOK) + "no.such.Hook\n")));
    JNIEnv* env = testJvm();
    std::string all;
    for (int i = 0; i < 100; i++) {
        Processed p = processClass(env, makeNamedClass("com/acme/C" + std::to_string(i)));
        EXPECT_FALSE(p.replaced());
        all += p.err;
    }
    EXPECT_EQ("QUIB: Error: The hook class no.such.Hook was not found on the hook class path; no hook runs!\n", all);
}

// ---------------------------------------------------------------------------
// The default hook's transformer chain.

TEST(DefaultHook, ChainSkipsFailingTransformersAndKeepsTheClass) {
    ASSERT_EQ(TRUE, initializeWith(hookConfig()));
    JNIEnv* env = testJvm({"-Dcom.orx.bramel.quib.injector.transformers=testhooks.ThrowingTransformer, "
                           "no.such.Transformer,testhooks.AppendTransformer"});
    std::vector<uint8_t> bytes = makeNamedClass("com/acme/Chained");
    Processed p = processClass(env, bytes);
    ASSERT_TRUE(p.replaced()) << p.err;
    std::vector<uint8_t> expected = bytes;
    expected.push_back('A');
    EXPECT_EQ(expected, p.bytes());
    EXPECT_TRUE(contains(p.err, "quib: transformer no.such.Transformer cannot be created: "
                                "java.lang.ClassNotFoundException: no.such.Transformer\n"))
        << p.err;
    EXPECT_TRUE(contains(p.err, "quib: transformer testhooks.ThrowingTransformer failed for class com.acme.Chained: "
                                "java.lang.IllegalArgumentException: no thanks\n"))
        << p.err;
    jclass append = findClassWithHookClassLoader(env, "testhooks.AppendTransformer");
    jobject name = env->GetStaticObjectField(append, env->GetStaticFieldID(append, "lastName", "Ljava/lang/String;"));
    EXPECT_STREQ("com/acme/Chained", env->GetStringUTFChars((jstring)name, NULL));
    quibReleaseClassData(&p.record);

    // The creation is reported once, not per class.
    Processed second = processClass(env, makeNamedClass("com/acme/Second"));
    EXPECT_FALSE(contains(second.err, "cannot be created")) << second.err;
    quibReleaseClassData(&second.record);
}

TEST(DefaultHook, WithoutTransformersEveryClassIsLeftAlone) {
    ASSERT_EQ(TRUE, initializeWith(hookConfig()));
    JNIEnv* env = testJvm();
    Processed p = processClass(env, makeNamedClass("com/acme/Plain"));
    // The default hook answers with the array it was given: unchanged, and
    // no error.
    EXPECT_FALSE(p.replaced());
    EXPECT_FALSE(contains(p.err, "QUIB: Error")) << p.err;
}

// A class of an included package, changed by a transformer, then defined by
// the JVM: its behaviour shows the change.
TEST(DefaultHook, DefinedClassBehavesAsTransformed) {
    ASSERT_EQ(TRUE, initializeWith(hookConfig()));
    JNIEnv* env = testJvm({"-Dcom.orx.bramel.quib.injector.transformers=testhooks.ConstantTransformer"});
    Processed p = processClass(env, readTestClass("greet/Greeter.class"));
    ASSERT_TRUE(p.replaced()) << p.err;
    jclass greeter = env->DefineClass("greet/Greeter", NULL, (const jbyte*)p.record.classData, p.record.classDataLen);
    ASSERT_NE(nullptr, greeter);
    jmethodID greet = env->GetStaticMethodID(greeter, "greet", "()Ljava/lang/String;");
    jstring answer = (jstring)env->CallStaticObjectMethod(greeter, greet);
    EXPECT_STREQ("REPLACED", env->GetStringUTFChars(answer, NULL));
    quibReleaseClassData(&p.record);
}

// ---------------------------------------------------------------------------
// The natives and their registration.

TEST(NativeRegistration, OnceOnTheFirstIncludedClassAndTheNativesWork) {
    ASSERT_EQ(TRUE, initializeWith(hookConfig(std::string(HOOK) + "testhooks.ReplacingHook\n")));
    JNIEnv* env = testJvm();
    Processed p = processClass(env, makeNamedClass("com/acme/First"));
    EXPECT_EQ(TRUE, nativesRegistered.load());
    EXPECT_EQ("", p.err);
    jclass logging = findClassWithHookClassLoader(env, "com.orx.bramel.quib.logging.NativeFileLoggingImpl");
    jmethodID isAvailable = env->GetStaticMethodID(logging, "isAvailable", "()Z");
    EXPECT_EQ(JNI_TRUE, env->CallStaticBooleanMethod(logging, isAvailable));
    std::string path = makeTempDir() + "native.log";
    jmethodID open = env->GetStaticMethodID(logging, "open", "(Ljava/lang/String;Z)V");
    jmethodID log = env->GetStaticMethodID(logging, "log", "(Ljava/lang/String;)V");
    jmethodID close = env->GetStaticMethodID(logging, "close", "()V");
    env->CallStaticVoidMethod(logging, open, env->NewStringUTF(path.c_str()), JNI_FALSE);
    env->CallStaticVoidMethod(logging, log, env->NewStringUTF("through Java"));
    env->CallStaticVoidMethod(logging, close);
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ("through Java\n", readFile(path));
    quibReleaseClassData(&p.record);
}

// A hook of one's own may do without the native file logger: its absence is
// a warning, said once, and the class is not looked for again; the hook call
// still follows.
TEST(NativeRegistration, MissingClassIsSaidOnceAndNotLookedForAgain) {
    std::string later = makeTempDir();
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.classpath=" + fileUrl(QUIB_TEST_HOOKS) + "\n" +
                                   "com.orx.bramel.quib.jvmpi.classpath=" + fileUrl(later) + "\n" + HOOK +
                                   "testhooks.ReplacingHook\n"
                                   "com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n"));
    JNIEnv* env = testJvm();
    Processed first = processClass(env, makeNamedClass("com/acme/First"));
    Processed second = processClass(env, makeNamedClass("com/acme/Second"));
    EXPECT_EQ("QUIB: Warning: com.orx.bramel.quib.logging.NativeFileLoggingImpl is not on the hook class path; its "
              "natives are not bound.\n",
              first.err);
    EXPECT_EQ("", second.err);
    EXPECT_EQ(FALSE, nativesRegistered.load());
    EXPECT_TRUE(first.replaced() && second.replaced());
    quibReleaseClassData(&first.record);
    quibReleaseClassData(&second.record);

    // Not looked for again, even once it could be found.
    std::string logging = "com/orx/bramel/quib/logging/";
    ASSERT_EQ(0, system(("mkdir -p " + later + logging + " && cp " + QUIB_JAVA_CLASSES + "/" + logging +
                         "NativeFileLoggingImpl.class " + later + logging).c_str()));
    Processed third = processClass(env, makeNamedClass("com/acme/Third"));
    EXPECT_EQ("", third.err);
    EXPECT_EQ(FALSE, nativesRegistered.load());
    quibReleaseClassData(&third.record);
}

TEST(NativeFileLog, FileBehaviour) {
    JNIEnv* env = testJvm();
    std::string dir = makeTempDir();
    std::string path = dir + "native.log";
    auto open = [&](const std::string& p, bool append) {
        Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_openLogFile0(env, NULL, env->NewStringUTF(p.c_str()),
                                                                           append ? JNI_TRUE : JNI_FALSE);
    };
    auto write = [&](const char* entry) {
        Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_writeLogEntry0(env, NULL, env->NewStringUTF(entry));
    };
    auto close = [&]() { Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_closeLogFile0(env, NULL); };

    CaptureStderr();
    write("before any file");
    EXPECT_EQ("before any file\n", GetCapturedStderr());

    open(path, false);
    write("100% %s %d %n");
    close();
    EXPECT_EQ("100% %s %d %n\n", readFile(path));
    open(path, true);
    write("appended");
    close();
    EXPECT_EQ("100% %s %d %n\nappended\n", readFile(path));
    open(path, false);
    write("truncated");
    close();
    EXPECT_EQ("truncated\n", readFile(path));

    CaptureStderr();
    close();  // nothing open: nothing happens
    write("after close");
    open("/nonexistent/dir/native.log", false);
    write("after failed open");
    Java_com_orx_bramel_quib_logging_NativeFileLoggingImpl_test0(env, NULL);
    EXPECT_EQ(
        "after close\n"
        "Error opening native log file '/nonexistent/dir/native.log' (fopen=2)!\n"
        "after failed open\n",
        GetCapturedStderr());
}

// ---------------------------------------------------------------------------
// The class loader map: flag class, watch attempts, the one addWatch call.

static void processFlagThenOthers(JNIEnv* env, int others) {
    Processed flag = processClass(env, readJavaClass("com/orx/bramel/quib/injector/ClassLoaderMap$Flag.class"));
    EXPECT_EQ(TRUE, classLoaderMapEnabled.load());
    EXPECT_EQ(FALSE, addWatchCalled.load());  // the first attempt comes with the next class
    for (int i = 0; i < others; i++) processClass(env, makeNamedClass("java/fake/Other"));
}

static void initializeClassLoaderMap(JNIEnv* env) {
    jclass map = env->FindClass("com/orx/bramel/quib/injector/ClassLoaderMap");
    ASSERT_NE(nullptr, map);
    // Looking up a static member initialises the class, which sets the flag.
    env->GetStaticMethodID(map, "put", "(Ljava/lang/String;Ljava/lang/Object;)V");
}

TEST(ClassLoaderMapWatch, RetriedSilentlyUntilInitializedThenMadeOnce) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.delegateTo=@fixtures/PoolShapes\n"));
    JNIEnv* env = testJvm({std::string("-Xbootclasspath/a:") + QUIB_JAR});
    processFlagThenOthers(env, 3);
    EXPECT_EQ(FALSE, addWatchCalled.load());
    initializeClassLoaderMap(env);
    Processed next = processClass(env, makeNamedClass("java/fake/Next"));
    EXPECT_EQ(TRUE, addWatchCalled.load());
    EXPECT_EQ("", next.err);
    EXPECT_STREQ("fixtures.PoolShapes", config.delegateToClassName);

    // The watch holds the dotted name: a definition of it is remembered.
    jclass map = env->FindClass("com/orx/bramel/quib/injector/ClassLoaderMap");
    jmethodID put = env->GetStaticMethodID(map, "put", "(Ljava/lang/String;Ljava/lang/Object;)V");
    jmethodID remove = env->GetStaticMethodID(map, "remove", "(Ljava/lang/String;)V");
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    jobject systemLoader = env->CallStaticObjectMethod(
        loaderClass, env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;"));
    jstring name = env->NewStringUTF("fixtures.PoolShapes");
    env->CallStaticVoidMethod(map, put, name, systemLoader);
    env->CallStaticVoidMethod(map, remove, name);

    // Now the "@" delegation finds that loader: the hook loader sees app classes.
    ASSERT_EQ(TRUE, initializeWith(hookConfig()));  // adds the class path; keeps the delegation
    CaptureStderr();
    ASSERT_NE(nullptr, getHookClassLoader(env));
    EXPECT_NE(nullptr, findClassWithHookClassLoader(env, "fixtures.Marker"));
    EXPECT_EQ("", GetCapturedStderr());
}

TEST(ClassLoaderMapWatch, WithoutDelegationAddWatchGetsNull) {
    ASSERT_EQ(TRUE, initializeWith(""));
    JNIEnv* env = testJvm({std::string("-Xbootclasspath/a:") + QUIB_JAR});
    initializeClassLoaderMap(env);
    processFlagThenOthers(env, 1);
    EXPECT_EQ(TRUE, addWatchCalled.load());
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST(ClassLoaderMapWatch, FlagClassEnablesNothingWithoutDefineClassInstrumentation) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.instrumentDefineClass=false\n"));
    JNIEnv* env = testJvm();
    processClass(env, readJavaClass("com/orx/bramel/quib/injector/ClassLoaderMap$Flag.class"));
    EXPECT_EQ(FALSE, classLoaderMapEnabled.load());
}

// A flag class that JNI cannot find (defined by another loader, or not at all)
// is reported once; the registration then counts as impossible, so that the
// failure does not repeat for every class.
TEST(ClassLoaderMapWatch, MissingFlagClassIsReportedOnce) {
    ASSERT_EQ(TRUE, initializeWith(""));
    JNIEnv* env = testJvm();  // quib.jar is not on the JVM's class paths
    Processed flag = processClass(env, readJavaClass("com/orx/bramel/quib/injector/ClassLoaderMap$Flag.class"));
    Processed first = processClass(env, makeNamedClass("java/fake/Other"));
    EXPECT_TRUE(contains(first.err, "QUIB: Error: FindClass failed for com/orx/bramel/quib/injector/ClassLoaderMap$Flag!\n"))
        << first.err;
    for (int i = 0; i < 3; i++) {
        Processed p = processClass(env, makeNamedClass("java/fake/Other"));
        EXPECT_EQ("", p.err);
        EXPECT_FALSE(env->ExceptionCheck());
    }
    EXPECT_EQ(TRUE, addWatchCalled.load());
}

// A class processed while the watch registration runs on the same thread (as
// a class that addWatch loads would arrive) starts no second registration.
static JNIEnv* nestedEnv = NULL;

static void JNICALL processClassWhileWatching(JNIEnv* env, jclass) {
    nestedEnv = env;
    std::vector<uint8_t> bytes = makeNamedClass("java/fake/Nested");
    ClassData record = {(int32_t)bytes.size(), bytes.data()};
    quibProcessClass(env, &record);
}

TEST(ClassLoaderMapWatch, NestedCallDuringTheWatchStartsNoSecondOne) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.delegateTo=@a.b.Boot\n"));
    JNIEnv* env = testJvm({std::string("-Xbootclasspath/a:") + QUIB_TEST_FAKE_MAP});
    jclass map = env->FindClass("com/orx/bramel/quib/injector/ClassLoaderMap");
    ASSERT_NE(nullptr, map);
    JNINativeMethod native = {(char*)"whileWatching", (char*)"()V", (void*)processClassWhileWatching};
    ASSERT_EQ(0, env->RegisterNatives(map, &native, 1));
    processFlagThenOthers(env, 1);
    EXPECT_EQ(TRUE, addWatchCalled.load());
    EXPECT_EQ(env, nestedEnv);  // the nested class did arrive
    EXPECT_EQ(1, env->GetStaticIntField(map, env->GetStaticFieldID(map, "addWatchCalls", "I")));
    jstring watched = (jstring)env->GetStaticObjectField(map, env->GetStaticFieldID(map, "lastWatched",
                                                                                     "Ljava/lang/String;"));
    EXPECT_STREQ("a.b.Boot", env->GetStringUTFChars(watched, NULL));
}
