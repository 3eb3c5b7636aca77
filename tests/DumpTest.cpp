// Class dumps and the configuration dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Config.h"
#include "HostInterface.h"
#include "TestSupport.h"
#include "log/DumpClass.h"
#include "log/DumpConfig.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Wraps a C string as class bytes without copying: the pointer aliases the literal and the length
// leaves out the terminating NUL, so a dumped file's contents compare equal to the text itself.
static ClassData bytesOf(const char* text) {
    ClassData data = {(int32_t)strlen(text), (PROBE_BYTE*)text};
    return data;
}

TEST(DumpClass, NothingWithoutDumpClasses) {
    std::string dir = makeTempDir();
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.dumpPath=" + dir + "\n"));
    ClassData data = bytesOf("abc");
    dumpClass("a/B", 3, &data);
    EXPECT_FALSE(fileExists(dir + "a.B.class"));
}

TEST(DumpClass, WritesDottedNamesUnderThePathAndOverwrites) {
    std::string dir = makeTempDir();
    // makeTempDir's result ends in a separator (files are read back as dir + name), so dropping
    // its last character hands dumpPath a directory without a trailing slash; the expected paths
    // below show dumpClass adds the separator back. loggingMessage=true is what makes the "Dumping
    // class" warning reach stderr.
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.dumpClasses=true\n"
                                   "com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n"
                                   "com.orx.bramel.quib.jvmpi.dumpPath=" +
                                   dir.substr(0, dir.size() - 1) + "\n"));
    ClassData first = bytesOf("first bytes");
    ClassData second = bytesOf("second");
    // Capturing starts before the first dump so that warnings from all three calls end up in err.
    CaptureStderr();
    // The name is not NUL-terminated: only its length counts.
    dumpClass("java/lang/ClassLoaderXYZ", 21, &first);
    // With length 21 both names read as "java/lang/ClassLoader", so this second dump goes to the
    // same file as the first and replaces its contents: the file must hold "second", not "first
    // bytes".
    dumpClass("java/lang/ClassLoader", 21, &second);
    // A name without slashes keeps its spelling, and the same ClassData can be dumped again under
    // another name.
    dumpClass("BadClass", 8, &first);
    std::string err = GetCapturedStderr();
    EXPECT_EQ("second", readFile(dir + "java.lang.ClassLoader.class"));
    EXPECT_EQ("first bytes", readFile(dir + "BadClass.class"));
    // The announced path joins the configured directory, the dotted class name and ".class".
    EXPECT_NE(std::string::npos, err.find("QUIB: Warning: Dumping class to '" + dir + "java.lang.ClassLoader.class'"));
}

TEST(DumpClass, WithoutAPathTheFileLandsInTheWorkingDirectory) {
    std::string dir = makeTempDir();
    // With no dumpPath the file is written relative to the working directory, so the test moves
    // into a fresh directory first; the chdir stays in effect for the rest of the process.
    ASSERT_EQ(0, chdir(dir.c_str()));
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.dumpClasses=true\n"));
    ClassData data = bytesOf("xyz");
    dumpClass("p/Q", 3, &data);
    EXPECT_EQ("xyz", readFile(dir + "p.Q.class"));
}

TEST(DumpClass, UnwritableFileIsAWarning) {
    // The directory does not exist, so opening the file fails: the announcement is printed first,
    // then an error carrying fopen's errno, 2 (ENOENT on POSIX).
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.dumpClasses=true\n"
                                   "com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n"
                                   "com.orx.bramel.quib.jvmpi.dumpPath=/nonexistent/d\n"));
    ClassData data = bytesOf("xyz");
    CaptureStderr();
    dumpClass("p/Q", 3, &data);
    // The whole of stderr is compared, so exactly these two lines and nothing else may be printed.
    EXPECT_EQ(
        "QUIB: Warning: Dumping class to '/nonexistent/d/p.Q.class'\n"
        "QUIB: Warning: Error opening file '/nonexistent/d/p.Q.class' (fopen=2)!\n",
        GetCapturedStderr());
}

TEST(DumpConfig, DefaultsPrintEveryKey) {
    // Passing NULL initializes with no configuration text, so every key shows its default; the
    // comparison below covers the entire output, so key order and every default value matter.
    ASSERT_EQ(TRUE, quibInitialize(NULL));
    std::string expected =
        "com.orx.bramel.quib.jvmpi.logging.loggingException = true\n"
        "com.orx.bramel.quib.jvmpi.logging.loggingMessage = false\n"
        "com.orx.bramel.quib.jvmpi.logging.loggingText = false\n"
        "com.orx.bramel.quib.jvmpi.logging.loggingEntryExit = false\n"
        "com.orx.bramel.quib.jvmpi.logging.logFile = stdout/stderr\n"
        "com.orx.bramel.quib.injector.IJVMPIClassLoadHook = com.orx.bramel.quib.injector.JVMPIClassLoadHook\n"
        "com.orx.bramel.quib.jvmpi.delegateTo = boot\n"
        "com.orx.bramel.quib.jvmpi.instrumentDefineClass = true\n";
    // One exclude line is printed per default prefix, in exactly this order; some prefixes have no
    // trailing slash and must be printed as they are.
    for (const char* prefix :
         {"java/", "sun/", "com/orx/jvm/", "com/sun/rsajca/", "com/orx/bramel/quib/", "com/orx/bramel/vesla/",
          "org/aspectj/", "com/bramel/wrek", "com/ulk/bramel/logging", "com/orx/log/mgr", "com/orx/log/cmd",
          "com/orx/wrek", "com/rsa/jsafe/", "jrockit/", "jdk/"}) {
        expected += std::string("com.orx.bramel.quib.jvmpi.exclude = ") + prefix + "\n";
    }
    // The include key is printed even when empty, with nothing after "= ", and the built-in
    // class-loader and proxy hooks follow, numbered from 0 within each group.
    expected +=
        "com.orx.bramel.quib.jvmpi.include = \n"
        "com.orx.bramel.quib.jvmpi.includeInterfaces = false\n"
        "com.orx.bramel.quib.jvmpi.classLoader.0 = java/lang/ClassLoader:java/lang/ClassLoader:defineClass0:"
        "(Ljava/lang/String;[BIILjava/security/ProtectionDomain;[Ljava/security/cert/Certificate;[B)Ljava/lang/"
        "Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.classLoader.1 = java/lang/ClassLoader:java/lang/ClassLoader:defineClass0:"
        "(Ljava/lang/String;[BIILjava/security/ProtectionDomain;)Ljava/lang/Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.classLoader.2 = java/lang/ClassLoader:java/lang/ClassLoader:defineClass0:"
        "(Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.classLoader.3 = java/lang/ClassLoader:java/lang/ClassLoader:defineClassImpl:"
        "(Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.classLoader.4 = java/lang/ClassLoader:java/lang/ClassLoader:defineClassImpl:"
        "(Ljava/lang/String;[BIILjava/security/ProtectionDomain;[Ljava/security/cert/Certificate;[B)Ljava/lang/"
        "Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.classLoader.5 = java/lang/ClassLoader:java/lang/ClassLoader:defineClassImpl:"
        "(Ljava/lang/String;[BIILjava/security/ProtectionDomain;)Ljava/lang/Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.classLoader.6 = java/lang/ClassLoader:java/lang/ClassLoader:defineClassImpl:"
        "(Ljava/lang/String;[BIILjava/lang/Object;)Ljava/lang/Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.classLoader.7 = java/lang/ClassLoader:java/lang/ClassLoader:defineClass1:"
        "(Ljava/lang/ClassLoader;Ljava/lang/String;[BIILjava/security/ProtectionDomain;Ljava/lang/String;)"
        "Ljava/lang/Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.classLoader.8 = java/lang/ClassLoader:java/lang/ClassLoader:defineClass1:"
        "(Ljava/lang/String;[BIILjava/security/ProtectionDomain;Ljava/lang/String;)Ljava/lang/Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.proxy.0 = java/lang/reflect/Proxy:java/lang/reflect/Proxy:defineClass0:"
        "(Ljava/lang/ClassLoader;Ljava/lang/String;[BIILjava/lang/Object;[Ljava/lang/Object;Ljava/lang/Object;)"
        "Ljava/lang/Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.proxy.1 = java/lang/reflect/Proxy:java/lang/reflect/Proxy:defineClass0:"
        "(Ljava/lang/ClassLoader;Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4\n";
    // dumpConfig writes to stdout, so stdout is captured around the call.
    CaptureStdout();
    dumpConfig();
    EXPECT_EQ(expected, GetCapturedStdout());
}

TEST(DumpConfig, ConfiguredValuesAppear) {
    // Setting modernClassFiles and dumpHookAnswers adds their lines, which the defaults test
    // lacks, between includeInterfaces and classLoader.0; classpath and delegateTo appear right
    // after the hook line.
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.modernClassFiles=true\n"
                                   "com.orx.bramel.quib.jvmpi.dumpHookAnswers=true\n"
                                   "com.orx.bramel.quib.jvmpi.logging.logFile=/tmp/q.log\n"
                                   "com.orx.bramel.quib.jvmpi.classpath=file:/a/\n"
                                   "com.orx.bramel.quib.jvmpi.delegateTo=@x.Y\n"));
    CaptureStdout();
    dumpConfig();
    std::string out = GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("logging.logFile = /tmp/q.log\n"));
    // delegateTo is shown with dots turned into slashes: "@x.Y" prints as "@x/Y".
    EXPECT_NE(std::string::npos,
              out.find("IJVMPIClassLoadHook = com.orx.bramel.quib.injector.JVMPIClassLoadHook\n"
                       "com.orx.bramel.quib.jvmpi.classpath = file:/a/\n"
                       "com.orx.bramel.quib.jvmpi.delegateTo = @x/Y\n"));
    EXPECT_NE(std::string::npos, out.find("includeInterfaces = false\n"
                                          "com.orx.bramel.quib.jvmpi.modernClassFiles = true\n"
                                          "com.orx.bramel.quib.jvmpi.dumpHookAnswers = true\n"
                                          "com.orx.bramel.quib.jvmpi.classLoader.0 = "));
}

// Under the JVMTI host the defaults of today's JVMs apply to the keys that the
// file leaves alone, and dumpConfig shows the value in force; under the JVMPI
// agent loader alone (no host) the defaults stay as they were.
TEST(DumpConfig, HostDefaultsYieldToTheFile) {
    // Each case gives a label, whether host defaults are applied, the configuration text, and a
    // substring that must appear in the dump.
    struct {
        const char* name;
        bool host;
        const char* file;
        const char* shown;
    } cases[] = {
        {"agent loader alone", false, "", "includeInterfaces = false\ncom.orx.bramel.quib.jvmpi.classLoader.0"},
        {"host", true, "", "includeInterfaces = true\ncom.orx.bramel.quib.jvmpi.modernClassFiles = true\n"},
        {"host, keys set false", true,
         "com.orx.bramel.quib.jvmpi.modernClassFiles=false\ncom.orx.bramel.quib.jvmpi.includeInterfaces=false\n",
         "includeInterfaces = false\ncom.orx.bramel.quib.jvmpi.modernClassFiles = false\n"},
        {"host, one key set", true, "com.orx.bramel.quib.jvmpi.includeInterfaces=false\n",
         "includeInterfaces = false\ncom.orx.bramel.quib.jvmpi.modernClassFiles = true\n"},
        {"agent loader alone, the map", false, "", "instrumentDefineClass = true\n"},
        {"host, the map", true, "", "instrumentDefineClass = false\n"},
        {"host, the map asked for", true, "com.orx.bramel.quib.jvmpi.instrumentDefineClass=true\n",
         "instrumentDefineClass = true\n"},
        {"host, delegation to a class, which needs the map", true,
         "com.orx.bramel.quib.jvmpi.delegateTo=@com.acme.Boot\n", "instrumentDefineClass = true\n"},
    };
    for (const auto& c : cases) {
        // Each case runs through passesInChild, and its lambda reports success by returning true;
        // a failed initialization counts as a failure.
        EXPECT_TRUE(passesInChild([&]() {
            if (initializeWith(c.file) != TRUE) {
                return false;
            }
            if (c.host) {
                // Host defaults are applied after the file has been read, yet keys the file set
                // keep the file's value: with only includeInterfaces=false, includeInterfaces
                // shows false while modernClassFiles shows the host's true.
                quibGetHostInterface(QUIB_HOST_INTERFACE_VERSION)->useHostDefaults();
            }
            CaptureStdout();
            dumpConfig();
            std::string out = GetCapturedStdout();
            bool ok = out.find(c.shown) != std::string::npos;
            if (!ok) {
                // On a mismatch the whole dump goes to stderr, so a failing case shows what was
                // actually printed.
                fprintf(stderr, "%s\n", out.c_str());
            }
            return ok;
        })) << c.name;
    }
}

// The capability keys are shown, all three, only when one of them is on.
TEST(DumpConfig, CapabilitiesOnlyWhenOneIsOn) {
    // Turning on a single capability brings in all three lines, in the order retransform,
    // redefine, native-method prefix, with the two untouched ones printed as false.
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.canRedefineClasses=true\n"));
    CaptureStdout();
    dumpConfig();
    EXPECT_NE(std::string::npos, GetCapturedStdout().find("com.orx.bramel.quib.jvmpi.canRetransformClasses = false\n"
                                                          "com.orx.bramel.quib.jvmpi.canRedefineClasses = true\n"
                                                          "com.orx.bramel.quib.jvmpi.canSetNativeMethodPrefix = false\n"));
}

// The agents' filters are shown where there are agents or the file set them:
// the defaults first, then the file's lines.
TEST(DumpConfig, AgentFiltersWithAgentsOrWhenSet) {
    // An empty configuration with no agents prints no agent filter lines at all.
    ASSERT_EQ(TRUE, initializeWith(""));
    CaptureStdout();
    dumpConfig();
    EXPECT_EQ(std::string::npos, GetCapturedStdout().find("agentInclude"));
    // Initializing again with an agentExclude line makes the filters appear: the default exclude
    // comes first, then an empty include, then the file's prefix with its dots turned into slashes
    // ("com.acme." becomes "com/acme/").
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.agentExclude=com.acme.\n"));
    CaptureStdout();
    dumpConfig();
    EXPECT_NE(std::string::npos, GetCapturedStdout().find("com.orx.bramel.quib.jvmpi.agentExclude = com/orx/bramel/quib/\n"
                                                          "com.orx.bramel.quib.jvmpi.agentInclude = \n"
                                                          "com.orx.bramel.quib.jvmpi.agentExclude = com/acme/\n"));
}

// Agent lines are shown only when there are some, in file order.
TEST(DumpConfig, JavaAgentsInFileOrder) {
    // Only the first '=' after the key separates key from value, so "/a.jar=x,y=1" is kept whole
    // as the agent's value, including its own options.
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.javaagent=/a.jar=x,y=1\n"
                                   "com.orx.bramel.quib.jvmpi.javaagent=/b.jar\n"));
    CaptureStdout();
    dumpConfig();
    EXPECT_NE(std::string::npos, GetCapturedStdout().find("com.orx.bramel.quib.jvmpi.javaagent = /a.jar=x,y=1\n"
                                                          "com.orx.bramel.quib.jvmpi.javaagent = /b.jar\n"));
}
