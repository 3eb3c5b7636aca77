// The JVMPI agent loader against a test double of the JVMPI side (no JVM
// offers JVMPI any more), with a fake engine, and in a real JVM with -Xrun.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "jvmpi.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

typedef jint(JNICALL* JvmOnLoad)(JavaVM*, char*, void*);

// The test side of JVMPI: what the agent enabled and disabled.
static JVMPI_Interface testInterface;
static std::vector<jint> enabled;
static std::vector<jint> disabled;
// When false, testGetEnv answers JNI_EVERSION to every request, as a JVM that refuses JVMPI does;
// RefusedJvmpiEnablesNothing sets it.
static bool offerJvmpi = true;
// Counts the agent's calls through the event's malloc_f; an unchanged class must not raise it.
static int mallocCalls = 0;
// Makes testMalloc return NULL, so a test can see what the agent hands back when the JVM's buffer
// cannot be had.
static bool mallocFails = false;

// Records the event types in call order and always reports success; the agent must pass a null
// argument.
static jint testEnableEvent(jint event_type, void* arg) {
    EXPECT_EQ(nullptr, arg);
    enabled.push_back(event_type);
    return JNI_OK;
}

static jint testDisableEvent(jint event_type, void* arg) {
    EXPECT_EQ(nullptr, arg);
    disabled.push_back(event_type);
    return JNI_OK;
}

// Hands out testInterface only for JVMPI_VERSION_1, and only while offerJvmpi holds.
static jint JNICALL testGetEnv(JavaVM*, void** penv, jint version) {
    if (version == JVMPI_VERSION_1 && offerJvmpi) {
        *penv = &testInterface;
        return JNI_OK;
    }
    return JNI_EVERSION;
}

// Given to the agent as the event's malloc_f, the JVM-side allocator into which a replaced class
// must be copied.
static void* testMalloc(unsigned int size) {
    mallocCalls++;
    return mallocFails ? NULL : malloc(size);
}

// The dlopen handle of the loaded agent copy and its JVM_OnLoad entry, found with dlsym.
struct LoadedAgent {
    void* handle;
    JvmOnLoad onLoad;
};

// Copies libquibagent.so, and the engine library when one is given, into a
// fresh directory and loads the copy: it then finds that engine, or none.
static LoadedAgent loadAgent(const char* engineLibrary) {
    // A fresh directory per call gives the copy a path not loaded before, so dlopen loads a new
    // instance of the agent.
    std::string dir = makeTempDir();
    std::string agent = dir + "libquibagent.so";
    std::string command = "cp " + std::string(QUIB_AGENT_LIBRARY) + " " + agent;
    // The engine is copied under the name libquib.so beside the agent; with NULL no engine sits
    // there.
    if (engineLibrary != NULL) command += std::string(" && cp ") + engineLibrary + " " + dir + "libquib.so";
    EXPECT_EQ(0, system(command.c_str()));
    LoadedAgent loaded;
    loaded.handle = dlopen(agent.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, loaded.handle) << dlerror();
    loaded.onLoad = (JvmOnLoad)dlsym(loaded.handle, "JVM_OnLoad");
    EXPECT_NE(nullptr, loaded.onLoad);
    return loaded;
}

// Both tables are static and reset on each call, so every test starts from the same VM.
static JavaVM* testVm() {
    static JNIInvokeInterface_ invoke;
    static JavaVM vm;
    memset(&invoke, 0, sizeof invoke);
    invoke.GetEnv = testGetEnv;
    vm.functions = &invoke;
    // Zeroing clears NotifyEvent, so a test can tell whether the agent installed its handler.
    memset(&testInterface, 0, sizeof testInterface);
    testInterface.EnableEvent = testEnableEvent;
    testInterface.DisableEvent = testDisableEvent;
    return &vm;
}

// The fake engine's record of what happened.
template <typename T>
static T& fake(const char* name) {
    // RTLD_NOLOAD returns the engine the agent already loaded and never loads another; the
    // reference then reads the engine's variable in place, as it is now.
    void* engine = dlopen("libquib.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(nullptr, engine);
    return *(T*)dlsym(engine, name);
}

// The event points into the caller's vector without copying it, so the vector must outlive the
// event; env_id is an arbitrary marker checked against fakeLastEnv.
static JVMPI_Event classEvent(std::vector<uint8_t>& bytes) {
    JVMPI_Event event;
    memset(&event, 0, sizeof event);
    event.event_type = JVMPI_EVENT_CLASS_LOAD_HOOK;
    event.env_id = (JNIEnv*)0x1234;
    event.u.class_load_hook.class_data = bytes.data();
    event.u.class_load_hook.class_data_len = (jint)bytes.size();
    event.u.class_load_hook.malloc_f = testMalloc;
    return event;
}

TEST(AgentLoader, StartsTheEngineAndEnablesTheHook) {
    LoadedAgent agent = loadAgent(QUIB_FAKE_ENGINE);
    CaptureStdout();
    EXPECT_EQ(0, agent.onLoad(testVm(), (char*)"/some/config.properties", NULL));
    EXPECT_EQ("", GetCapturedStdout());
    EXPECT_STREQ("/some/config.properties", &fake<char>("fakeOptions"));
    EXPECT_EQ((std::vector<jint>{35, 2000}), enabled);
    EXPECT_NE(nullptr, testInterface.NotifyEvent);
}

TEST(AgentLoader, UnchangedClassIsHandedBackByPointer) {
    LoadedAgent agent = loadAgent(QUIB_FAKE_ENGINE);
    agent.onLoad(testVm(), (char*)"c", NULL);
    std::vector<uint8_t> bytes = {'U', 1, 2, 3};
    JVMPI_Event event = classEvent(bytes);
    testInterface.NotifyEvent(&event);
    EXPECT_EQ(1, fake<int>("fakeProcessCount"));
    EXPECT_EQ((JNIEnv*)0x1234, fake<JNIEnv*>("fakeLastEnv"));
    // Same pointer and length as delivered: no copy was made and malloc_f was never called.
    EXPECT_EQ(bytes.data(), event.u.class_load_hook.new_class_data);
    EXPECT_EQ(4, event.u.class_load_hook.new_class_data_len);
    EXPECT_EQ(0, fake<int>("fakeReleaseCount"));
    EXPECT_EQ(0, mallocCalls);
}

TEST(AgentLoader, ReplacedClassIsCopiedIntoTheJvmBufferAndReleasedOnce) {
    LoadedAgent agent = loadAgent(QUIB_FAKE_ENGINE);
    agent.onLoad(testVm(), (char*)"c", NULL);
    std::vector<uint8_t> bytes = {'R', 'x'};
    JVMPI_Event event = classEvent(bytes);
    testInterface.NotifyEvent(&event);
    // The expected length is 11: the 9 characters of "replaced:" plus the two delivered bytes
    // "Rx".
    ASSERT_EQ(11, event.u.class_load_hook.new_class_data_len);
    EXPECT_EQ("replaced:Rx", std::string((char*)event.u.class_load_hook.new_class_data, 11));
    // The JVM gets its own malloc'd copy, so the engine's buffer can be released once, and the
    // test frees the copy afterwards.
    EXPECT_NE(fake<PROBE_BYTE*>("fakeLastReplacement"), event.u.class_load_hook.new_class_data);
    EXPECT_EQ(1, mallocCalls);
    EXPECT_EQ(1, fake<int>("fakeReleaseCount"));
    free(event.u.class_load_hook.new_class_data);
    EXPECT_TRUE(disabled.empty());
}

TEST(AgentLoader, FailedJvmAllocationHandsBackTheDeliveredBytes) {
    LoadedAgent agent = loadAgent(QUIB_FAKE_ENGINE);
    agent.onLoad(testVm(), (char*)"c", NULL);
    // Set after onLoad, so only the class event's allocation fails.
    mallocFails = true;
    std::vector<uint8_t> bytes = {'R', 'x', 'y'};
    JVMPI_Event event = classEvent(bytes);
    testInterface.NotifyEvent(&event);
    // With no JVM buffer the delivered 3 bytes go back unchanged, and the engine's replacement is
    // still released once.
    EXPECT_EQ(bytes.data(), event.u.class_load_hook.new_class_data);
    EXPECT_EQ(3, event.u.class_load_hook.new_class_data_len);
    EXPECT_EQ(1, fake<int>("fakeReleaseCount"));
}

TEST(AgentLoader, TrueResultDisablesTheHookAfterAnswering) {
    LoadedAgent agent = loadAgent(QUIB_FAKE_ENGINE);
    agent.onLoad(testVm(), (char*)"c", NULL);
    std::vector<uint8_t> bytes = {'T'};
    JVMPI_Event event = classEvent(bytes);
    testInterface.NotifyEvent(&event);
    // The class itself is answered with the delivered bytes before the hook is turned off.
    EXPECT_EQ(bytes.data(), event.u.class_load_hook.new_class_data);
    EXPECT_EQ((std::vector<jint>{35}), disabled);
}

TEST(AgentLoader, FailedInitializationEnablesNothing) {
    LoadedAgent agent = loadAgent(QUIB_FAKE_ENGINE);
    // JVM_OnLoad returns 0 even when the engine's initialisation fails; the failure shows only as
    // no enabled events and no handler.
    EXPECT_EQ(0, agent.onLoad(testVm(), (char*)"fail", NULL));
    EXPECT_TRUE(enabled.empty());
    EXPECT_EQ(nullptr, testInterface.NotifyEvent);
}

TEST(AgentLoader, RefusedJvmpiEnablesNothing) {
    LoadedAgent agent = loadAgent(QUIB_FAKE_ENGINE);
    JavaVM* vm = testVm();
    // Refused after testVm has set up the interface: the engine is still initialised once, then
    // nothing is enabled.
    offerJvmpi = false;
    EXPECT_EQ(0, agent.onLoad(vm, (char*)"c", NULL));
    EXPECT_EQ(1, fake<int>("fakeInitializeCount"));
    EXPECT_TRUE(enabled.empty());
}

TEST(AgentLoader, MissingEngineIsReportedAndLoadingStopsAfterTwoTries) {
    LoadedAgent agent = loadAgent(NULL);
    CaptureStdout();
    EXPECT_EQ(0, agent.onLoad(testVm(), (char*)"c", NULL));
    std::string first = GetCapturedStdout();
    EXPECT_EQ("ERROR: PLAT_DLOPEN for library libquib.so\n", first);
    EXPECT_TRUE(enabled.empty());
    CaptureStdout();
    // After these two calls the captured output holds only one error line.
    agent.onLoad(testVm(), (char*)"c", NULL);
    agent.onLoad(testVm(), (char*)"c", NULL);
    // The second attempt tries again; the third fails without a word.
    EXPECT_EQ("ERROR: PLAT_DLOPEN for library libquib.so\n", GetCapturedStdout());
}

TEST(AgentLoader, MissingEntryPointsAreEachReported) {
    // Each missing entry point gets its own line, and the engine's initialisation is then never
    // called.
    LoadedAgent agent = loadAgent(QUIB_FAKE_PARTIAL_ENGINE);
    CaptureStdout();
    EXPECT_EQ(0, agent.onLoad(testVm(), (char*)"c", NULL));
    EXPECT_EQ("ERROR: PLAT_DLSYM for function quibProcessClass\nERROR: PLAT_DLSYM for function quibShutdown\n",
              GetCapturedStdout());
    EXPECT_EQ(0, fake<int>("fakeInitializeCount"));
    EXPECT_TRUE(enabled.empty());
}

// A real JVM still calls JVM_OnLoad of an -Xrun library; it refuses JVMPI, and
// the program runs to its end. The engine was initialised from the options:
// its log file shows the configuration's warning.
TEST(AgentLoader, RealJvmRunsTheProgramWithXrun) {
    std::string dir = makeTempDir();
    std::string log = dir + "engine.log";
    std::string configPath = writeTempFile("com.orx.bramel.quib.jvmpi.logging.logFile=" + log +
                                           "\ncom.orx.bramel.quib.jvmpi.logging.loggingMessage=true\n"
                                           "no.such.key=1\n");
    // LD_LIBRARY_PATH lets -Xrunquibagent find libquibagent.so in the build directory; the text
    // after the colon reaches JVM_OnLoad as its options.
    std::string command = "LD_LIBRARY_PATH=" + std::string(QUIB_BUILD_DIR) + " " + QUIB_JAVA + " -Xrunquibagent:" +
                          configPath + " -cp " + QUIB_TEST_CLASSES + " app.Hello > " + dir + "out.txt 2>&1";
    ASSERT_EQ(0, system(command.c_str())) << readFile(dir + "out.txt");
    // HotSpot answers the JVMPI request with its own two lines, then runs the program.
    std::string out = readFile(dir + "out.txt");
    EXPECT_NE(std::string::npos, out.find("JVMPI, an experimental interface, is no longer supported")) << out;
    // "hello from app\n" is 15 characters, so this checks that the program's line ends the whole
    // output.
    EXPECT_EQ(out.size() - 15, out.rfind("hello from app\n")) << out;
    // The unknown key no.such.key can only be warned about if the engine read the configuration
    // named in the options.
    EXPECT_NE(std::string::npos, readFile(log).find("QUIB: Warning: Unrecognized key no.such.key in config file."));
}
