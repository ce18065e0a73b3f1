// Tests of the kit's data folder and clock.
#include <filesystem>

#include <gtest/gtest.h>

#include "ofUtils.h"
#include "ofkit/headless.h"
#include "test_support.h"

namespace fs = std::filesystem;

// First in the file: before any test moves the data folder.
TEST(DataFolder, IsTheFolderDataBesideTheExecutable) {
    // /proc/self/exe is the kernel's link to the running binary, so the expected folder is worked
    // out without asking the kit. The empty name gives the folder itself, with no trailing
    // separator.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(ofToDataPath(""), (exe.parent_path() / "data").string());
    EXPECT_EQ(ofToDataPath("settings.json"), (exe.parent_path() / "data" / "settings.json").string());
}

TEST(DataFolder, ResolvesRelativeNamesInsideAndKeepsAbsoluteOnes) {
    testsupport::TempDir root;
    ofSetDataPathRoot(root.path());
    struct Case {
        std::string name;
        std::string resolved;
    };
    // On this platform a drive-letter name is not absolute, so it goes under the root like any
    // relative name. Only names that start with / are kept as they are.
    const Case cases[] = {
        {"", root.str()},
        {"settings.json", root / "settings.json"},
        {"scans/new", root / "scans/new"},
        {"C:/Orvanne/NewScan", root / "C:/Orvanne/NewScan"},
        {"/var/scans", "/var/scans"},
        {"/", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(ofToDataPath(c.name), c.resolved) << c.name;
}

TEST(DataFolder, ARelativeRootIsMadeAbsoluteOnceAndLosesItsTrailingSlash) {
    const fs::path work = fs::current_path();
    ofSetDataPathRoot("some/data/");
    // The trailing slash of some/data/ is gone, both in the folder and in every name joined to it.
    EXPECT_EQ(ofToDataPath(""), (work / "some/data").string());
    EXPECT_EQ(ofToDataPath("a.json"), (work / "some/data/a.json").string());
}

TEST(DataFolder, ARootThatStaysRelativeResolvesAPathOnlyOnce) {
    testsupport::TempDir scratch;
    testsupport::setRelativeDataRoot(scratch.path());
    // Every expected value below depends on the root reading back as the bare relative name data.
    ASSERT_EQ(ofToDataPath(""), "data");
    struct Case {
        std::string name;
        std::string resolved;
    };
    // data/scans and data already begin with the root, so they are not prefixed again. database/x
    // only shares its first letters with the root, so it is prefixed.
    const Case cases[] = {
        {"scans", "data/scans"},
        {"data/scans", "data/scans"},
        {"data", "data"},
        {"database/x", "data/database/x"},
        {"/var/scans", "/var/scans"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ofToDataPath(c.name), c.resolved) << c.name;
        // Resolving a name that is already resolved must change nothing. For example, data/scans
        // stays data/scans and does not become data/data/scans.
        EXPECT_EQ(ofToDataPath(ofToDataPath(c.name)), c.resolved) << c.name;
    }
}

TEST(Clock, ReadsTheBackendsSecondsInSinglePrecision) {
    ofkit::headless::reset();
    EXPECT_EQ(ofGetElapsedTimef(), 0.0f);
    ofkit::headless::setTime(12.75);
    EXPECT_EQ(ofGetElapsedTimef(), 12.75f);
    ofkit::headless::advanceTime(0.5);
    EXPECT_EQ(ofGetElapsedTimef(), 13.25f);
    // 2^21 = 2097152. So 2097154.1 lies 0.1 above 2097154.0 and 0.15 below 2097154.25, and rounds
    // down.
    ofkit::headless::setTime(2097154.1);  // single precision rounds to its 0.25 s step here
    EXPECT_EQ(ofGetElapsedTimef(), 2097154.0f);
}
