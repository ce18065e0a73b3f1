// Tests of the decoders' memory limits: files whose headers claim far more than they hold fail with
// the kit's one error line, without taking the memory their claim would need, while a claim within
// the budget still loads. Each load runs in a child process that reports how far its resident memory
// rose (VmRSS before, VmHWM after, which holds under the sanitizers too, where the virtual size means
// nothing).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "crafted_files.h"
#include "imageio/decode.h"
#include "ofImage.h"
#include "ofkit/headless.h"
#include "test_support.h"

namespace {

struct Outcome {
    bool reported = false;
    bool loaded = false;
    int width = 0;
    int height = 0;
    long growthKb = -1;
    std::vector<std::string> lines;  // the log lines of the load
};

// Loads `path` in a forked child, so that each load's peak is its own and a load that takes
// gigabytes cannot take the test runner with it.
Outcome loadInChild(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(fds[0]);
        std::ostringstream report;
        {
            testsupport::LogCapture log;
            const long before = testsupport::procStatusKb("VmRSS");
            ofImage image;
            const bool loaded = image.load(path);
            const long peak = testsupport::procStatusKb("VmHWM");
            report << loaded << ' ' << image.getWidth() << ' ' << image.getHeight() << ' ' << peak - before << '\n';
            for (const std::string& line : log.lines()) report << line << '\n';
        }
        const std::string text = report.str();
        const ssize_t written = ::write(fds[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome outcome;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return outcome;
    std::istringstream in(text);
    outcome.reported = static_cast<bool>(in >> outcome.loaded >> outcome.width >> outcome.height >> outcome.growthKb);
    in.ignore();
    for (std::string line; std::getline(in, line);) outcome.lines.push_back(line);
    return outcome;
}

class ImageLimitsTest : public ::testing::Test {
protected:
    void SetUp() override { ofkit::headless::reset(); }  // a 1920 x 1080 screen
    void TearDown() override { ofkit::headless::reset(); }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(ImageLimitsTest, CraftedHeadersFailWithTheKitsLineAndTakeNoMemoryForTheirClaim) {
    constexpr long kMaxGrowthKb = 64 * 1024;  // the faults took 0.5 to 2 GB
    int n = 0;
    for (const testsupport::CraftedFile& file : testsupport::filesClaimingTooMuch()) {
        SCOPED_TRACE(file.name);
        const std::string path = dir / ("claim" + std::to_string(n++) + ".jpg");
        testsupport::writeFile(path, file.bytes);
        const Outcome outcome = loadInChild(path);
        ASSERT_TRUE(outcome.reported);
        EXPECT_FALSE(outcome.loaded);
        EXPECT_LT(outcome.growthKb, kMaxGrowthKb);
        EXPECT_EQ(outcome.lines,
                  std::vector<std::string>{"[ error ] ofImage: loadImage(): couldn't load image from \"" + path + "\""});
    }
}

// A budget, not a refusal: an A4 page at 600 dpi, progressive and unsubsampled, needs about 200 MB of
// coefficients and shows (grey, since this file holds no data for it).
TEST_F(ImageLimitsTest, ProgressiveA4ClaimWithinTheBudgetStillLoads) {
    const std::string path = dir / "a4.jpg";
    testsupport::writeFile(path, testsupport::jpegClaiming(4960, 7016, testsupport::JpegColour::Rgb,
                                                           testsupport::JpegScans::Progressive));
    const Outcome outcome = loadInChild(path);
    ASSERT_TRUE(outcome.reported);
    EXPECT_TRUE(outcome.loaded);
    EXPECT_EQ(outcome.width, 4960);
    EXPECT_EQ(outcome.height, 7016);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_LT(outcome.growthKb, static_cast<long>(ofkit::imageio::kMaxDecodeBytes / 1024));
}
