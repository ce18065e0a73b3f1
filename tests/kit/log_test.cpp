// Tests of the kit's logging: the line format, the sink, and which console stream a level goes to.
#include <gtest/gtest.h>

#include "ofLog.h"
#include "test_support.h"

namespace {

// One case for formatLogLine: the level, module and message to pass in, and the exact line
// expected back; name labels the generated test.
struct FormatCase {
    const char* name;
    ofLogLevel level;
    std::string module;
    std::string message;
    std::string line;
    // Makes a failing case print only its name rather than the struct's fields.
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class LogFormat : public ::testing::TestWithParam<FormatCase> {};

}  // namespace

TEST_P(LogFormat, PadsTheLevelAndNamesTheModuleOnlyWhenGiven) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(ofkit::formatLogLine(c.level, c.module, c.message), c.line);
}

// The expected lines pad each level to seven characters inside the brackets ("notice " and " error
// "), and add the module and ": " only when the module is non-empty, even if the message is empty.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogFormat,
    ::testing::Values(FormatCase{"notice", OF_LOG_NOTICE, "", "Settings loaded.", "[notice ] Settings loaded."},
                      FormatCase{"error", OF_LOG_ERROR, "", "Failed to load settings.", "[ error ] Failed to load settings."},
                      FormatCase{"module", OF_LOG_ERROR, "ofDirectory", "listDir:()", "[ error ] ofDirectory: listDir:()"},
                      FormatCase{"module_only", OF_LOG_ERROR, "File deletion failed", "", "[ error ] File deletion failed: "},
                      FormatCase{"empty", OF_LOG_NOTICE, "", "", "[notice ] "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Log, PiecesAreJoinedWithoutBlanksAndTheLineIsWrittenWhenTheLogEnds) {
    testsupport::LogCapture capture;
    {
        ofLogNotice log;
        // The pieces are joined with no separator, so 42 followed by 2.5f reads "422.5".
        log << "New file detected: " << "/scans/a.jpg" << ' ' << 42 << 2.5f;
        // Nothing is written until log is destroyed at the closing brace.
        EXPECT_TRUE(capture.lines().empty());
    }
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"[notice ] New file detected: /scans/a.jpg 422.5"});
}

TEST(Log, ASingleStringIsTheModuleName) {
    testsupport::LogCapture capture;
    // A lone string is taken as the module, so the line ends in ": ".
    ofLogError("File deletion failed");
    ofLogNotice("settings") << "key";
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[ error ] File deletion failed: ", "[notice ] settings: key"}));
}

TEST(Log, NoticesGoToStandardOutputAndErrorsToStandardError) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ofLogNotice() << "shown";
    ofLogError("m") << "failed";
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Each console line ends in a newline, which formatLogLine's result lacks.
    EXPECT_EQ(out, "[notice ] shown\n");
    EXPECT_EQ(err, "[ error ] m: failed\n");
}

TEST(Log, AnEmptySinkGivesTheConsoleBack) {
    std::vector<std::string> seen;
    // The sink gets the bare message, without level tag or module prefix.
    ofkit::setLogSink([&](ofLogLevel, const std::string&, const std::string& message) { seen.push_back(message); });
    ofLogNotice() << "to the sink";
    // Passing nullptr sends output back to the console.
    ofkit::setLogSink(nullptr);
    ::testing::internal::CaptureStdout();
    ofLogNotice() << "to the console";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[notice ] to the console\n");
    EXPECT_EQ(seen, std::vector<std::string>{"to the sink"});
}
