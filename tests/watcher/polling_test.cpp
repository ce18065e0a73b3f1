// Tests of the watcher's polling rule and its new-file event.
#include "watcher_fixture.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// A watcher started on a chosen folder, with a listener that records each announced path and the
// list as it stood when the event was raised.
class Polling : public WatcherTest {
protected:
    void start(const std::string& path, float interval = 2.0f, int keepCount = -1) {
        watcher.setup(path, interval, keepCount);
        // Priority 200 places this recorder after any listener added with a lower number, which
        // the listener test relies on.
        ofAddListener(watcher.newFileEvent, this, &Polling::onNewFile, 200);
    }
    void start() { start(scans.str()); }

    // Moves the clock on by more than the interval and updates once.
    void check() {
        ofkit::headless::advanceTime(2.5);
        watcher.update();
    }

    void onNewFile(std::string& path) {
        announced.push_back(path);
        listDuringEvent = watcher.getFileList();
    }

    ScanDirWatcher watcher;
    Names announced;
    Names listDuringEvent;
};

// One clock scenario: the readings fed to successive updates, and the running count of checks
// expected after each one.
struct ClockCase {
    const char* name;
    float interval;
    std::vector<double> readings;  // the clock at each update
    std::vector<int> checks;       // checks made so far, after each update
    friend void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }
};

class PollingRule : public Polling, public ::testing::WithParamInterface<ClockCase> {};

}  // namespace

// b.jpg has the later write time, so it alone is the newest and the one announced.
TEST_F(Polling, TheFirstCheckAnnouncesWhatSetupListedThenOnlyChanges) {
    file("a.jpg", future + 1);
    file("b.jpg", future + 2);
    start();
    EXPECT_TRUE(announced.empty()) << "setup raises nothing";
    check();
    EXPECT_EQ(announced, Names{scans / "b.jpg"});
    check();
    EXPECT_EQ(announced.size(), 1u);
}

TEST_F(Polling, AnEmptyFolderNeverAnnounces) {
    start();
    for (int i = 0; i < 3; ++i) check();
    EXPECT_TRUE(announced.empty());
}

// c.jpg is made before b.jpg but carries the later write time, so the single event names c.jpg.
TEST_F(Polling, SeveralArrivalsBetweenChecksGiveOneEventWithTheNewest) {
    file("a.jpg", future + 1);
    start();
    check();
    file("c.jpg", future + 3);
    file("b.jpg", future + 2);
    check();
    EXPECT_EQ(announced, (Names{scans / "a.jpg", scans / "c.jpg"}));
}

TEST_F(Polling, OnlyTheNewestPathsTextCounts) {
    file("scan.jpg", future + 1);
    file("older.jpg", future);
    start();
    check();
    file("scan.jpg", future + 5, "written again");
    check();
    EXPECT_EQ(announced.size(), 1u) << "the same path written again";

    // rename keeps the times, so only the text of the newest path differs.
    fs::rename(scans / "scan.jpg", scans / "Scan.jpg");
    check();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1], scans / "Scan.jpg") << "a change of letter case alone";

    fs::remove(scans / "Scan.jpg");
    check();
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[2], scans / "older.jpg") << "an older picture that became the newest";
}

TEST_F(Polling, AFolderThatReturnsIsAnnouncedOnlyWithANewNewest) {
    const std::string path = scans / "scans";
    fs::create_directory(path);
    testsupport::writeFile(path + "/a.jpg", "x");
    start(path);
    check();
    ASSERT_EQ(announced.size(), 1u);

    fs::rename(path, scans / "away");
    check();
    EXPECT_TRUE(watcher.getFileList().empty());
    EXPECT_EQ(errorLines(missingLine(path)), 2u);

    fs::rename(scans / "away", path);
    check();
    EXPECT_EQ(watcher.getFileList(), Names{path + "/a.jpg"});
    EXPECT_EQ(announced.size(), 1u) << "the same newest as before it went";

    fs::remove_all(path);
    check();
    fs::create_directory(path);
    testsupport::writeFile(path + "/b.jpg", "x");
    // b.jpg differs from the a.jpg last announced, so this time the returned folder is announced.
    check();
    EXPECT_EQ(announced, (Names{path + "/a.jpg", path + "/b.jpg"}));
}

TEST_F(Polling, AListenerSeesTheListOfTheSameCheckAndCannotChangeTheWatcher) {
    file("a.jpg", future + 1);
    start();
    file("b.jpg", future + 2);
    // Priority 100 runs before the recorder at 200, so the recorder sees the rewritten text.
    watcher.newFileEvent.add([](std::string& path) {
        path = "changed by a listener";
        return false;
    }, 100);
    check();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], "changed by a listener") << "listeners share the payload, in priority order";
    EXPECT_EQ(listDuringEvent, (Names{scans / "a.jpg", scans / "b.jpg"}));
    check();
    EXPECT_EQ(announced.size(), 1u) << "the watcher kept the path it announced";
    EXPECT_EQ(watcher.getFileList().back(), scans / "b.jpg");
}

TEST_F(Polling, WithKeepCountZeroOnlyWhatCannotBeDeletedIsAnnounced) {
    file("a.jpg", future + 1);
    // With keepCount 0, every entry that can be deleted is pruned at setup and at each check, so
    // only entries that survive deletion are listed.
    start(scans.str(), 2.0f, 0);
    EXPECT_TRUE(watcher.getFileList().empty());
    file("b.jpg", future + 2);
    check();
    EXPECT_TRUE(announced.empty());

    file("writing.jpg", future + 3);
    // The held file cannot be deleted and logs one failure, but it stays out of the list because
    // it is being written.
    Writer writer(scans / "writing.jpg");
    check();
    EXPECT_TRUE(announced.empty()) << "a file being written is kept, but not shown";
    EXPECT_EQ(log.lines(), Names{deletionFailed});

    // A folder named like a picture survives pruning and is listed, so it becomes the newest entry
    // and is announced.
    folder("kept.jpg");
    check();
    EXPECT_EQ(announced, Names{scans / "kept.jpg"});
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(Polling, AFileHeldOpenForWritingIsLeftOutAndAnnouncedOnceClosed) {
    // Started on an empty folder, where a listed file would be brought in at once.
    file("scan.jpg", future + 5);
    Writer writer(scans / "scan.jpg");
    start();
    EXPECT_TRUE(watcher.getFileList().empty());
    check();
    EXPECT_TRUE(watcher.getFileList().empty());
    EXPECT_TRUE(announced.empty());

    file("earlier.jpg", future + 1);
    check();
    EXPECT_EQ(announced, Names{scans / "earlier.jpg"});
    EXPECT_EQ(names(watcher.getFileList()), Names{"earlier.jpg"});

    writer.close();
    check();
    // Once closed, scan.jpg is placed by its write time, later than that of earlier.jpg, and is
    // announced as the new newest, with itself already in the list.
    EXPECT_EQ(names(watcher.getFileList()), (Names{"earlier.jpg", "scan.jpg"})) << "by its real times";
    EXPECT_EQ(announced, (Names{scans / "earlier.jpg", scans / "scan.jpg"}));
    EXPECT_EQ(listDuringEvent.back(), scans / "scan.jpg");
    EXPECT_TRUE(log.lines().empty());
}

TEST_P(PollingRule, ChecksWhenMoreThanTheIntervalHasPassedSinceTheLastCheck) {
    // A missing folder makes every check visible: its pruning and its listing each log one line.
    const std::string path = scans / "missing";
    start(path, GetParam().interval);
    log.clear();
    for (std::size_t i = 0; i < GetParam().readings.size(); ++i) {
        ofkit::headless::setTime(GetParam().readings[i]);
        watcher.update();
        EXPECT_EQ(log.lines().size(), 2u * static_cast<std::size_t>(GetParam().checks[i])) << "update " << i;
    }
}

// Traces for interval 2. In strictly_more, 2 is not more than 2 s past setup but 2.5 is; then 4 is
// only 1.5 s past 2.5, while 4.6 is 2.1 s past. In from_the_reading, 7.4 is past the schedule 3 +
// 2 + 2 but only 1.9 s after the check at 5.5. In single_precision, 2097154.1 rounds to 2097154.0,
// exactly 2 s past, and 2097154.2 rounds to 2097154.25.
INSTANTIATE_TEST_SUITE_P(
    Clock, PollingRule,
    ::testing::Values(
        ClockCase{"strictly_more", 2.0f, {0, 1, 2, 2.5, 4, 4.6}, {0, 0, 0, 1, 1, 2}},
        ClockCase{"from_the_reading_not_the_schedule", 2.0f, {3, 5.5, 7.4, 7.6}, {1, 2, 2, 3}},
        ClockCase{"zero_needs_the_clock_to_move", 0.0f, {0, 0, 0.001, 0.001, 5}, {0, 0, 1, 1, 2}},
        ClockCase{"negative_checks_every_update", -1.0f, {0, 0, 0}, {1, 2, 3}},
        // Near 24 days single precision has a step of 0.25 s: 2.1 s later reads as 2.0 s later.
        ClockCase{"single_precision", 2.0f, {2097152.0, 2097154.1, 2097154.2}, {1, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });
