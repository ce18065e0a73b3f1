// Tests of the settings reader: settings files written into a temporary data folder, the four values
// each one gives and the exact log lines, in order; then files that are hostile rather than wrong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AppSettings.h"
#include "ofMain.h"
#include "test_support.h"

namespace {

using testsupport::LogCapture;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

// These are the four results the getters give. EXPECT_EQ compares the floats exactly, so each
// expected float must be the exact value the reader produces.
struct Values {
    std::string path;
    float duration;
    int keep;
    float fade;
};

// The getters return these once load has run and a key is missing or unusable, including after a
// failed parse. Before any load they return empty and zero instead, as AccessorsBeforeLoad shows.
const Values defaults{"C:/Orvanne/NewScan", 2.0f, 5, 5.0f};
// What the complete file of fileWith() holds.
const Values given{"/srv/scans", 1.5f, 9, 7.5f};

// LogCapture records each line as a level tag, then the message. The open error names
// settings.json as it was passed to load, not as it resolves under the data folder.
const std::string openLine = "[ error ] Could not open settings file: settings.json";
// A missing text setting is logged as an error; a missing number is logged only as a notice.
const std::string pathLine = "[ error ] Setting not found: scanDirPath";
const std::string durationLine = "[notice ] Float setting not found, using default: scanDirCheckDurationSecf";
const std::string keepLine = "[notice ] Integer setting not found, using default: numScanFilesToKeep";
const std::string fadeLine = "[notice ] Float setting not found, using default: fadeSpeed";
// These are the four getters' lines, in the order the test calls them, for a file where no key
// gives a value. A failed load adds no line of its own, except when the file cannot be opened.
const Lines allLines{pathLine, durationLine, keepLine, fadeLine};

// An integral value that fits 64 bits wraps to its low 32 bits. For example, 2^31 = 2147483648
// becomes intMin, -2147483649 becomes intMax and 4294967295 becomes -1, while 2^63 and -2^63 both
// become 0.
constexpr int intMax = std::numeric_limits<int>::max();
// Fractions truncate toward zero: 7.9 gives 7, -7.9 gives -7 and 0.5 gives 0. A floating value
// outside int saturates instead of wrapping, so 2147483648.0 gives intMax while the integral
// 2147483648 gives intMin, and -2147483649.0 gives intMin.
constexpr int intMin = std::numeric_limits<int>::min();
// A value too large for single precision reads as floatMax rather than infinity. Both 1e300 and
// 3.4028235677973366e38 do so.
constexpr float floatMax = std::numeric_limits<float>::max();

// A complete settings file whose value of `key` is the JSON text `valueText` instead.
std::string fileWith(const std::string& key = "", const std::string& valueText = "") {
    // These are the keys and values of given, in a fixed order. A replacement valueText is pasted
    // in raw, so it can end the value and add more members, as 3, "fadeSpeed": 4 does.
    const std::pair<const char*, const char*> members[] = {{"scanDirPath", "\"/srv/scans\""},
                                                           {"scanDirCheckDurationSecf", "1.5"},
                                                           {"numScanFilesToKeep", "9"},
                                                           {"fadeSpeed", "7.5"}};
    std::string text = "{";
    for (const auto& [name, value] : members) {
        // A separator goes before every member but the first; text is still only the opening brace
        // when the first member is added.
        if (text.size() > 1) text += ", ";
        // With the default empty key no name matches, so fileWith() returns the complete file.
        text += "\"" + std::string(name) + "\": " + (name == key ? valueText : value);
    }
    return text + "}";
}

// Each with helper copies given and changes one field. The result is the expectation for a file
// where only that key's value differs.
Values withPath(std::string path) {
    Values v = given;
    v.path = std::move(path);
    return v;
}
Values withDuration(float duration) {
    Values v = given;
    v.duration = duration;
    return v;
}
Values withKeep(int keep) {
    Values v = given;
    v.keep = keep;
    return v;
}
Values withFade(float fade) {
    Values v = given;
    v.fade = fade;
    return v;
}

// Returns depth arrays, each inside the last, all closed; nested(3) is [[[]]]. All the opening
// brackets come first, so a nesting limit is reached before any closing bracket.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// One table row. name becomes the test's name and loaded is what load must return. values and
// lines hold the four expected values and the exact captured log.
struct Case {
    std::string name;
    std::optional<std::string> file;  // no settings.json at all when empty
    bool loaded;
    Values values;
    Lines lines;
};

// googletest finds this overload through argument-dependent lookup. When a case fails, it prints
// the case name instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Builds the table anew on each call: hand-written rows first, then generated rows for each wrong
// kind of value per key. A row expects loaded false when the bytes are not one JSON document:
// comments before or inside it, truncation, a partial BOM, overflow or deep nesting. It expects
// true with defaults when the bytes parse but hold no top-level object with the keys. Text after
// the first complete value is ignored.
std::vector<Case> cases() {
    // 16777217 = 2^24 + 1 lies midway between the floats 16777216 and 16777218 and goes to
    // 16777216. 9007199791611905 is one above 2^53 + 2^29, the midpoint of the floats 2^53 and
    // 9007200328482816. Rounded once, it goes up. As a double it first ties to that midpoint,
    // which then ties to the even 2^53. The unsigned row repeats this at 2^63, where float steps
    // are 2^40; only a 64-bit unsigned integer holds that value.
    std::vector<Case> table = {
        {"NoFile", std::nullopt, false, defaults, {openLine, pathLine, durationLine, keepLine, fadeLine}},
        {"CompleteFile", fileWith(), true, given, {}},
        {"EmptyFile", "", false, defaults, allLines},
        {"BlanksOnly", " \t\r\n \n", false, defaults, allLines},
        {"LineCommentBefore", "// settings\n" + fileWith(), false, defaults, allLines},
        {"BlockCommentBefore", "/* settings */" + fileWith(), false, defaults, allLines},
        {"LineCommentInside", fileWith("fadeSpeed", "3 // fast\n"), false, defaults, allLines},
        {"BlockCommentInside", fileWith("fadeSpeed", "/* fast */ 3"), false, defaults, allLines},
        {"LineCommentAfter", fileWith() + "\n// done\n", true, given, {}},
        {"UnclosedCommentAfter", fileWith() + "/* never closed", true, given, {}},
        {"Truncated", "{\"fadeSpeed\": 3, \"numScanFilesToKeep\": 2", false, defaults, allLines},
        {"MissingColon", "{\"fadeSpeed\" 3}", false, defaults, allLines},
        {"TrailingComma", fileWith("fadeSpeed", "3,"), false, defaults, allLines},
        {"IllFormedUtf8", fileWith("scanDirPath", "\"C:/\xC3\x28\""), false, defaults, allLines},
        {"LoneSurrogateEscape", fileWith("scanDirPath", "\"\\ud83d\""), false, defaults, allLines},
        // The values read before the overflow must not survive it.
        {"BeyondDouble", fileWith("fadeSpeed", "1e400"), false, defaults, allLines},
        {"NegativeBeyondDoubleLater", fileWith("fadeSpeed", "3, \"other\": [-1e400]"), false, defaults, allLines},
        {"EmptyObject", "{}", true, defaults, allLines},
        {"TopArray", "[" + fileWith() + "]", true, defaults, allLines},
        {"TopNumber", "3", true, defaults, allLines},
        {"TopString", "\"fadeSpeed\"", true, defaults, allLines},
        {"TopTrue", "true", true, defaults, allLines},
        {"TopFalse", "false", true, defaults, allLines},
        {"TopNull", "null", true, defaults, allLines},
        {"TrailingText", fileWith() + " and then {[ some", true, given, {}},
        {"SecondObjectIgnored", fileWith() + "{\"fadeSpeed\": 1}", true, given, {}},
        {"TrailingAfterNumber", "3{\"fadeSpeed\": 1}", true, defaults, allLines},
        {"Bom", "\xEF\xBB\xBF" + fileWith(), true, given, {}},
        {"BrokenBom", "\xEF" + fileWith(), false, defaults, allLines},
        {"HalfBom", "\xEF\xBB" + fileWith(), false, defaults, allLines},
        {"BomOnly", "\xEF\xBB\xBF", false, defaults, allLines},
        {"DuplicateKeyLaterCounts", fileWith("fadeSpeed", "3, \"fadeSpeed\": 4"), true, withFade(4.0f), {}},
        {"DuplicateKeyLaterWrongType", fileWith("fadeSpeed", "3, \"fadeSpeed\": \"fast\""), true, withFade(5.0f),
         {fadeLine}},
        {"DuplicatePath", fileWith("scanDirPath", "\"/a\", \"scanDirPath\": \"/b\""), true, withPath("/b"), {}},
        {"FadeKeyOtherCase",
         "{\"scanDirPath\": \"/srv/scans\", \"scanDirCheckDurationSecf\": 1.5, \"numScanFilesToKeep\": 9, "
         "\"FadeSpeed\": 3, \"fadespeed\": 4}",
         true, withFade(5.0f), {fadeLine}},
        {"PathKeyOtherCase",
         "{\"ScanDirPath\": \"/a\", \"scanDirCheckDurationSecf\": 1.5, \"numScanFilesToKeep\": 9, \"fadeSpeed\": 7.5}",
         true, withPath("C:/Orvanne/NewScan"), {pathLine}},
        {"UnknownKeysPassedOver", fileWith("fadeSpeed", "7.5, \"other\": {\"a\": [1, 2]}, \"x\": null"), true, given, {}},
        {"KeysInNestedObjectOnly", "{\"nested\": " + fileWith() + "}", true, defaults, allLines},

        {"PathEmpty", fileWith("scanDirPath", "\"\""), true, withPath(""), {}},
        {"PathNonAscii", fileWith("scanDirPath", "\"C:/Scans/Gr\xC3\xB6\xC3\x9F" "e/\xE6\x97\xA5\xE6\x9C\xAC\""), true,
         withPath("C:/Scans/Gr\xC3\xB6\xC3\x9F" "e/\xE6\x97\xA5\xE6\x9C\xAC"), {}},
        {"PathEscapes", fileWith("scanDirPath", "\"\\u00e9t\\u00e9/\\ud83d\\ude00\\\\x\""), true,
         withPath("\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80\\x"), {}},

        {"Duration", fileWith("scanDirCheckDurationSecf", "0.25"), true, withDuration(0.25f), {}},
        {"DurationWhole", fileWith("scanDirCheckDurationSecf", "10"), true, withDuration(10.0f), {}},

        {"Int7", fileWith("numScanFilesToKeep", "7"), true, withKeep(7), {}},
        {"Int7_9", fileWith("numScanFilesToKeep", "7.9"), true, withKeep(7), {}},
        {"IntMinus7_9", fileWith("numScanFilesToKeep", "-7.9"), true, withKeep(-7), {}},
        {"Int0_5", fileWith("numScanFilesToKeep", "0.5"), true, withKeep(0), {}},
        {"IntMinus0", fileWith("numScanFilesToKeep", "-0"), true, withKeep(0), {}},
        {"IntMinus0_0", fileWith("numScanFilesToKeep", "-0.0"), true, withKeep(0), {}},
        {"Int1e1", fileWith("numScanFilesToKeep", "1e1"), true, withKeep(10), {}},
        {"IntTiny", fileWith("numScanFilesToKeep", "1e-300"), true, withKeep(0), {}},
        // Integers outside the range keep their low 32 bits.
        {"Int2p32Plus7", fileWith("numScanFilesToKeep", "4294967303"), true, withKeep(7), {}},
        {"Int2p31", fileWith("numScanFilesToKeep", "2147483648"), true, withKeep(intMin), {}},
        {"IntMax", fileWith("numScanFilesToKeep", "2147483647"), true, withKeep(intMax), {}},
        {"IntMin", fileWith("numScanFilesToKeep", "-2147483648"), true, withKeep(intMin), {}},
        {"IntBelowMin", fileWith("numScanFilesToKeep", "-2147483649"), true, withKeep(intMax), {}},
        {"Int2p32Minus1", fileWith("numScanFilesToKeep", "4294967295"), true, withKeep(-1), {}},
        {"Int2p63", fileWith("numScanFilesToKeep", "9223372036854775808"), true, withKeep(0), {}},
        {"Int2p64Minus1", fileWith("numScanFilesToKeep", "18446744073709551615"), true, withKeep(-1), {}},
        {"IntMinus2p63", fileWith("numScanFilesToKeep", "-9223372036854775808"), true, withKeep(0), {}},
        // Floating values (an integer beyond 64 bits is one too) saturate outside the range.
        {"Int2p64", fileWith("numScanFilesToKeep", "18446744073709551616"), true, withKeep(intMax), {}},
        {"IntBelowMinus2p63", fileWith("numScanFilesToKeep", "-9223372036854775809"), true, withKeep(intMin), {}},
        {"Int1e10", fileWith("numScanFilesToKeep", "1e10"), true, withKeep(intMax), {}},
        {"IntMinus1e10", fileWith("numScanFilesToKeep", "-1e10"), true, withKeep(intMin), {}},
        {"Int1e300", fileWith("numScanFilesToKeep", "1e300"), true, withKeep(intMax), {}},
        {"IntMinus1e300", fileWith("numScanFilesToKeep", "-1e300"), true, withKeep(intMin), {}},
        {"IntJustBelow2p31", fileWith("numScanFilesToKeep", "2147483647.9"), true, withKeep(intMax), {}},
        {"Int2p31Floating", fileWith("numScanFilesToKeep", "2147483648.0"), true, withKeep(intMax), {}},
        {"IntJustAboveMinus2p31Minus1", fileWith("numScanFilesToKeep", "-2147483648.9"), true, withKeep(intMin), {}},
        {"IntMinus2p31Minus1Floating", fileWith("numScanFilesToKeep", "-2147483649.0"), true, withKeep(intMin), {}},

        {"Float3", fileWith("fadeSpeed", "3"), true, withFade(3.0f), {}},
        {"Float2_5", fileWith("fadeSpeed", "2.5"), true, withFade(2.5f), {}},
        {"Float0_1", fileWith("fadeSpeed", "0.1"), true, withFade(0.1f), {}},
        // Ties go to the even neighbour, for integers and floating values alike.
        {"Float2p24Plus1", fileWith("fadeSpeed", "16777217"), true, withFade(16777216.0f), {}},
        {"Float2p24Plus1Floating", fileWith("fadeSpeed", "16777217.0"), true, withFade(16777216.0f), {}},
        {"Float2p24Plus3Floating", fileWith("fadeSpeed", "16777219.0"), true, withFade(16777220.0f), {}},
        // Just above a tie: one rounding gives the upper float, rounding through double the lower.
        {"FloatSignedNoDoubleRounding", fileWith("fadeSpeed", "9007199791611905"), true,
         withFade(9007200328482816.0f), {}},
        {"FloatNegativeNoDoubleRounding", fileWith("fadeSpeed", "-9007199791611905"), true,
         withFade(-9007200328482816.0f), {}},
        {"FloatUnsignedNoDoubleRounding", fileWith("fadeSpeed", "9223372586610589697"), true,
         withFade(9223373136366403584.0f), {}},
        {"Float2p64Minus1", fileWith("fadeSpeed", "18446744073709551615"), true, withFade(18446744073709551616.0f), {}},
        {"FloatMax", fileWith("fadeSpeed", "3.4028234663852886e38"), true, withFade(floatMax), {}},
        // The midpoint between the largest float and 2^128 would round to infinity.
        {"FloatBeyondMaxMidpoint", fileWith("fadeSpeed", "3.4028235677973366e38"), true, withFade(floatMax), {}},
        {"Float1e300", fileWith("fadeSpeed", "1e300"), true, withFade(floatMax), {}},
        {"FloatMinus1e300", fileWith("fadeSpeed", "-1e300"), true, withFade(-floatMax), {}},
        {"FloatTiny", fileWith("fadeSpeed", "1e-50"), true, withFade(0.0f), {}},
        {"FloatSubnormal", fileWith("fadeSpeed", "1.5e-45"), true, withFade(std::numeric_limits<float>::denorm_min()),
         {}},

        // A few hundred levels still parse; beyond that a document counts as unparseable.
        {"NestingModerate", fileWith("fadeSpeed", "7.5, \"deep\": " + nested(300)), true, given, {}},
        {"NestedArrays100000", nested(100000), false, defaults, allLines},
        {"NestedUnclosed100000", std::string(100000, '['), false, defaults, allLines},
        {"NestedUnderKey", fileWith("fadeSpeed", "3, \"deep\": " + nested(100000)), false, defaults, allLines},
        {"NestedObjects100000", [] {
             // Opens 100000 objects, each under key a inside the one before, then writes the value
             // 0 and all the closing braces. This is the object form of the depth limit.
             std::string text;
             for (int i = 0; i < 100000; ++i) text += "{\"a\":";
             return text + "0" + std::string(100000, '}');
         }(), false, defaults, allLines},
    };

    // Every value of a kind other than the key's counts as missing.
    const std::pair<const char*, const char*> notText[] = {{"Number", "5"},  {"Fraction", "5.5"}, {"True", "true"},
                                                           {"False", "false"}, {"Null", "null"},  {"Array", "[\"/a\"]"},
                                                           {"Object", "{}"}};
    // No text counts as a number, not even "7". Fractions are absent here because a fraction is a
    // valid integer setting that truncates.
    const std::pair<const char*, const char*> notNumber[] = {{"Text", "\"7\""}, {"True", "true"},  {"False", "false"},
                                                             {"Null", "null"},  {"Array", "[7]"}, {"Object", "{\"a\": 7}"}};
    // Each generated row expects the file to load and only its own key's line, because the other
    // three keys still hold the given values.
    for (const auto& [label, value] : notText) {
        table.push_back({std::string("PathAs") + label, fileWith("scanDirPath", value), true, withPath(defaults.path),
                         {pathLine}});
    }
    for (const auto& [label, value] : notNumber) {
        // Each label gives three rows, one for each numeric key.
        table.push_back({std::string("DurationAs") + label, fileWith("scanDirCheckDurationSecf", value), true,
                         withDuration(defaults.duration), {durationLine}});
        table.push_back({std::string("KeepAs") + label, fileWith("numScanFilesToKeep", value), true,
                         withKeep(defaults.keep), {keepLine}});
        table.push_back({std::string("FadeAs") + label, fileWith("fadeSpeed", value), true, withFade(defaults.fade),
                         {fadeLine}});
    }
    // The file lists the keys in reverse, yet the lines follow the getters' call order. So the log
    // comes from the lookups, not from reading the file.
    table.push_back({"AllWrongInOrder",
                     "{\"fadeSpeed\": \"x\", \"numScanFilesToKeep\": \"x\", \"scanDirCheckDurationSecf\": \"x\", "
                     "\"scanDirPath\": 1}",
                     true, defaults, allLines});
    return table;
}

// A parameterized fixture with no state of its own; each row of cases() runs once through the test
// below.
class SettingsFile : public testing::TestWithParam<Case> {};

TEST_P(SettingsFile, GivesValuesAndLogLines) {
    const Case& c = GetParam();
    // Each row gets a new temporary data folder, so no row sees another row's settings.json.
    TempDir data;
    ofSetDataPathRoot(data.path());
    if (c.file) testsupport::writeFile(data / "settings.json", *c.file);

    // Capture starts before the object is built, so lines from construction, load and the getters
    // all count, and all must match exactly.
    LogCapture log;
    AppSettings settings;
    EXPECT_EQ(settings.load("settings.json"), c.loaded);
    // The getters run in the order path, duration, keep, fade, which is the order of allLines.
    EXPECT_EQ(settings.getScanDirPath(), c.values.path);
    EXPECT_EQ(settings.getScanDirCheckDurationSecf(), c.values.duration);
    EXPECT_EQ(settings.getNumScanFilesToKeep(), c.values.keep);
    EXPECT_EQ(settings.getFadeSpeed(), c.values.fade);
    EXPECT_EQ(log.lines(), c.lines);
}

// Tests are named from each row's name field. googletest accepts only unique names made of
// letters, digits and underscores, and every name here keeps to that.
INSTANTIATE_TEST_SUITE_P(Table, SettingsFile, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Calls the getters in the same order as the table test, so callers can expect allLines after it.
void expectDefaults(const AppSettings& settings) {
    EXPECT_EQ(settings.getScanDirPath(), defaults.path);
    EXPECT_EQ(settings.getScanDirCheckDurationSecf(), defaults.duration);
    EXPECT_EQ(settings.getNumScanFilesToKeep(), defaults.keep);
    EXPECT_EQ(settings.getFadeSpeed(), defaults.fade);
}

// Before any load the getters give empty and zero values and log nothing, unlike the defaults they
// give after a failed load.
TEST(Settings, AccessorsBeforeLoad) {
    LogCapture log;
    const AppSettings settings;
    EXPECT_EQ(settings.getScanDirPath(), "");
    EXPECT_EQ(settings.getScanDirCheckDurationSecf(), 0.0f);
    EXPECT_EQ(settings.getNumScanFilesToKeep(), 0);
    EXPECT_EQ(settings.getFadeSpeed(), 0.0f);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Settings, LookupsRepeatAndLeaveTheDocumentAlone) {
    TempDir data;
    ofSetDataPathRoot(data.path());
    // The integer key holds 7.9 and an extra text member named name is added, so one document
    // serves int, float and string lookups.
    testsupport::writeFile(data / "settings.json", fileWith("numScanFilesToKeep", "7.9, \"name\": \"x\""));
    AppSettings settings;
    ASSERT_TRUE(settings.load("settings.json"));

    // Capture starts only after load, so only the lookups' lines are checked.
    LogCapture log;
    // There are two identical rounds. A lookup must not change the document or store its default,
    // so the second round returns and logs exactly what the first did.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(settings.getInt("numScanFilesToKeep", -1), 7);
        EXPECT_EQ(settings.getFloat("numScanFilesToKeep", -1.0f), 7.9f);
        EXPECT_EQ(settings.getString("name", "d"), "x");
        EXPECT_EQ(settings.getString("absent", "d"), "d");
        // A text value asked for as an integer counts as missing; it gives the caller's default
        // and a notice.
        EXPECT_EQ(settings.getInt("name", -1), -1);
        EXPECT_EQ(settings.getFloat("absent", -1.5f), -1.5f);
    }
    const Lines once{"[ error ] Setting not found: absent", "[notice ] Integer setting not found, using default: name",
                     "[notice ] Float setting not found, using default: absent"};
    Lines twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(log.lines(), twice);
}

// A file that cannot be opened leaves the document as it was; only a parse replaces it.
TEST(Settings, LoadWithoutFileKeepsTheEarlierDocument) {
    TempDir data;
    ofSetDataPathRoot(data.path());
    testsupport::writeFile(data / "settings.json", fileWith());
    AppSettings settings;
    ASSERT_TRUE(settings.load("settings.json"));
    std::filesystem::remove(data / "settings.json");

    LogCapture log;
    // Only the open error is logged, and fadeSpeed still reads the value from the first load.
    EXPECT_FALSE(settings.load("settings.json"));
    EXPECT_EQ(settings.getFadeSpeed(), given.fade);
    EXPECT_EQ(log.lines(), Lines{openLine});

    // An unparseable file does replace the document. Afterwards every getter falls back to its
    // default and logs its line.
    testsupport::writeFile(data / "settings.json", "{");
    log.clear();
    EXPECT_FALSE(settings.load("settings.json"));
    expectDefaults(settings);
    EXPECT_EQ(log.lines(), allLines);
}

// An absolute name is not placed under the data folder, and the open error repeats it as given.
TEST(Settings, AbsoluteNameIsReadWhereItPoints) {
    TempDir data;
    TempDir elsewhere;
    ofSetDataPathRoot(data.path());
    testsupport::writeFile(elsewhere / "mine.json", fileWith("fadeSpeed", "12"));
    LogCapture log;
    AppSettings settings;
    EXPECT_TRUE(settings.load(elsewhere / "mine.json"));
    EXPECT_EQ(settings.getFadeSpeed(), 12.0f);
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(settings.load(elsewhere / "none.json"));
    EXPECT_EQ(log.lines(), Lines{"[ error ] Could not open settings file: " + (elsewhere / "none.json")});
}

TEST(SettingsBadInput, FolderOrFifoNamedSettingsCannotBeOpened) {
    // The name exists as a directory in one pass and as a FIFO in the other. Each must fail the
    // way a missing file does, with the open line first.
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "folder");
        TempDir data;
        ofSetDataPathRoot(data.path());
        if (fifo) {
            // Opening it for reading would wait for a writer that never comes.
            ASSERT_EQ(::mkfifo((data / "settings.json").c_str(), 0644), 0);
        } else {
            std::filesystem::create_directory(data / "settings.json");
        }
        LogCapture log;
        AppSettings settings;
        EXPECT_FALSE(settings.load("settings.json"));
        expectDefaults(settings);
        EXPECT_EQ(log.lines(), (Lines{openLine, pathLine, durationLine, keepLine, fadeLine}));
    }
}

TEST(SettingsBadInput, UnreadableFileCannotBeOpened) {
    TempDir data;
    ofSetDataPathRoot(data.path());
    testsupport::writeFile(data / "settings.json", fileWith());
    // Mode 0 clears every permission bit on an otherwise complete file.
    ASSERT_EQ(::chmod((data / "settings.json").c_str(), 0), 0);
    {
        // The file itself is sound: whoever may read it gets its values.
        AppSettings settings;
        LogCapture log;
        // The superuser reads the file whatever its permission bits, so only then is a successful
        // load expected. For other users the block only runs load with its lines captured.
        if (::geteuid() == 0) {
            EXPECT_TRUE(settings.load("settings.json"));
        }
    }

    // The lambda reports by its return value: 1 if load succeeded, 2 if a default is wrong, 3 if
    // the lines differ, and 0 when every check holds.
    const int status = testsupport::runAsUnprivileged([] {
        LogCapture log;
        AppSettings settings;
        if (settings.load("settings.json")) return 1;
        if (settings.getScanDirPath() != defaults.path || settings.getFadeSpeed() != defaults.fade) return 2;
        if (log.lines() != Lines{openLine, pathLine, durationLine, keepLine, fadeLine}) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(SettingsBadInput, HundredMegabytesAreReadToTheValue) {
    TempDir data;
    ofSetDataPathRoot(data.path());
    // 100u << 20 is 104857600 spaces (100 MiB) of leading whitespace before the complete file. The
    // reader must skip all of it to reach the values, and must log nothing.
    testsupport::writeFile(data / "settings.json", std::string(100u << 20, ' ') + fileWith());
    LogCapture log;
    AppSettings settings;
    EXPECT_TRUE(settings.load("settings.json"));
    EXPECT_EQ(settings.getScanDirPath(), given.path);
    EXPECT_EQ(settings.getFadeSpeed(), given.fade);
    EXPECT_TRUE(log.lines().empty());
}

// Unbounded, each opening would cost an allocation: gigabytes for this file.
TEST(SettingsBadInput, HundredMegabytesOfOpeningsStopEarly) {
    TempDir data;
    ofSetDataPathRoot(data.path());
    // The same 100 MiB, made entirely of opening brackets. Load must fail on nesting, leaving the
    // defaults and the four lines.
    testsupport::writeFile(data / "settings.json", std::string(100u << 20, '['));
    LogCapture log;
    AppSettings settings;
    EXPECT_FALSE(settings.load("settings.json"));
    expectDefaults(settings);
    EXPECT_EQ(log.lines(), allLines);
}

}  // namespace
