// The summary that statistics=true writes when the engine shuts down (the
// path without the JVMTI host), with no JVM: classes that arrive without a
// JNI environment are included but not offered to the hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Config.h"
#include "InstrumentJNI.h"
#include "TestSupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

static void process(std::vector<uint8_t> bytes) {
    ClassData record = {(int32_t)bytes.size(), bytes.data()};
    quibProcessClass(NULL, &record);
}

TEST(Statistics, SummaryCountsWhatBecameOfEachClass) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.statistics=true\n"
                                   "com.orx.bramel.quib.jvmpi.logging.loggingException=false\n"
                                   "com.orx.bramel.quib.jvmpi.exclude=\n"
                                   "com.orx.bramel.quib.jvmpi.include=com.acme.\n"));
    process(makeNamedClass("com/acme/A"));
    process(makeNamedClass("com/acme/B"));
    process(makeNamedClass("org/other/C"));
    process(makeNamedClass("com/acme/I", 0x0601));  // an interface: not included by default without the host
    std::vector<uint8_t> badMagic = makeNamedClass("com/acme/D");
    badMagic[0] = 0;
    process(badMagic);
    std::vector<uint8_t> cut = makeNamedClass("com/acme/E");
    cut.resize(12);
    process(cut);
    CaptureStderr();
    quibShutdown(NULL);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(0u, err.find("QUIB: Summary: 6 classes seen: 2 included, 0 offered to the hook, 0 changed by it, 0 of "
                           "its answers refused, 2 left alone as corrupt.\nQUIB: Summary: "))
        << err;
    EXPECT_TRUE(err.find(" ms in the engine's native steps, 0.0 ms in the hook, 0.0 ms to create the hook.\n") !=
                std::string::npos)
        << err;
}

TEST(Statistics, NoSummaryWithStatisticsOff) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.include=com.acme.\n"));
    process(makeNamedClass("com/acme/A"));
    CaptureStderr();
    quibShutdown(NULL);
    EXPECT_EQ("", GetCapturedStderr());
}
