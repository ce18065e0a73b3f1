// Tests of the folder pruning: how many entries go, in which order, and what is never deleted.
#include "watcher_fixture.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

struct KeepCase {
    const char* name;
    int keepCount;
    Names remaining;
    friend void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
};

class KeepCount : public WatcherTest, public ::testing::WithParamInterface<KeepCase> {};

struct TieCase {
    const char* name;
    Names entries;  // all with one write time
    Names deleted;  // when one entry fewer than the folder holds is kept
    friend void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }
};

class EqualTimes : public WatcherTest, public ::testing::WithParamInterface<TieCase> {};

}  // namespace

using Pruning = WatcherTest;

TEST_P(KeepCount, DeletesTheOldestBeyondTheKeepCount) {
    // Written in an order that differs from the names' and from the listing's.
    const Names order = {"e.txt", "b.jpg", ".hidden", "g.png", "a.jpg", "f.gif", "c.jpg"};
    for (std::size_t i = 0; i < order.size(); ++i) file(order[i], 1000 + 10 * static_cast<std::int64_t>(i));
    ScanDirWatcher::pruneOldFiles(scans.str(), GetParam().keepCount);
    EXPECT_EQ(remaining(), GetParam().remaining);
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Counts, KeepCount,
    ::testing::Values(KeepCase{"more_than_held", 10, {".hidden", "a.jpg", "b.jpg", "c.jpg", "e.txt", "f.gif", "g.png"}},
                      KeepCase{"exactly_held", 7, {".hidden", "a.jpg", "b.jpg", "c.jpg", "e.txt", "f.gif", "g.png"}},
                      KeepCase{"five", 5, {".hidden", "a.jpg", "c.jpg", "f.gif", "g.png"}},
                      KeepCase{"one", 1, {"c.jpg"}},
                      KeepCase{"zero", 0, {}},
                      KeepCase{"negative", -1, {".hidden", "a.jpg", "b.jpg", "c.jpg", "e.txt", "f.gif", "g.png"}},
                      KeepCase{"most_negative", INT32_MIN, {".hidden", "a.jpg", "b.jpg", "c.jpg", "e.txt", "f.gif", "g.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(EqualTimes, GoByTheNamesBytes) {
    for (const auto& name : GetParam().entries) file(name, 5000);
    ScanDirWatcher::pruneOldFiles(scans.str(), static_cast<int>(GetParam().entries.size()) - static_cast<int>(GetParam().deleted.size()));
    for (const auto& name : GetParam().deleted) EXPECT_FALSE(fs::exists(scans / name)) << name;
    EXPECT_EQ(remaining().size(), GetParam().entries.size() - GetParam().deleted.size());
}

INSTANTIATE_TEST_SUITE_P(
    Ties, EqualTimes,
    ::testing::Values(TieCase{"capital_first", {"a.jpg", "B.jpg"}, {"B.jpg"}},
                      TieCase{"digit_before_capital", {"A.jpg", "1.jpg"}, {"1.jpg"}},
                      TieCase{"shorter_digits_first", {"scan10.jpg", "scan1.jpg"}, {"scan1.jpg"}},
                      TieCase{"prefix_first", {"ab", "a"}, {"a"}},
                      TieCase{"bytes_unsigned", {"\xC3\xA9.jpg", "z.jpg"}, {"z.jpg"}},
                      TieCase{"two_of_four", {"d", "c", "b", "a"}, {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pruning, ASubfolderIsTriedFirstAtEveryCallAndNeverDeleted) {
    folder("old");
    file("old/inner.jpg", 10);
    file("c.png", 50);
    file("a.jpg", 100);
    file("b.jpg", 100);
    ScanDirWatcher::pruneOldFiles(scans.str(), 2);
    EXPECT_EQ(remaining(), (Names{"a.jpg", "b.jpg", "old"}));
    EXPECT_EQ(log.lines(), Names{deletionFailed});

    ScanDirWatcher::pruneOldFiles(scans.str(), 2);
    EXPECT_EQ(remaining(), (Names{"a.jpg", "b.jpg", "old"}));
    EXPECT_EQ(log.lines(), (Names{deletionFailed, deletionFailed}));
    EXPECT_TRUE(fs::exists(scans / "old/inner.jpg"));
}

TEST_F(Pruning, EachEntryThatCannotGoUsesUpOneAttemptAndLogsOnce) {
    folder("sub1");
    folder("sub2");
    file("writing.jpg", 900);
    file("x.jpg", 100);
    file("y.jpg", 200);
    Writer writer(scans / "writing.jpg");
    ScanDirWatcher::pruneOldFiles(scans.str(), 0);
    EXPECT_EQ(remaining(), (Names{"sub1", "sub2", "writing.jpg"}));
    EXPECT_EQ(errorLines(deletionFailed), 3u);
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(Pruning, AFileBeingWrittenIsTriedFirstButKeptAndGoesByItsTimeOnceClosed) {
    file("old.jpg", 100);
    file("writing.jpg", 900);
    file("new.jpg", 500);
    {
        Writer writer(scans / "writing.jpg");
        ScanDirWatcher::pruneOldFiles(scans.str(), 2);
        EXPECT_EQ(remaining(), (Names{"new.jpg", "old.jpg", "writing.jpg"}));
        EXPECT_EQ(log.lines(), Names{deletionFailed});
    }
    ScanDirWatcher::pruneOldFiles(scans.str(), 2);
    EXPECT_EQ(remaining(), (Names{"new.jpg", "writing.jpg"}));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(Pruning, AScanWhoseWriterLetsGoDuringTheCallIsKeptAndTheOldestWaits) {
    // The writer lets go at the first logged failure: after every time stamp was read, before the
    // scan's turn. The subfolder, tried first (time 0, and its name sorts before the scan's), is what
    // fails there.
    folder("archive");
    for (int i = 1; i <= 4; ++i) file("old" + std::to_string(i) + ".png", 100 * i);
    file("newest.png", future);
    file("old5.png", 500);
    Writer writer(scans / "newest.png");
    std::vector<std::string> lines;
    ofkit::setLogSink([&](ofLogLevel level, const std::string& module, const std::string& message) {
        lines.push_back(ofkit::formatLogLine(level, module, message));
        writer.close();
    });
    ScanDirWatcher::pruneOldFiles(scans.str(), 5);
    ofkit::setLogSink(nullptr);
    ASSERT_LT(writer.fd, 0) << "the writer let go during the call";
    EXPECT_EQ(remaining(), (Names{"archive", "newest.png", "old1.png", "old2.png", "old3.png", "old4.png", "old5.png"}));
    EXPECT_EQ(lines, (Names{deletionFailed, deletionFailed})) << "the scan used up its attempt and logged";

    // The next call reads the scan's real time and deletes the oldest in its place.
    ScanDirWatcher::pruneOldFiles(scans.str(), 5);
    EXPECT_EQ(remaining(), (Names{"archive", "newest.png", "old2.png", "old3.png", "old4.png", "old5.png"}));
}

TEST_F(Pruning, TheEmptyPathIsNeverPruned) {
    testsupport::writeFile(data / "settings.json", "{}");
    testsupport::writeFile(data / "a.jpg", "x");
    ScanDirWatcher::pruneOldFiles("", 0);
    EXPECT_TRUE(fs::exists(data / "settings.json"));
    EXPECT_TRUE(fs::exists(data / "a.jpg"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Pruning, AMissingFolderIsReportedEvenWithANegativeKeepCount) {
    ScanDirWatcher::pruneOldFiles(scans / "gone", -1);
    EXPECT_EQ(log.lines(), Names{missingLine(scans / "gone")});
}

TEST_F(Pruning, LinksGoThemselvesAndTheirTargetsStay) {
    testsupport::TempDir outside;
    testsupport::writeFile(outside / "target.jpg", "x");
    fs::create_directory(outside / "dir");
    testsupport::writeFile(outside / "dir/inside.jpg", "x");
    fs::create_symlink(outside / "target.jpg", scans / "link.jpg");
    fs::create_symlink(outside / "dir", scans / "dirlink");
    fs::create_symlink(outside / "gone", scans / "dangling");
    {
        // A link to a scan being written stands for that scan, which the listing leaves out until it
        // is closed: it is kept as well.
        Writer writing(outside / "target.jpg");
        ScanDirWatcher::pruneOldFiles(scans.str(), 0);
        EXPECT_EQ(remaining(), Names{"link.jpg"});
        EXPECT_EQ(log.lines(), Names{deletionFailed});
    }
    ScanDirWatcher::pruneOldFiles(scans.str(), 0);
    EXPECT_EQ(remaining(), Names{});
    EXPECT_TRUE(fs::exists(outside / "target.jpg"));
    EXPECT_TRUE(fs::exists(outside / "dir/inside.jpg"));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(Pruning, AFolderWhoseNameEndsInABackslashIsPrunedInsideItselfOnly) {
    // A backslash is an ordinary character of a name here: the entries of the folder odd\ must
    // never be taken for its siblings, such as odd\a.jpg.
    const std::string odd = folder("odd\\");
    file("odd\\/a.jpg", 100);
    file("odd\\/b.jpg", 200);
    file("odd\\a.jpg", 300);
    ScanDirWatcher::pruneOldFiles(odd, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(odd), fs::directory_iterator()), 0);
    EXPECT_TRUE(fs::exists(scans / "odd\\a.jpg")) << "a sibling of the pruned folder";
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Pruning, OddNamesAreDeletedByTheirOwnBytes) {
    // Each odd name has a plain twin that must survive its deletion.
    const Names odd = {"a b.jpg", "q\"u'o`te.jpg", "line\nbreak.jpg", "\xFF\xFE.jpg", "back\\slash.jpg", "-dash"};
    const Names twins = {"a", "q", "line", "\xEF\xBF\xBD\xEF\xBF\xBD.jpg", "back", "dash"};
    for (const auto& name : odd) file(name, 100);
    for (const auto& name : twins) file(name, 900);
    ScanDirWatcher::pruneOldFiles(scans.str(), static_cast<int>(twins.size()));
    Names expected = twins;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(remaining(), expected);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Pruning, AHundredThousandEntries) {
    constexpr int count = 100000;
    // One entry in ten is a picture.
    const auto name = [](int i) { return "scan" + std::to_string(i) + (i % 10 ? ".txt" : ".jpg"); };
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((scans / name(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The oldest five by write time; every other entry keeps its fresh one.
    const int oldest[] = {70001, 3, 99998, 12345, 50000};
    for (int i : oldest) testsupport::setWriteTime(scans / name(i), 1000 + i);
    ScanDirWatcher watcher;
    watcher.setup(scans.str(), 2.0f, count - 5);
    for (int i : oldest) EXPECT_FALSE(fs::exists(scans / name(i))) << name(i);
    EXPECT_EQ(watcher.getFileList().size(), static_cast<std::size_t>(count / 10 - 1));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(scans.path()), fs::directory_iterator()), count - 5);
}
