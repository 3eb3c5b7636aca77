// Configuration reading: the scanner, escapes, every key, defaults and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Config.h"
#include "FailingAlloc.h"
#include "TestSupport.h"
#include "log/DumpConfig.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The standard excludes and the empty standard include.
static const int STANDARD_FILTERS = 16;

// This key's value lands in config.hookClassName, so the scanner cases read it back to see what a
// line produced.
static const char* HOOK_KEY = "com.orx.bramel.quib.injector.IJVMPIClassLoadHook";

TEST(ConfigDefaults, NoFileGivesTheStandardTables) {
    // With the variable unset and a NULL name, no file is read: configRead stays FALSE and the
    // built-in tables remain.
    unsetenv("DROMQUIB_PROPS");
    ASSERT_EQ(TRUE, quibInitialize(NULL));
    EXPECT_EQ(FALSE, configRead);
    EXPECT_STREQ("com.orx.bramel.quib.injector.JVMPIClassLoadHook", config.hookClassName);
    ASSERT_EQ(STANDARD_FILTERS, config.filterCount);
    EXPECT_STREQ("java/", config.filters[0].filterString);
    EXPECT_STREQ("com/orx/bramel/quib/", config.filters[4].filterString);
    EXPECT_STREQ("jrockit/", config.filters[13].filterString);
    EXPECT_STREQ("jdk/", config.filters[14].filterString);
    // Indexes 0 to 14 are excludes. The last filter, at index 15, is an include of length 0.
    for (int i = 0; i < 15; i++) EXPECT_EQ(FALSE, config.filters[i].isInclude);
    EXPECT_STREQ("", config.filters[15].filterString);
    EXPECT_EQ(0, config.filters[15].filterLength);
    EXPECT_EQ(TRUE, config.filters[15].isInclude);
    EXPECT_EQ(TRUE, config.instrumentDefineClass);
    EXPECT_EQ(TRUE, config.loggingException);
    EXPECT_EQ(FALSE, config.loggingMessage);
    ASSERT_EQ(9, config.classLoaderMethodCount);
    ASSERT_EQ(2, config.proxyMethodCount);
    const DefineClassMethod& row = config.classLoaderMethods[1];
    EXPECT_STREQ("java/lang/ClassLoader", row.fromClassName);
    // 21 is the length of "java/lang/ClassLoader", without the terminator.
    EXPECT_EQ(21u, row.fromClassNameLength);
    EXPECT_STREQ("defineClass0", row.methodName);
    EXPECT_STREQ("(Ljava/lang/String;[BIILjava/security/ProtectionDomain;)Ljava/lang/Class;", row.methodDescriptor);
    // Of this row's parameter indexes, only the class loader, class name and length ones are
    // checked: 0, 1 and 4.
    EXPECT_EQ(0, row.parameterIndex.classLoader);
    EXPECT_EQ(1, row.parameterIndex.className);
    EXPECT_EQ(4, row.parameterIndex.length);
    EXPECT_STREQ("java/lang/reflect/Proxy", config.proxyMethods[1].toClassName);
    EXPECT_STREQ("(Ljava/lang/ClassLoader;Ljava/lang/String;[BII)Ljava/lang/Class;",
                 config.proxyMethods[1].methodDescriptor);
    freeConfig();
}

// Each case is a configuration text whose hook-class line must yield `value`.
struct ScannerCase {
    // The name serves both as the printed label and as the generated test name, so it must be a
    // unique identifier.
    const char* name;
    std::string text;
    std::string value;
};

// Googletest calls this overload to print a parameter in failure messages. Printing only the name
// keeps texts that hold control bytes out of the output.
void PrintTo(const ScannerCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigScanner : public testing::TestWithParam<ScannerCase> {};

TEST_P(ConfigScanner, YieldsTheValue) {
    const ScannerCase& c = GetParam();
    ASSERT_EQ(TRUE, initializeWith(c.text));
    EXPECT_EQ(TRUE, configRead);
    // Only the hook class is compared, since every case is written as a line for that key.
    EXPECT_EQ(c.value, std::string(config.hookClassName)) << c.name;
}

// The argument starts with whatever separates the key from the value, possibly nothing.
static std::string hookLine(const std::string& separatorAndValue) {
    return std::string(HOOK_KEY) + separatorAndValue;
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ConfigScanner,
    testing::Values(
        ScannerCase{"Equals", hookLine("=a.B"), "a.B"},
        ScannerCase{"ColonAndBlank", hookLine(": a.B"), "a.B"},
        ScannerCase{"SpacedEquals", hookLine(" = a.B"), "a.B"},
        ScannerCase{"BlankOnly", hookLine("\t a.B"), "a.B"},
        ScannerCase{"OneSeparatorOnly", hookLine(" = = v"), "="},
        ScannerCase{"RestOfLineIgnored", hookLine("=first second"), "first"},
        ScannerCase{"KeyOnly", hookLine(""), ""},
        ScannerCase{"ValueKeepsEqualsAndColons", hookLine("=a=b:c"), "a=b:c"},
        ScannerCase{"CrLfAndBlankLines", "\r\n\r\n# c\r\n" + hookLine("=x\r\n\r\n") + "\r\n", "x"},
        ScannerCase{"CrOnly", "! comment\r" + hookLine("=x\r") + "other=1\r", "x"},
        ScannerCase{"LeadingWhitespaceAndComments", "  # one\n\t! two\n   " + hookLine("=x\n"), "x"},
        ScannerCase{"LastLineWins", hookLine("=a\n") + hookLine("=b"), "b"},
        ScannerCase{"NulActsAsSpace", hookLine(std::string("=ab\0cd", 6)), "ab"},
        ScannerCase{"BackslashStays", hookLine("=a\\b"), "a\\b"},
        ScannerCase{"EscapedUppercaseA", hookLine("=\\u0041"), "A"},
        ScannerCase{"EscapeTwoBytes", hookLine("=\\u00e9"), "\xC3\xA9"},
        ScannerCase{"EscapeThreeBytes", hookLine("=\\u20AC"), "\xE2\x82\xAC"},
        ScannerCase{"EscapedNulIsSpace", hookLine("=a\\u0000b"), "a"},
        ScannerCase{"DoubleBackslashThenEscape", hookLine("=\\\\u0041"), "\\A"},
        ScannerCase{"TrailingBackslash", hookLine("=a\\"), "a\\"},
        ScannerCase{"EscapedLineEnd", hookLine("=a\\u000Aother=b"), "a"},
        ScannerCase{"EscapedSeparator", hookLine("\\u003Dv"), "v"},
        ScannerCase{"HighBytesPassThrough", hookLine("=\xE9\xFF"), "\xE9\xFF"}),
    [](const testing::TestParamInfo<ScannerCase>& info) { return std::string(info.param.name); });

TEST(ConfigEscapes, InvalidEscapeAppliesNoLine) {
    CaptureStderr();
    // The bad escape sits in a comment line after a valid include, yet that include is not applied
    // either: the whole text is dropped. The result is still TRUE, and the filters stay at the
    // standard sixteen.
    PROBE_BOOL result = initializeWith("com.orx.bramel.quib.jvmpi.include=a.b\n# C:\\users\\x\n");
    std::string err = GetCapturedStderr();
    EXPECT_EQ(TRUE, result);
    EXPECT_EQ(STANDARD_FILTERS, config.filterCount);
    // The message quotes the backslash, the u and the four characters that follow them.
    EXPECT_NE(std::string::npos, err.find("QUIB: Error: Invalid Unicode escape sequence: \\users; the whole "
                                          "configuration file is ignored: a backslash before u is written "
                                          "\\u005C!\n"))
        << err;
}

// The characters that a message quotes from the file never break its line.
TEST(ConfigEscapes, LineEndsInAnInvalidEscapeAreQuotedAsEscapes) {
    CaptureStderr();
    initializeWith("x=\\u12\r\nab\n");
    std::string err = GetCapturedStderr();
    EXPECT_EQ(0u, err.find("QUIB: Error: Invalid Unicode escape sequence: \\u12\\r\\n; ")) << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
}

// A value ends at its first blank: what follows on the line is named in one
// error line, where it happens. Blanks alone at the end of a line say nothing.
TEST(ConfigKeys, TextAfterAValueIsReported) {
    CaptureStderr();
    // Trailing blanks are left out of the quoted rest ('c.d e'), and a line with only blanks after
    // its value draws no message. The byte U+0001 does not end the logFile value; the space after
    // it does, so only 'log' is quoted.
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.include=a.b  c.d e\t \n"
                                   "com.orx.bramel.quib.jvmpi.include=f.g \t \n"
                                   "com.orx.bramel.quib.jvmpi.logging.logFile=/tmp/my\u0001 log\n"));
    std::string err = GetCapturedStderr();
    EXPECT_EQ("QUIB: Error: The value of com.orx.bramel.quib.jvmpi.include ends at its first blank; the rest of the "
              "line was ignored: 'c.d e'!\n"
              "QUIB: Error: The value of com.orx.bramel.quib.jvmpi.logging.logFile ends at its first blank; the rest "
              "of the line was ignored: 'log'!\n",
              err);
    // Dots in a filter value are stored as slashes.
    EXPECT_EQ("a/b", std::string(config.filters[STANDARD_FILTERS].filterString));
    EXPECT_EQ("f/g", std::string(config.filters[STANDARD_FILTERS + 1].filterString));
}

TEST(ConfigEscapes, EscapeCutShortByTheEndOfTheText) {
    // The message must not read past the end of the text (valgrind and the
    // sanitizer builds check the reads); what stands for the missing
    // characters is a '?'.
    for (const char* tail : {"\\u", "\\u1", "\\u12", "\\u123"}) {
        // Each tail ends the text before all four hex digits are present. The message must still
        // appear with a '?', and nothing from the text may apply.
        EXPECT_TRUE(passesInChild([&]() {
            CaptureStderr();
            initializeWith(std::string("x=") + tail);
            std::string err = GetCapturedStderr();
            bool ok = err.find("Invalid Unicode escape sequence: \\u") != std::string::npos &&
                      err.find('?') != std::string::npos && config.filterCount == STANDARD_FILTERS;
            return ok;
        })) << tail;
    }
}

TEST(ConfigKeys, BooleansAreTrueOnlyForLowerCaseTrue) {
    struct {
        const char* key;
        PROBE_BOOL* field;
    } keys[] = {
        {"com.orx.bramel.quib.jvmpi.instrumentDefineClass", &config.instrumentDefineClass},
        {"com.orx.bramel.quib.jvmpi.includeInterfaces", &config.includeInterfaces},
        {"com.orx.bramel.quib.jvmpi.statistics", &config.statistics},
        {"com.orx.bramel.quib.jvmpi.logging.loggingEntryExit", &config.loggingEntryExit},
        {"com.orx.bramel.quib.jvmpi.logging.loggingException", &config.loggingException},
        {"com.orx.bramel.quib.jvmpi.logging.loggingMessage", &config.loggingMessage},
        {"com.orx.bramel.quib.jvmpi.logging.loggingText", &config.loggingText},
        {"com.orx.bramel.quib.jvmpi.canRetransformClasses", &config.canRetransformClasses},
        {"com.orx.bramel.quib.jvmpi.canRedefineClasses", &config.canRedefineClasses},
        {"com.orx.bramel.quib.jvmpi.canSetNativeMethodPrefix", &config.canSetNativeMethodPrefix},
        {"com.orx.bramel.quib.jvmpi.dumpClasses", &config.dumpClasses},
    };
    std::string text;
    // Each key gets TRUE and then true. The later line decides, and only the lower-case word gives
    // TRUE.
    for (auto& k : keys) text += std::string(k.key) + "=TRUE\n" + k.key + "=true\n";
    ASSERT_EQ(TRUE, initializeWith(text));
    for (auto& k : keys) EXPECT_EQ(TRUE, *k.field) << k.key;
    std::string off;
    // Here the line after TRUE has an empty value, and that value decides.
    for (auto& k : keys) off += std::string(k.key) + "=TRUE\n" + k.key + "\n";
    // A second initialisation re-reads the same keys: TRUE and empty give FALSE.
    ASSERT_EQ(TRUE, initializeWith(off));
    for (auto& k : keys) EXPECT_EQ(FALSE, *k.field) << k.key;
}

TEST(ConfigKeys, FiltersClassPathsAndHookClass) {
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.include=com.acme\n"
                                   "com.orx.bramel.quib.jvmpi.exclude=\n"
                                   "com.orx.bramel.quib.jvmpi.classpath=file:/a/\n"
                                   "com.orx.bramel.quib.jvmpi.classpath=file:/b.jar\n"
                                   "com.orx.bramel.quib.injector.IJVMPIClassLoadHook=x.First\n"
                                   "com.orx.bramel.quib.injector.IJVMPIClassLoadHook=x.Second\n"));
    // Include and exclude lines are both appended after the standard filters, even with an empty
    // value. Class paths accumulate in file order, and the hook class keeps its last value.
    ASSERT_EQ(STANDARD_FILTERS + 2, config.filterCount);
    EXPECT_STREQ("com/acme", config.filters[STANDARD_FILTERS].filterString);
    // 8 is the length of "com/acme" once its dot became a slash.
    EXPECT_EQ(8, config.filters[STANDARD_FILTERS].filterLength);
    EXPECT_EQ(TRUE, config.filters[STANDARD_FILTERS].isInclude);
    EXPECT_STREQ("", config.filters[STANDARD_FILTERS + 1].filterString);
    EXPECT_EQ(FALSE, config.filters[STANDARD_FILTERS + 1].isInclude);
    ASSERT_EQ(2, config.classPathCount);
    EXPECT_STREQ("file:/a/", config.classPaths[0]);
    EXPECT_STREQ("file:/b.jar", config.classPaths[1]);
    EXPECT_STREQ("x.Second", config.hookClassName);
}

TEST(ConfigKeys, DumpPathEndsInASeparator) {
    const struct {
        const char* value;
        const char* stored;
    } cases[] = {{"/tmp/d", "/tmp/d/"}, {"/tmp/d/", "/tmp/d/"}, {"C:\\d\\", "C:\\d\\"}, {"", "/"}};
    for (auto& c : cases) {
        ASSERT_EQ(TRUE, initializeWith(std::string("com.orx.bramel.quib.jvmpi.dumpPath=") + c.value));
        EXPECT_STREQ(c.stored, config.dumpPath) << c.value;
    }
}

TEST(ConfigKeys, DelegationForms) {
    const struct {
        const char* lines;
        int code;
        const char* name;
        PROBE_BOOL instrument;
    } cases[] = {
        {"delegateTo=boot", 0, NULL, TRUE},
        {"delegateTo=extension", 1, NULL, TRUE},
        {"delegateTo=system", 2, NULL, TRUE},
        {"delegateTo=system\ncom.orx.bramel.quib.jvmpi.delegateTo=parent", 2, NULL, TRUE},
        {"instrumentDefineClass=false\ncom.orx.bramel.quib.jvmpi.delegateTo=@com.acme.Boot", 3, "com/acme/Boot", TRUE},
        {"delegateTo=@com/acme/Boot\ncom.orx.bramel.quib.jvmpi.instrumentDefineClass=false", 3, "com/acme/Boot",
         FALSE},
    };
    // boot, extension and system give codes 0, 1 and 2, and parent after system leaves the code at
    // 2. A value starting with '@' gives code 3 and stores the name with slashes, together with
    // its length. That form also turns instrumentDefineClass on, so a false line before it is
    // overridden while a false line after it holds.
    for (auto& c : cases) {
        EXPECT_TRUE(passesInChild([&]() {
            // The prefix completes the first line's key. Any further line carries its full key.
            initializeWith(std::string("com.orx.bramel.quib.jvmpi.") + c.lines);
            bool ok = config.delegateTo == c.code && config.instrumentDefineClass == c.instrument &&
                      (c.name == NULL ? config.delegateToClassName == NULL
                                      : strcmp(config.delegateToClassName, c.name) == 0 &&
                                            config.delegateToClassNameLength == (int)strlen(c.name));
            return ok;
        })) << c.lines;
    }
}

TEST(ConfigKeys, DefineClassValues) {
    // After the from-class, to-class, method and descriptor come five parameter indexes: class
    // loader, class name, byte array, offset and length. The trailing ':' leaves the length field
    // empty.
    const char* good =
        "com.orx.bramel.quib.jvmpi.classLoader=a.Loader:a.Target:define:(Ljava.lang.String;J)Ljava.lang.Class;"
        ":7:8:9:70000:\n";
    ASSERT_EQ(TRUE, initializeWith(std::string(good) +
                                   "com.orx.bramel.quib.jvmpi.proxy=p.P:p.P:d:(Ljava/lang/String;)Ljava/lang/Class;:"
                                   "-1:x:3:4:5\n"));
    // Rows from the file are appended after the nine built-in rows, so this one is at index 9.
    ASSERT_EQ(10, config.classLoaderMethodCount);
    const DefineClassMethod& row = config.classLoaderMethods[9];
    EXPECT_STREQ("a/Loader", row.fromClassName);
    EXPECT_EQ(8u, row.fromClassNameLength);
    EXPECT_STREQ("a/Target", row.toClassName);
    EXPECT_STREQ("define", row.methodName);
    // Dots in the descriptor become slashes, as in the class names.
    EXPECT_STREQ("(Ljava/lang/String;J)Ljava/lang/Class;", row.methodDescriptor);
    EXPECT_EQ(7, row.parameterIndex.classLoader);
    EXPECT_EQ(8, row.parameterIndex.className);
    EXPECT_EQ(9, row.parameterIndex.byteArray);
    // Only the low 16 bits of 70000 are kept: 70000 - 65536 = 4464.
    EXPECT_EQ(70000 & 0xFFFF, row.parameterIndex.offset);
    // The empty field reads as 0.
    EXPECT_EQ(0, row.parameterIndex.length);
    EXPECT_EQ(FALSE, row.instrumented);
    ASSERT_EQ(3, config.proxyMethodCount);
    // "-1" becomes 0xFFFF in the 16-bit index, and the non-number "x" becomes 0.
    EXPECT_EQ(0xFFFF, config.proxyMethods[2].parameterIndex.classLoader);
    EXPECT_EQ(0, config.proxyMethods[2].parameterIndex.className);
}

TEST(ConfigKeys, WrongFieldCountStopsParsing) {
    // One value is a field short and the other has one field too many. Both must be refused.
    for (const char* value : {"a:b:c:d:1:2:3:4", "a:b:c:d:1:2:3:4:5:6"}) {
        EXPECT_TRUE(passesInChild([&]() {
            CaptureStderr();
            PROBE_BOOL result = initializeWith(std::string("com.orx.bramel.quib.jvmpi.include=before\n") +
                                               "com.orx.bramel.quib.jvmpi.classLoader=" + value +
                                               "\ncom.orx.bramel.quib.jvmpi.include=after\n");
            std::string err = GetCapturedStderr();
            // The include before the bad line applies (16 + 1 filters), the one after it does not,
            // the loader table keeps its nine rows, and the result is FALSE.
            bool ok = result == FALSE && config.filterCount == STANDARD_FILTERS + 1 && config.classLoaderMethodCount == 9 &&
                      err.find("QUIB: Error: Bad value format for defineClass; missing ':'\n") != std::string::npos;
            // Both calls must cope with the record left by a parse that stopped halfway.
            dumpConfig();
            freeConfig();
            return ok;
        })) << value;
    }
}

TEST(ConfigKeys, UnknownKeyIsQuotedWithItsControlCharacters) {
    CaptureStderr();
    // loggingMessage comes first because unknown-key warnings depend on it. The key holds an ESC
    // and a DEL byte.
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.jvmpi.logging.loggingMessage=true\nfo\u001Bo\x7F=1\n"));
    // Control bytes are quoted as \x with two uppercase hex digits.
    EXPECT_EQ("QUIB: Warning: Unrecognized key fo\\x1Bo\\x7F in config file.\n", GetCapturedStderr());
}

TEST(ConfigKeys, UnknownKeyWarnsOnlyWhenMessagesAreOn) {
    CaptureStderr();
    ASSERT_EQ(TRUE, initializeWith("foo=1\ncom.orx.bramel.quib.jvmpi.logging.loggingMessage=true\nbar=2\n"));
    std::string err = GetCapturedStderr();
    // foo comes before the line that turns messages on and draws no warning, while bar comes after
    // it and does. Each line is judged by the flags in force when it is read.
    EXPECT_EQ("QUIB: Warning: Unrecognized key bar in config file.\n", err);
}

// A key of quib's own name space that no table knows costs one error line,
// whatever the logging flags, with the nearest known key when one is close;
// the rest of the file still applies.
TEST(ConfigKeys, UnknownKeyOfQuibNamesTheNearestKnownOne) {
    const struct {
        const char* line;
        const char* said;
    } cases[] = {
        {"com.orx.bramel.quib.jvmpi.javagent=/x.jar",
         "QUIB: Error: Unknown key com.orx.bramel.quib.jvmpi.javagent in config file (did you mean "
         "com.orx.bramel.quib.jvmpi.javaagent?); the line was ignored!\n"},
        {"com.orx.bramel.quib.jvmpi.classPath=file:/x.jar",
         "QUIB: Error: Unknown key com.orx.bramel.quib.jvmpi.classPath in config file (did you mean "
         "com.orx.bramel.quib.jvmpi.classpath?); the line was ignored!\n"},
        {"com.orx.bramel.quib.jvmpi.logging.loggingExceptions=false",
         "QUIB: Error: Unknown key com.orx.bramel.quib.jvmpi.logging.loggingExceptions in config file (did you "
         "mean com.orx.bramel.quib.jvmpi.logging.loggingException?); the line was ignored!\n"},
        {"com.orx.bramel.quib.nothing.like.it=1",
         "QUIB: Error: Unknown key com.orx.bramel.quib.nothing.like.it in config file; the line was ignored!\n"},
    };
    // The suggestions cover a dropped letter, a case difference and an extra letter. A key far
    // from every known one gets no suggestion. The result stays TRUE, and the include after the
    // bad line still applies.
    for (const auto& c : cases) {
        EXPECT_TRUE(passesInChild([&]() {
            CaptureStderr();
            PROBE_BOOL result = initializeWith(std::string(c.line) + "\ncom.orx.bramel.quib.jvmpi.include=after\n");
            std::string err = GetCapturedStderr();
            bool ok = result == TRUE && err == c.said && config.filterCount == STANDARD_FILTERS + 1;
            // Capturing hid the text, so it is printed again to show what a failing case said.
            if (!ok) fprintf(stderr, "%s\n", err.c_str());
            return ok;
        })) << c.line;
    }
}

TEST(ConfigFile, EnvironmentVariableOverridesTheName) {
    std::string path = writeTempFile("com.orx.bramel.quib.injector.IJVMPIClassLoadHook=from.Env\n");
    setenv("DROMQUIB_PROPS", path.c_str(), 1);
    // The file named by DROMQUIB_PROPS is read instead of the argument, which does not exist. The
    // variable stays set after this test.
    ASSERT_EQ(TRUE, quibInitialize((char*)"/nonexistent/file"));
    EXPECT_STREQ("from.Env", config.hookClassName);
}

TEST(ConfigFile, EmptyEnvironmentVariableIsIgnored) {
    setenv("DROMQUIB_PROPS", "", 1);
    // An empty variable counts as unset, so the file that initializeWith passes is read.
    ASSERT_EQ(TRUE, initializeWith("com.orx.bramel.quib.injector.IJVMPIClassLoadHook=from.File\n"));
    EXPECT_STREQ("from.File", config.hookClassName);
}

TEST(ConfigFile, MissingFileKeepsDefaultsAndLogsEverything) {
    unsetenv("DROMQUIB_PROPS");
    CaptureStderr();
    ASSERT_EQ(TRUE, quibInitialize((char*)"/nonexistent/quib.properties"));
    std::string err = GetCapturedStderr();
    // The message adds the system's reason text. The result is still TRUE with the defaults, and
    // configRead stays FALSE.
    EXPECT_EQ("QUIB: Error: Error opening config file '/nonexistent/quib.properties' (No such file or directory)!\n", err);
    EXPECT_EQ(FALSE, configRead);
    EXPECT_EQ(STANDARD_FILTERS, config.filterCount);
}

TEST(ConfigFile, EmptyFileReadsAsNothing) {
    ASSERT_EQ(TRUE, initializeWith(""));
    // An empty file still counts as read, and it changes nothing.
    EXPECT_EQ(TRUE, configRead);
    EXPECT_EQ(STANDARD_FILTERS, config.filterCount);
}

TEST(ConfigFile, DirectoryIsReportedNotParsed) {
    std::string dir = makeTempDir();
    CaptureStderr();
    quibInitialize((char*)dir.c_str());
    std::string err = GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("QUIB: Error: ")) << err;
    // Unlike a missing file, a directory leaves configRead TRUE, while an error is reported and
    // the tables stay standard.
    EXPECT_EQ(TRUE, configRead);
    EXPECT_EQ(STANDARD_FILTERS, config.filterCount);
}

// Every allocation of initialisation may fail: never a crash, and what the record holds can still be printed and freed.
TEST(ConfigAllocation, EveryAllocationFailureIsSurvived) {
    REQUIRE_ALLOCATION_FAILURES();
    // Each line is a kind of value that needs its own storage, so the sweep reaches the allocation
    // paths of every one.
    std::string path = writeTempFile(
        "com.orx.bramel.quib.injector.IJVMPIClassLoadHook=a.B\n"
        "com.orx.bramel.quib.jvmpi.classpath=file:/x/\n"
        "com.orx.bramel.quib.jvmpi.include=com.acme\n"
        "com.orx.bramel.quib.jvmpi.delegateTo=@a.b.C\n"
        "com.orx.bramel.quib.jvmpi.dumpPath=/tmp/d\n"
        "com.orx.bramel.quib.jvmpi.classLoader=a.L:a.L:d:(Ljava/lang/String;)Ljava/lang/Class;:0:1:2:3:4\n"
        "com.orx.bramel.quib.jvmpi.proxy=a.P:a.P:d:(Ljava/lang/String;)Ljava/lang/Class;:0:1:2:3:4\n"
        // Last: from here on errors would go to the file.
        "com.orx.bramel.quib.jvmpi.logging.logFile=/nonexistent/x.log\n");
    unsetenv("DROMQUIB_PROPS");
    int failures = 0;
    // Each round runs initialisation in a fresh fork child with the injected failure moved one
    // allocation later. A crash then ends only the child, and every child starts from the parent's
    // same state.
    for (int skip = 0; skip < 400; skip++) {
        pid_t pid = fork();
        if (pid == 0) {
            // Sends the child's stdout to /dev/null so that what the child prints stays out of the
            // test output.
            FILE* devnull = freopen("/dev/null", "w", stdout);
            (void)devnull;
            CaptureStderr();
            failAllocationAfter(skip);
            PROBE_BOOL result = quibInitialize((char*)path.c_str());
            stopFailingAllocations();
            std::string err = GetCapturedStderr();
            dumpConfig();
            freeConfig();
            bool failed = allocationFailed();
            bool reported = err.find("malloc failed!") != std::string::npos ||
                            err.find("realloc failed!") != std::string::npos;
            // 2: no allocation failed any more, the sweep is complete. A
            // FALSE result must have been reported as an allocation failure
            // (a failure while reading the file leaves the defaults: TRUE).
            _exit(!failed ? (result ? 2 : 1) : (result == FALSE && !reported) ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Ending by a signal instead of an exit means the run crashed when that allocation failed.
        ASSERT_TRUE(WIFEXITED(status)) << "crashed when allocation " << skip << " failed";
        // Code 2 means no allocation failed any more, so later rounds would add nothing.
        if (WEXITSTATUS(status) == 2) break;
        EXPECT_EQ(0, WEXITSTATUS(status)) << "allocation " << skip;
        failures++;
    }
    // More than 20 rounds before the sweep ended shows the injected failure really landed on many
    // different allocations.
    EXPECT_GT(failures, 20);
}
