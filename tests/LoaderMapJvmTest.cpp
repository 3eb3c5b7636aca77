// Proof in a real JVM (-Xverify:all): class loaders rewritten by the engine,
// as javac compiled them (so verified with their stack map frames), verify,
// define classes, and announce every definition to ClassLoaderMap, before and
// after it, also when it throws.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Config.h"
#include "InstrumentJNI.h"
#include "LoaderMap.h"
#include "TestJvm.h"
#include "TestSupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class RewrittenLoaders : public testing::Test {
protected:
    // Set in SetUp after the JVM is created; every test uses these handles.
    JNIEnv* env = NULL;
    jclass testLoader = NULL;
    jclass testProxy = NULL;
    jclass map = NULL;
    // An instance of the rewritten TestLoader, created with a null parent.
    jobject loader = NULL;

    // Runs the class through the engine and defines the result with the
    // system class loader.
    jclass rewriteAndDefine(const char* internalName, const char* classFile) {
        std::vector<uint8_t> bytes = readLoaderClassAsCompiled(classFile);
        // The record first points at the vector's bytes. quibProcessClass replaces classData with
        // a new buffer when it rewrites the class.
        ClassData record = {(int32_t)bytes.size(), bytes.data()};
        // stderr is captured so that, if the class is left unchanged, the engine's message appears
        // in the failure.
        CaptureStderr();
        quibProcessClass(env, &record);
        std::string err = GetCapturedStderr();
        // An unchanged pointer means the engine did not rewrite the class.
        EXPECT_NE(bytes.data(), record.classData) << internalName << " was not rewritten: " << err;
        jclass defined = defineWithSystemLoader(internalName, record);
        // Only a buffer the engine allocated is released. The original bytes belong to the vector.
        if (record.classData != bytes.data()) quibReleaseClassData(&record);
        return defined;
    }

    jclass defineWithSystemLoader(const char* internalName, const ClassData& record) {
        jclass loaderClass = env->FindClass("java/lang/ClassLoader");
        jobject systemLoader = env->CallStaticObjectMethod(
            loaderClass, env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;"));
        jclass defined = env->DefineClass(internalName, systemLoader, (const jbyte*)record.classData,
                                          record.classDataLen);
        // ExceptionDescribe prints and clears the pending exception, so a failed definition
        // reaches the caller as NULL with no exception pending.
        if (env->ExceptionCheck()) env->ExceptionDescribe();
        return defined;
    }

    void SetUp() override {
        // TestLoader and WideLoader are named as class-loader rows, TestProxy as a static proxy
        // row. WideLoader's method takes 20 extra int parameters (std::string(20, 'I')). Its row
        // is deliberately last.
        std::string config = std::string("com.orx.bramel.quib.jvmpi.exclude=loaders.\n") +
                             "com.orx.bramel.quib.jvmpi.classLoader=loaders.TestLoader:loaders.TestLoader:defineClass0:"
                             "(Ljava/lang/String;[BIILjava/security/ProtectionDomain;)Ljava/lang/Class;:0:1:2:3:4\n" +
                             "com.orx.bramel.quib.jvmpi.proxy=loaders.TestProxy:loaders.TestProxy:defineClass0:"
                             "(Ljava/lang/ClassLoader;Ljava/lang/String;[BII)Ljava/lang/Class;:0:1:2:3:4\n" +
                             "com.orx.bramel.quib.jvmpi.classLoader=loaders.WideLoader:loaders.WideLoader:defineWide:"
                             "(Ljava/lang/String;[BII" + std::string(20, 'I') + ")Ljava/lang/Class;:0:1:2:3:4\n";
        // The configuration is loaded before the JVM is created.
        ASSERT_EQ(TRUE, initializeWith(config));
        // -Xverify:all makes the JVM verify the rewritten loaders' stack map frames.
        env = testJvm({"-Xverify:all", std::string("-Xbootclasspath/a:") + QUIB_JAR});
        testLoader = rewriteAndDefine("loaders/TestLoader", "loaders/TestLoader.class");
        ASSERT_NE(nullptr, testLoader);
        testProxy = rewriteAndDefine("loaders/TestProxy", "loaders/TestProxy.class");
        ASSERT_NE(nullptr, testProxy);
        map = env->FindClass("com/orx/bramel/quib/injector/ClassLoaderMap");
        ASSERT_NE(nullptr, map);
        // A null parent.
        loader = env->NewObject(testLoader, env->GetMethodID(testLoader, "<init>", "(Ljava/lang/ClassLoader;)V"),
                                (jobject)NULL);
        ASSERT_NE(nullptr, loader);
    }

    // Stores the bytes under the name inside the loader; a later loadClass of that name defines
    // them.
    void addClass(const char* name, const std::vector<uint8_t>& bytes) {
        jbyteArray array = env->NewByteArray((jsize)bytes.size());
        env->SetByteArrayRegion(array, 0, (jsize)bytes.size(), (const jbyte*)bytes.data());
        env->CallVoidMethod(loader, env->GetMethodID(testLoader, "addClass", "(Ljava/lang/String;[B)V"),
                            env->NewStringUTF(name), array);
    }

    jobject definingLoaderNow(const char* name) {
        return env->CallStaticObjectMethod(
            map, env->GetStaticMethodID(map, "getDefiningClassLoader", "(Ljava/lang/String;)Ljava/lang/ClassLoader;"),
            env->NewStringUTF(name));
    }

    // What the map answered while the definition of name was in progress.
    jobject seenDuringDefine(const char* name) {
        jobject seen = env->GetStaticObjectField(testLoader,
                                                 env->GetStaticFieldID(testLoader, "SEEN_DURING_DEFINE", "Ljava/util/Map;"));
        jclass mapInterface = env->FindClass("java/util/Map");
        return env->CallObjectMethod(seen, env->GetMethodID(mapInterface, "get", "(Ljava/lang/Object;)Ljava/lang/Object;"),
                                     env->NewStringUTF(name));
    }

    void expectClassFormatError() {
        // The exception is taken and cleared before IsInstanceOf, because most JNI calls must not
        // be made while an exception is pending.
        jthrowable thrown = env->ExceptionOccurred();
        ASSERT_NE(nullptr, thrown);
        env->ExceptionClear();
        EXPECT_TRUE(env->IsInstanceOf(thrown, env->FindClass("java/lang/ClassFormatError")));
    }
};

TEST_F(RewrittenLoaders, ClassLoaderAnnouncesEveryDefinition) {
    EXPECT_EQ(TRUE, instrumentedClassLoader.load());
    EXPECT_EQ(TRUE, instrumentedProxy.load());
    addClass("fixtures.PoolShapes", readTestClass("fixtures/PoolShapes.class"));
    jmethodID loadClass = env->GetMethodID(testLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    jobject defined = env->CallObjectMethod(loader, loadClass, env->NewStringUTF("fixtures.PoolShapes"));
    ASSERT_FALSE(env->ExceptionCheck());
    ASSERT_NE(nullptr, defined);
    jclass classClass = env->FindClass("java/lang/Class");
    jobject definer = env->CallObjectMethod(defined, env->GetMethodID(classClass, "getClassLoader",
                                                                      "()Ljava/lang/ClassLoader;"));
    EXPECT_TRUE(env->IsSameObject(loader, definer));
    EXPECT_TRUE(env->IsSameObject(loader, seenDuringDefine("fixtures.PoolShapes")));  // put before
    EXPECT_EQ(nullptr, definingLoaderNow("fixtures.PoolShapes"));                      // remove after

    // Bad bytes: the ClassFormatError still reaches the caller, and the map
    // heard of the definition on the exceptional path too.
    addClass("bad.Broken", {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 49, 0, 1, 9, 9});
    // The result is ignored; the pending exception is checked next.
    env->CallObjectMethod(loader, loadClass, env->NewStringUTF("bad.Broken"));
    expectClassFormatError();
    EXPECT_TRUE(env->IsSameObject(loader, seenDuringDefine("bad.Broken")));
    EXPECT_EQ(nullptr, definingLoaderNow("bad.Broken"));
}

TEST_F(RewrittenLoaders, WatchedNameKeepsItsDefiner) {
    // Watching the name before its definition makes the map keep its entry afterwards, unlike the
    // unwatched PoolShapes, whose entry is gone once defined.
    env->CallStaticVoidMethod(map, env->GetStaticMethodID(map, "addWatch", "(Ljava/lang/String;)V"),
                              env->NewStringUTF("fixtures.Marker"));
    addClass("fixtures.Marker", readTestClass("fixtures/Marker.class"));
    env->CallObjectMethod(loader, env->GetMethodID(testLoader, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"),
                          env->NewStringUTF("fixtures.Marker"));
    ASSERT_FALSE(env->ExceptionCheck());
    EXPECT_TRUE(env->IsSameObject(loader, definingLoaderNow("fixtures.Marker")));
}

TEST_F(RewrittenLoaders, StaticProxyMethodAnnouncesEveryDefinition) {
    jmethodID make = env->GetStaticMethodID(testProxy, "make",
                                            "(Ljava/lang/ClassLoader;Ljava/lang/String;[B)Ljava/lang/Class;");
    std::vector<uint8_t> bytes = readTestClass("fixtures/Marker.class");
    jbyteArray array = env->NewByteArray((jsize)bytes.size());
    env->SetByteArrayRegion(array, 0, (jsize)bytes.size(), (const jbyte*)bytes.data());
    jobject defined = env->CallStaticObjectMethod(testProxy, make, loader, env->NewStringUTF("fixtures.Marker"), array);
    ASSERT_FALSE(env->ExceptionCheck());
    ASSERT_NE(nullptr, defined);
    EXPECT_TRUE(env->IsSameObject(loader, seenDuringDefine("fixtures.Marker")));
    EXPECT_EQ(nullptr, definingLoaderNow("fixtures.Marker"));

    // A three-byte array of zeros is not a class file.
    jbyteArray broken = env->NewByteArray(3);
    env->CallStaticObjectMethod(testProxy, make, loader, env->NewStringUTF("bad.Proxy"), broken);
    expectClassFormatError();
    EXPECT_TRUE(env->IsSameObject(loader, seenDuringDefine("bad.Proxy")));
    EXPECT_EQ(nullptr, definingLoaderNow("bad.Proxy"));
}

// A wrapper whose handler needs the extended frame form verifies too. (The
// class-loader table rewrites one class per process: this one is rewritten
// here by the driver directly.)
TEST_F(RewrittenLoaders, ExtendedFrameVerifies) {
    std::vector<uint8_t> bytes = readLoaderClassAsCompiled("loaders/WideLoader.class");
    // The constant pool starts at offset 8, after the class file's 4-byte magic and two 2-byte
    // version numbers.
    ConstantPool* pool = parseConstantPool(bytes.data() + 8, (int32_t)bytes.size() - 8);
    ASSERT_NE(nullptr, pool);
    ClassData record = {(int32_t)bytes.size(), bytes.data()};
    // SetUp's configuration lists the WideLoader row last, so the last row is WideLoader's.
    const DefineClassMethod& row = config.classLoaderMethods[config.classLoaderMethodCount - 1];
    // 18 is the length of "loaders/WideLoader". The same record is passed as both input and
    // output.
    ASSERT_EQ(TRUE, instrumentLoader(row, (const PROBE_BYTE*)"loaders/WideLoader", 18, &record, pool, record));
    // The pool is no longer needed; the rewritten bytes in the record still are.
    freeConstantPool(pool);
    jclass wide = defineWithSystemLoader("loaders/WideLoader", record);
    // DefineClass has already taken the bytes, so the engine's buffer can be released before the
    // class is used.
    quibReleaseClassData(&record);
    ASSERT_NE(nullptr, wide);
    jobject wideLoader =
        env->NewObject(wide, env->GetMethodID(wide, "<init>", "(Ljava/lang/ClassLoader;)V"), (jobject)NULL);
    std::vector<uint8_t> marker = readTestClass("fixtures/Marker.class");
    jbyteArray array = env->NewByteArray((jsize)marker.size());
    env->SetByteArrayRegion(array, 0, (jsize)marker.size(), (const jbyte*)marker.data());
    jobject defined = env->CallObjectMethod(
        wideLoader, env->GetMethodID(wide, "make", "(Ljava/lang/String;[B)Ljava/lang/Class;"),
        env->NewStringUTF("fixtures.Marker"), array);
    ASSERT_FALSE(env->ExceptionCheck());
    ASSERT_NE(nullptr, defined);
    // The rewritten wide method announces the definition while it runs and removes it afterwards,
    // as the narrow loaders do.
    EXPECT_TRUE(env->IsSameObject(wideLoader, seenDuringDefine("fixtures.Marker")));
    EXPECT_EQ(nullptr, definingLoaderNow("fixtures.Marker"));
}
