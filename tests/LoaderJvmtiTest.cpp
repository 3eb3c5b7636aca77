// Class loaders of today's JVMs in real java processes, on OpenJDK 17 and on
// Temurin 25 where this machine has it: every transformer gets its class's
// defining loader, the class loader map hears every definition through the
// rewritten java.lang.ClassLoader, and the JVM starts whatever the filters
// include.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "JavaProcess.h"
#include "TestSupport.h"

static const std::string TRANSFORMERS = "-Dcom.orx.bramel.quib.injector.transformers=";

// Define-class instrumentation asked for (under the host it is off unless the
// file says so), with the default rows.
static const std::string MAP_ON = "com.orx.bramel.quib.jvmpi.instrumentDefineClass=true\n";

// The applications' own loaders' packages included, everything else as by
// default, then more.
static std::string loaderConfig(const std::string& more = MAP_ON, const std::string& hookPath = QUIB_TEST_HOOKS) {
    return std::string("com.orx.bramel.quib.jvmpi.classpath=file:") + QUIB_JAR + "\n" +
           "com.orx.bramel.quib.jvmpi.classpath=file:" + hookPath + "\n" +
           "com.orx.bramel.quib.jvmpi.include=child.\n"
           "com.orx.bramel.quib.jvmpi.include=ldr.\n"
           "com.orx.bramel.quib.jvmpi.modernClassFiles=true\n" +
           more;
}

static const std::string LOADER_APP = std::string("ldr.Main ") + QUIB_TEST_CHILD;

class RealLoaders : public PerJdk {
protected:
    JavaRun run(const std::string& config, const std::string& args) {
        return runJava(config, args, QUIB_JVMTI_LIBRARY, java);
    }
};

INSTANTIATE_TEST_SUITE_P(Jdk, RealLoaders, testing::Values("17", "25"));

// A named URLClassLoader (child.Sub1 extends child.Base: Base loads while
// Sub1's definition is in progress) and a ClassLoader subclass that calls
// defineClass: the transformer gets each class's defining loader, and the map
// says the same while the definition runs. Plain, and under -Xverify:all
// (the rewritten ClassLoader verifies with its stack map frame) with checked
// JNI.
TEST_P(RealLoaders, TransformersGetTheDefiningLoader) {
    for (const char* verify : {"", "-Xverify:all -Xcheck:jni "}) {
        JavaRun r = run(loaderConfig(), std::string(verify) + TRANSFORMERS + "testhooks.LoaderTransformer " +
                                            LOADER_APP);
        EXPECT_EQ(0, r.status) << verify << r.err;
        for (const char* line : {"offered ldr/Main loader=app map=app\n",
                                 "offered child/Shapes loader=child-urls map=child-urls\n",
                                 "offered child/Sub1 loader=child-urls map=child-urls\n",
                                 "offered child/Base loader=child-urls map=child-urls\n",
                                 "offered child/Sub2 loader=bytes map=bytes\n",
                                 "offered child/Base loader=bytes map=bytes\n", "shapes sub1+sub2\n", "bytes sub2\n",
                                 "end\n"}) {
            EXPECT_TRUE(contains(r.out, line)) << verify << line << r.out;
        }
        EXPECT_FALSE(contains(r.err, "QUIB: Error")) << verify << r.err;
        EXPECT_FALSE(contains(r.err, "quib:")) << verify << r.err;
        EXPECT_FALSE(contains(r.out + r.err, "WARNING")) << verify << r.out << r.err;
    }
}

// An application's own system class loader defines its classes before the
// JVM is live: the map must already be reachable from java.base then.
TEST_P(RealLoaders, OwnSystemClassLoader) {
    JavaRun r = run(loaderConfig(), "-Djava.system.class.loader=ldr.SystemLoader " + TRANSFORMERS +
                                        "testhooks.LoaderTransformer " + LOADER_APP);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contains(r.out, "main loader own-system\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "offered ldr/Main loader=own-system map=own-system\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "end\n")) << r.out;
    EXPECT_FALSE(contains(r.err, "QUIB: Error")) << r.err;
}

// Before the JVM is live, included classes pass unchanged and no Java runs:
// the JVM starts even when the filters include one of its very first
// classes, and with the map also put on the boot class path by the user.
TEST_P(RealLoaders, JvmStartsWhateverIsIncluded) {
    const struct {
        std::string config;
        std::string options;
    } cases[] = {
        {loaderConfig(MAP_ON + "com.orx.bramel.quib.jvmpi.include=java.lang.Object\n"), ""},
        {loaderConfig(), std::string("-Xbootclasspath/a:") + QUIB_BUILD_DIR + "/quib-boot.jar "},
    };
    for (const auto& c : cases) {
        JavaRun r = run(c.config, c.options + TRANSFORMERS + "testhooks.LoaderTransformer " + LOADER_APP);
        EXPECT_EQ(0, r.status) << c.config << r.err;
        EXPECT_TRUE(contains(r.out, "offered child/Sub2 loader=bytes map=bytes\n")) << c.config << r.out;
        EXPECT_TRUE(contains(r.out, "end\n")) << c.config << r.out;
    }
}

// Without define-class instrumentation (the host's default, or said so) the
// host delivers from the live phase on, class data sharing stays on, and
// transformers still get the loader.
TEST_P(RealLoaders, WithoutTheMapLoadersStillArriveAndSharingStays) {
    for (const char* more : {"", "com.orx.bramel.quib.jvmpi.instrumentDefineClass=false\n"}) {
        JavaRun r = run(loaderConfig(more),
                        "-Xshare:auto -Xlog:class+load " + TRANSFORMERS + "testhooks.LoaderTransformer " + LOADER_APP);
        EXPECT_EQ(0, r.status) << more << r.err;
        EXPECT_TRUE(contains(r.out, "offered child/Sub1 loader=child-urls map=absent\n")) << more << r.out;
        EXPECT_TRUE(contains(r.out, "offered child/Sub2 loader=bytes map=absent\n")) << more << r.out;
        EXPECT_TRUE(contains(r.out, "source: shared objects file")) << more << r.out.substr(0, 2000);
        EXPECT_FALSE(contains(r.out + r.err, "CDS is disabled")) << more << r.err;
    }
}

// The textbook ASM transformer resolves the type hierarchy through the
// loader it is given: with the defining loader, its computed frames verify.
TEST_P(RealLoaders, ComputeFramesTransformerVerifies) {
    std::string hooks = std::string(QUIB_TEST_ASM_HOOKS) + "\ncom.orx.bramel.quib.jvmpi.classpath=file:" + QUIB_ASM_JAR;
    for (const char* map : {"true", "false"}) {
        JavaRun r = run(loaderConfig(std::string("com.orx.bramel.quib.jvmpi.instrumentDefineClass=") + map + "\n",
                                     hooks),
                        TRANSFORMERS + "asmhooks.FramesTransformer " + LOADER_APP);
        EXPECT_EQ(0, r.status) << map << r.err;
        EXPECT_TRUE(contains(r.out, "frames child/Shapes\n")) << map << r.out;
        EXPECT_TRUE(contains(r.out, "shapes sub1+sub2\n")) << map << r.out << r.err;
        EXPECT_FALSE(contains(r.err, "VerifyError")) << map << r.err;
    }
}

// The map defined by the application's loader (quib.jar on its class path)
// is not the one the engine can use: at most one error line says so.
TEST_P(RealLoaders, QuibJarOnTheApplicationClassPath) {
    JavaRun r = run(loaderConfig(), std::string("-cp ") + QUIB_TEST_APPS + ":" + QUIB_JAR + " " + TRANSFORMERS +
                                        "testhooks.LoaderTransformer " + LOADER_APP);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contains(r.out, "end\n")) << r.out;
    EXPECT_LE(countLines(r.err, "ClassLoaderMap"), 1) << r.err;
}

// The host without quib-boot.jar beside it: one line says why, the JVM
// starts with neither early delivery nor the rewrite, and transformers still
// get the loader.
TEST_P(RealLoaders, MissingBootJarTurnsTheRewriteOff) {
    std::string dir = makeTempDir();
    ASSERT_EQ(0, system(("cp " + std::string(QUIB_BUILD_DIR) + "/libquibjvmti.so " + QUIB_BUILD_DIR +
                         "/libquibagent.so " + QUIB_BUILD_DIR + "/libquib.so " + dir)
                            .c_str()));
    JavaRun r = runJava(loaderConfig(), TRANSFORMERS + "testhooks.LoaderTransformer " + LOADER_APP,
                        dir + "libquibjvmti.so", java);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("quib: the class loader map is missing: " + dir + "quib-boot.jar; define-class instrumentation is off.\n",
              r.err);
    EXPECT_TRUE(contains(r.out, "offered child/Sub2 loader=bytes map=absent\n")) << r.out;
}
