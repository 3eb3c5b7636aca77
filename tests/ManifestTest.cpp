// The host's reading of an agent jar's manifest text: line ends, continuation
// lines, the end of the main section, names without regard to case, the last
// of two attributes of one name, and lines that are not attributes.
#include <gtest/gtest.h>

#include <string>

#include "ManifestAttributes.h"

namespace {

// One text to parse and one attribute to look up in it. expected is compared only when present is
// true, and it is a std::string so it can hold an embedded NUL.
struct ManifestCase {
    const char* name;
    std::string text;
    const char* attribute;
    bool present;
    std::string expected;
};

}  // namespace

// A line that starts with a space continues the previous value, with that single space removed. So
// "  b.jar" adds " b.jar" and " c.jar" adds "c.jar", which gives "a.jar b.jarc.jar".
TEST(ManifestAttributes, MainSectionAsTheJdkReadsIt) {
    const ManifestCase cases[] = {
        {"LF", "Manifest-Version: 1.0\nPremain-Class: a.B\n", "Premain-Class", true, "a.B"},
        {"CR LF", "Manifest-Version: 1.0\r\nPremain-Class: a.B\r\n", "Premain-Class", true, "a.B"},
        {"CR alone", "Manifest-Version: 1.0\rPremain-Class: a.B\r", "Premain-Class", true, "a.B"},
        {"no end of line at the end", "Premain-Class: a.B", "Premain-Class", true, "a.B"},
        {"continuation lines", "Boot-Class-Path: a.jar\r\n  b.jar\r\n c.jar\r\n", "Boot-Class-Path",
         true, "a.jar b.jarc.jar"},
        {"names without regard to case", "premain-class: a.B\n", "Premain-Class", true, "a.B"},
        {"the last of two", "Premain-Class: a.B\nPremain-Class: c.D\n", "Premain-Class", true, "c.D"},
        {"no space after the colon", "Premain-Class:a.B\n", "Premain-Class", true, "a.B"},
        {"blanks kept inside the value", "Premain-Class: a.B \n", "Premain-Class", true, "a.B "},
        {"the main section ends at the first empty line",
         "Manifest-Version: 1.0\r\n\r\nName: x\r\nPremain-Class: a.B\r\n", "Premain-Class", false, ""},
        {"a line with no colon is passed over", "nonsense\n continued\nPremain-Class: a.B\n", "Premain-Class",
         true, "a.B"},
        {"a continuation with nothing before it", " stray\nPremain-Class: a.B\n", "Premain-Class", true, "a.B"},
        {"a NUL inside a value, kept", std::string("Premain-Class: a\0B\n", 19), "Premain-Class", true,
         std::string("a\0B", 3)},
        {"empty text", "", "Premain-Class", false, ""},
    };
    for (const ManifestCase& c : cases) {
        // The text goes in as a pointer and a length, not as a C string, so the 19-byte case with
        // a NUL is parsed whole.
        ManifestAttributes attributes = parseManifestMain(c.text.data(), c.text.size());
        const std::string* value = manifestValue(attributes, c.attribute);
        // ASSERT ends the test at the first case whose presence is wrong, before the value would
        // be dereferenced.
        ASSERT_EQ(c.present, value != nullptr) << c.name;
        if (value != nullptr) {
            EXPECT_EQ(c.expected, *value) << c.name;
        }
    }
}

// The value "TRUE " is accepted despite its trailing blank, while "yes" is not. Names match
// without regard to case, and an absent attribute counts as false.
TEST(ManifestAttributes, CapabilitiesSayTrueInAnyCase) {
    std::string text = "Can-Redefine-Classes: TRUE \nCan-Retransform-Classes: yes\nCan-Set-Native-Method-Prefix: true\n";
    ManifestAttributes attributes = parseManifestMain(text.data(), text.size());
    EXPECT_TRUE(manifestSaysTrue(attributes, "Can-Redefine-Classes"));
    EXPECT_FALSE(manifestSaysTrue(attributes, "Can-Retransform-Classes"));
    EXPECT_TRUE(manifestSaysTrue(attributes, "can-set-native-method-prefix"));
    EXPECT_FALSE(manifestSaysTrue(attributes, "Launcher-Agent-Class"));
}
