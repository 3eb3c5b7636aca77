// The numbers that the host and the Java side both know are the same on both
// sides: the capability bits, the pass numbers, the outcomes of an agent jar
// and the audiences of a class, as javap reads them from the classes of
// quib.jar.
#include <gtest/gtest.h>

#include <string>

#include "EventContext.h"
#include "InstrumentJNI.h"
#include "JavaProcess.h"
#include "TestSupport.h"
#include "quib.h"

namespace {

// The value of a static final int of a class of quib.jar.
int javaConstant(const std::string& className, const std::string& field) {
    static std::string javap = std::string(QUIB_JAVAP) + " -constants -p -cp " + QUIB_JAR + " ";
    std::string out = runCommand(javap + className).out;
    std::string marker = " " + field + " = ";
    size_t at = out.find(marker);
    return at == std::string::npos ? -1 : atoi(out.c_str() + at + marker.size());
}

}  // namespace

TEST(SharedConstants, JavaAndHostAgree) {
    const std::string natives = "com.orx.bramel.quib.injector.HostNatives";
    const std::string jar = "com.orx.bramel.quib.injector.AgentJar";
    const std::string hook = "com.orx.bramel.quib.injector.JVMPIClassLoadHook";
    struct {
        std::string className;
        const char* field;
        int host;
    } cases[] = {
        {natives, "CAN_RETRANSFORM_CLASSES", QUIB_CAN_RETRANSFORM_CLASSES},
        {natives, "CAN_REDEFINE_CLASSES", QUIB_CAN_REDEFINE_CLASSES},
        {natives, "CAN_SET_NATIVE_METHOD_PREFIX", QUIB_CAN_SET_NATIVE_METHOD_PREFIX},
        {natives, "PASS_ALL", PASS_ALL},
        {natives, "PASS_NOT_RETRANSFORMABLE", PASS_NOT_RETRANSFORMABLE},
        {natives, "PASS_RETRANSFORMABLE", PASS_RETRANSFORMABLE},
        {jar, "STARTED", 0},
        {jar, "UNREADABLE", QUIB_AGENT_UNREADABLE},
        {jar, "NO_AGENT_CLASS", QUIB_AGENT_NO_AGENT_CLASS},
        {jar, "FAILED", QUIB_AGENT_FAILED},
        {hook, "AUDIENCE_NAMED", QUIB_AUDIENCE_NAMED},
        {hook, "AUDIENCE_AGENTS", QUIB_AUDIENCE_AGENTS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.host, javaConstant(c.className, c.field)) << c.className << "." << c.field;
    }
}
