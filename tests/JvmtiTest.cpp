// The whole system in real java processes on OpenJDK 17, through the JVMTI
// host: transformation, filters, modern class files, failing transformers,
// many threads at once, hostile class bytes, the host's own errors, and the
// installed layout.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>

#include <string>
#include <vector>

#include "JavaProcess.h"
#include "TestSupport.h"

// Configuration for the test applications: the hook class path, only the
// qapp package included, everything else as by default.
static std::string appConfig(const std::string& more = "") {
    return std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
           "com.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_TEST_HOOKS + "\n" +
           "com.orx.bramel.quib.jvmpi.exclude=\n"
           "com.orx.bramel.quib.jvmpi.include=qapp.\n" +
           more;
}

static const std::string TRANSFORMERS = "-Dcom.orx.bramel.quib.injector.transformers=";

TEST(Jvmti, IncludedClassesAreTransformedAndOnlyThey) {
    JavaRun run = runJava(appConfig(), TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main basic");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "greeting REPLACED\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "other ORIGINAL\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "offered qapp/Main\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "offered qapp/Greeting\n")) << run.out;
    EXPECT_FALSE(contains(run.out, "offered other/")) << run.out;
    EXPECT_FALSE(contains(run.out, "offered java/")) << run.out;
    EXPECT_TRUE(contains(run.out, "end\n"));
    // The hook does not load a class loader map of its own: its flag class
    // enables nothing, and nothing looks for it.
    EXPECT_FALSE(contains(run.err, "ClassLoaderMap")) << run.err;
}

// The transformer's own classes, loaded while the hook runs, pass unchanged
// even when the filters include their package: no recursion, no error.
TEST(Jvmti, TransformerPackagesMayBeIncluded) {
    JavaRun run = runJava(appConfig("com.orx.bramel.quib.jvmpi.include=testhooks.\n"),
                          TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main basic");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "greeting REPLACED\n")) << run.out;
    EXPECT_FALSE(contains(run.out, "offered testhooks/")) << run.out;
    EXPECT_FALSE(contains(run.err, "[testhooks.")) << run.err;
}

// With the class loader map on the boot class path (as define-class
// instrumentation needs it), the hook still comes from the hook class path and
// reaches its transformers.
TEST(Jvmti, MapOnTheBootClassPathKeepsTheHookOnItsOwn) {
    JavaRun run = runJava(appConfig(), std::string("-Xbootclasspath/a:") + QUIB_BUILD_DIR + "/quib-boot.jar " +
                                           TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main basic");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "greeting REPLACED\n")) << run.out << run.err;
    EXPECT_FALSE(contains(run.err, "cannot be created")) << run.err;
}

// Under the host class files of Java 7 and later are read by default; a file
// that turns modernClassFiles off gets the JVMPI-era behaviour.
TEST(Jvmti, LambdaClassesAreReadUnlessModernClassFilesIsOff) {
    JavaRun off = runJava(appConfig("com.orx.bramel.quib.jvmpi.modernClassFiles=false\n"),
                          TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main lambda");
    EXPECT_EQ(0, off.status) << off.err;
    EXPECT_TRUE(contains(off.out, "lambda ORIGINAL\n")) << off.out;
    EXPECT_FALSE(contains(off.out, "offered qapp/LambdaUser")) << off.out;
    EXPECT_TRUE(contains(off.err, "QUIB: Error: Unknown constant pool tag (0x")) << off.err;
    EXPECT_TRUE(contains(off.err, "QUIB: Error: Class file seems to be corrupt!\n")) << off.err;
    // Which key reads such classes: said once.
    EXPECT_EQ(1, countLines(off.err, "com.orx.bramel.quib.jvmpi.modernClassFiles=true")) << off.err;

    JavaRun on = runJava(appConfig(), TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main lambda");
    EXPECT_EQ(0, on.status) << on.err;
    EXPECT_TRUE(contains(on.out, "lambda REPLACED\n")) << on.out;
    EXPECT_TRUE(contains(on.out, "offered qapp/LambdaUser\n")) << on.out;
    EXPECT_EQ("", on.err);
}

TEST(Jvmti, ThrowingTransformerLeavesTheClassAndTheProgramRuns) {
    JavaRun run = runJava(appConfig(), TRANSFORMERS + "testhooks.ThrowingTransformer qapp.Main basic");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "greeting ORIGINAL\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "end\n")) << run.out;
    // The first failure whole; the next ones are folded into counts.
    EXPECT_EQ("quib: transformer testhooks.ThrowingTransformer failed for class qapp.Main: "
              "java.lang.IllegalArgumentException: no thanks\n",
              run.err);
}

// The Java side's lines quote control characters as the engine's do: a
// transformer name with an escape character in it stays on one line and
// moves no cursor.
TEST(Jvmti, JavaSideLinesQuoteControlCharacters) {
    JavaRun run = runJava(appConfig(), TRANSFORMERS + "\"no.Such$(printf '\\033')Class\" qapp.Main basic");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("quib: transformer no.Such\\x1BClass cannot be created: java.lang.ClassNotFoundException: "
              "no.Such\\x1BClass\n",
              run.err);
}

TEST(Jvmti, ManyThreadsManyLoadersEveryClassOnce) {
    JavaRun run = runJava(std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
                              "com.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_TEST_HOOKS + "\n" +
                              "com.orx.bramel.quib.jvmpi.exclude=\n"
                              "com.orx.bramel.quib.jvmpi.include=qapp.gen.\n"
                              "com.orx.bramel.quib.jvmpi.modernClassFiles=true\n"
                              "com.orx.bramel.quib.jvmpi.instrumentDefineClass=false\n",
                          TRANSFORMERS + "testhooks.CountingTransformer driver.Stress");
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "stress: 2000 transformed once, 0 not, 0 failures, transformers created 1\n"))
        << run.out;
    EXPECT_FALSE(contains(run.err, "QUIB: Error")) << run.err;
}

// Without quib.jar on the hook class path the default hook's classes are not
// found: said once, in one line, and not looked for again over two thousand
// included classes on many threads (the program sees no transformer).
TEST(Jvmti, HookClassPathWithoutQuibJarIsSaidOnce) {
    JavaRun run = runJava(std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_TEST_HOOKS + "\n" +
                              "com.orx.bramel.quib.jvmpi.exclude=\n"
                              "com.orx.bramel.quib.jvmpi.include=qapp.gen.\n"
                              "com.orx.bramel.quib.jvmpi.instrumentDefineClass=false\n",
                          TRANSFORMERS + "testhooks.CountingTransformer driver.Stress");
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ("stress: 0 transformed once, 2000 not, 0 failures, transformers created null\n", run.out);
    EXPECT_EQ(1, (int)std::count(run.err.begin(), run.err.end(), '\n')) << run.err.substr(0, 3000);
    EXPECT_TRUE(contains(run.err, "were not found on the hook class path: add quib.jar")) << run.err;
}

TEST(Jvmti, HostileClassBytesNeverCrashTheJvm) {
    JavaRun run = runJava(appConfig("com.orx.bramel.quib.jvmpi.modernClassFiles=true\n"
                                    "com.orx.bramel.quib.jvmpi.logging.loggingException=false\n"),
                          TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main hostile");
    EXPECT_EQ(0, run.status) << run.out << run.err.substr(0, 4000);
    EXPECT_TRUE(contains(run.out, " refused, 0 other\n")) << run.out;
}

TEST(Jvmti, HostErrorsLeaveTheJvmRunning) {
    // The host alone: no agent library beside it.
    std::string lonely = makeTempDir();
    ASSERT_EQ(0, system(("cp " + std::string(QUIB_JVMTI_LIBRARY) + " " + lonely).c_str()));
    JavaRun missing = runJava(appConfig(), "qapp.Main basic", lonely + "libquibjvmti.so");
    EXPECT_EQ(0, missing.status);
    EXPECT_TRUE(contains(missing.out, "greeting ORIGINAL\n"));
    EXPECT_EQ(0u, missing.err.find("quib: cannot load the agent library: ")) << missing.err;
    EXPECT_EQ(1, std::count(missing.err.begin(), missing.err.end(), '\n')) << missing.err;

    // An agent library without JVM_OnLoad.
    ASSERT_EQ(0, system(("cp " + std::string(QUIB_BUILD_DIR) + "/libquib.so " + lonely + "libquibagent.so").c_str()));
    JavaRun noSymbol = runJava(appConfig(), "qapp.Main basic", lonely + "libquibjvmti.so");
    EXPECT_EQ(0, noSymbol.status);
    EXPECT_TRUE(contains(noSymbol.out, "greeting ORIGINAL\n"));
    EXPECT_EQ(0u, noSymbol.err.find("quib: the agent library has no JVM_OnLoad: ")) << noSymbol.err;
}

// A libquib.so planted in the JVM's working directory and on LD_LIBRARY_PATH
// is never loaded: the agent loads the engine beside itself, or none.
TEST(Jvmti, PlantedEngineIsNeverLoaded) {
    std::string planted = makeTempDir();
    std::string marker = planted + "marker";
    ASSERT_EQ(0, system(("cp " + std::string(QUIB_PLANTED_ENGINE) + " " + planted + "libquib.so").c_str()));
    std::string prefix = "cd " + planted + " && LD_LIBRARY_PATH=" + planted + " QUIB_PLANTED_MARKER=" + marker + " ";

    JavaRun real = runJava(appConfig(), TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main basic",
                           QUIB_JVMTI_LIBRARY, JDK17_JAVA, prefix);
    EXPECT_EQ(0, real.status) << real.err;
    EXPECT_TRUE(contains(real.out, "greeting REPLACED\n")) << real.out << real.err;
    EXPECT_FALSE(fileExists(marker));

    // Host and agent without the engine beside them.
    std::string lonely = makeTempDir();
    ASSERT_EQ(0, system(("cp " + std::string(QUIB_JVMTI_LIBRARY) + " " + QUIB_BUILD_DIR + "/libquibagent.so " +
                         lonely).c_str()));
    JavaRun none = runJava(appConfig(), TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main basic",
                           lonely + "libquibjvmti.so", JDK17_JAVA, prefix);
    EXPECT_EQ(0, none.status) << none.err;
    EXPECT_EQ(0u, none.out.find("ERROR: PLAT_DLOPEN for library libquib.so\n")) << none.out;
    EXPECT_TRUE(contains(none.out, "greeting ORIGINAL\n")) << none.out;
    EXPECT_FALSE(fileExists(marker));
}

// A configuration that cannot be read, or none named, is one line that says
// why and how to name one, with no follow-on line; the log stays at its
// defaults, so the application's own output stays its own.
TEST(Jvmti, UnreadableConfigurationIsOneLine) {
    std::string missing = makeTempDir() + "misspelt.properties";
    const struct {
        std::string option;
        std::string line;
    } cases[] = {
        {"=" + missing,
         "QUIB: Error: Error opening config file '" + missing + "' (No such file or directory)!\n"},
        {"",
         "QUIB: Error: No configuration file is named: name one after the agent library "
         "(-agentpath:<directory>/libquibjvmti.so=<file>, or -Xrunquibagent:<file>) or in DROMQUIB_PROPS; quib "
         "runs with its defaults!\n"},
    };
    for (const auto& c : cases) {
        std::string command = std::string("unset DROMQUIB_PROPS; timeout 240 ") + JDK17_JAVA + " -agentpath:" +
                              QUIB_JVMTI_LIBRARY + c.option + " -cp " + QUIB_TEST_APPS + " qapp.Main basic";
        JavaRun run = runCommand(command);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("greeting ORIGINAL\nother ORIGINAL\noffered: none\nend\n", run.out);
        EXPECT_EQ(c.line, run.err);
    }
}

TEST(Jvmti, InstalledLayoutWorks) {
    std::string prefix = makeTempDir() + "prefix";
    std::string command = std::string(QUIB_CMAKE) + " --install " + QUIB_BUILD_DIR + " --prefix " + prefix +
                          " > /dev/null";
    ASSERT_EQ(0, system(command.c_str()));
    for (const char* file : {"lib/quib/libquib.so", "lib/quib/libquibagent.so", "lib/quib/libquibjvmti.so",
                             "lib/quib/quib.jar", "lib/quib/quib-boot.jar", "bin/quiblaunch", "bin/quibattach",
                             "share/quib/quib.properties.sample"}) {
        EXPECT_TRUE(fileExists(prefix + "/" + file)) << file;
    }
    std::string config = "com.orx.bramel.quib.jvmpi.classpath=file:" + prefix + "/lib/quib/quib.jar\n" +
                         "com.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_TEST_HOOKS + "\n" +
                         "com.orx.bramel.quib.jvmpi.exclude=\ncom.orx.bramel.quib.jvmpi.include=qapp.\n"
                         "com.orx.bramel.quib.jvmpi.instrumentDefineClass=false\n";
    JavaRun run = runJava(config, TRANSFORMERS + "testhooks.ConstantTransformer qapp.Main basic",
                          prefix + "/lib/quib/libquibjvmti.so");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(contains(run.out, "greeting REPLACED\n")) << run.out;
}
