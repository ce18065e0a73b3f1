// Tests of the picture listing: which entries are listed, their order, and the folder's resolution.
#include <sys/stat.h>

#include "watcher_fixture.h"

namespace fs = std::filesystem;

namespace {

class Listing : public WatcherTest {
protected:
    // Lists `path` once, without pruning; the entries' names, oldest first.
    std::vector<std::string> list(const std::string& path) {
        watcher.setup(path, 2.0f, -1);
        return names(watcher.getFileList());
    }
    std::vector<std::string> list() { return list(scans.str()); }

    ScanDirWatcher watcher;
};

std::int64_t birthNanoseconds(const std::string& path) {
    struct statx s {};
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &s), 0);
    return s.stx_btime.tv_sec * 1000000000ll + s.stx_btime.tv_nsec;
}

// Writes `path` anew until its birth time is later than that of `earlier`. The file system's clock
// is coarse (a few milliseconds), so files made one after the other often share a birth time.
void writeBornAfter(const std::string& path, const std::string& earlier) {
    const std::int64_t after = birthNanoseconds(earlier);
    for (int tries = 0; tries < 1000000; ++tries) {
        testsupport::writeFile(path, "x");
        if (birthNanoseconds(path) > after) return;
        fs::remove(path);
    }
    FAIL() << "the file system's clock did not move";
}

}  // namespace

TEST_F(Listing, KeepsJpgPngAndJpegInAnyCaseOnly) {
    struct Entry {
        const char* name;
        bool folder;
        bool listed;
    };
    const Entry entries[] = {
        {"a.JPG", false, true},       {"b.Jpeg", false, true},     {"c.png", false, true},
        {"d.gif", false, false},      {"e.jpg.tmp", false, false}, {"f", false, false},
        {".jpg", false, false},       {".h.jpg", false, true},     {"i.jpg.", false, false},
        {"j.pNg", false, true},       {"k.jpe", false, false},     {"l jpg", false, false},
        {"old.jpg", true, true},      {"sub", true, false},
    };
    std::vector<std::string> expected;
    for (const Entry& e : entries) {
        if (e.folder) {
            folder(e.name);
        } else {
            file(e.name, future);
        }
        if (e.listed) expected.push_back(e.name);
    }
    std::vector<std::string> listed = list();
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

TEST_F(Listing, OrdersByTheLaterOfBirthAndLastWrite) {
    // "late" is written far ahead, so its write time places it. "first" and "second" were written
    // in the past, the other way round from their births, so their birth times place them.
    file("late.jpg", future);
    testsupport::writeFile(scans / "first.jpg", "x");
    writeBornAfter(scans / "second.jpg", scans / "first.jpg");
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    testsupport::setWriteTime(scans / "second.jpg", now - 7200);
    testsupport::setWriteTime(scans / "first.jpg", now - 3600);
    EXPECT_EQ(list(), (std::vector<std::string>{"first.jpg", "second.jpg", "late.jpg"}));
}

TEST_F(Listing, AFileBeingWrittenIsLeftOutWhatCannotBeOpenedOtherwiseStandsFirst) {
    file("a.jpg", future + 1);
    file("b.png", future + 2);
    file("writing.jpg", future + 3);
    folder("old.jpg");
    {
        Writer writer(scans / "writing.jpg");
        EXPECT_EQ(list(), (std::vector<std::string>{"old.jpg", "a.jpg", "b.png"}));
    }
    ofkit::headless::setTime(3);
    watcher.update();
    EXPECT_EQ(names(watcher.getFileList()), (std::vector<std::string>{"old.jpg", "a.jpg", "b.png", "writing.jpg"}))
        << "listed by its real times once closed";
}

TEST_F(Listing, APictureWrittenAgainMovesToTheEnd) {
    file("a.jpg", future + 1);
    file("b.jpg", future + 2);
    EXPECT_EQ(list(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    testsupport::setWriteTime(scans / "a.jpg", future + 3);
    ofkit::headless::setTime(3);
    watcher.update();
    EXPECT_EQ(names(watcher.getFileList()), (std::vector<std::string>{"b.jpg", "a.jpg"}));
}

TEST_F(Listing, TheStoredListIsReplacedOnlyWhenItDiffers) {
    file("a.jpg", future + 1);
    file("b.jpg", future + 1);
    file("c.jpg", future + 2);
    const std::vector<std::string> first = list();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[2], "c.jpg");
    const std::string* storage = watcher.getFileList().data();

    ofkit::headless::setTime(3);
    watcher.update();
    EXPECT_EQ(names(watcher.getFileList()), first) << "an unchanged folder lists the same";
    EXPECT_EQ(watcher.getFileList().data(), storage) << "and keeps the stored list";

    testsupport::setWriteTime(scans / "c.jpg", future);
    ofkit::headless::setTime(6);
    watcher.update();
    EXPECT_EQ(names(watcher.getFileList()).front(), "c.jpg");
}

TEST_F(Listing, EntryPathsJoinTheFolderPathWithOneSeparator) {
    file("scan1.jpg", future);
    watcher.setup(scans.str(), 2.0f, -1);
    EXPECT_EQ(watcher.getFileList(), std::vector<std::string>{scans.str() + "/scan1.jpg"});
    ScanDirWatcher slash;
    slash.setup(scans.str() + "/", 2.0f, -1);
    EXPECT_EQ(slash.getFileList(), std::vector<std::string>{scans.str() + "/scan1.jpg"});
}

TEST_F(Listing, ARelativePathIsListedInTheDataFolderNeverInTheWorkingDirectory) {
    testsupport::TempDir work;
    const fs::path previous = fs::current_path();
    fs::current_path(work.path());
    fs::create_directory(data / "scans");
    fs::create_directory(work / "scans");
    testsupport::writeFile(data / "scans/in_data.jpg", "x");
    testsupport::writeFile(work / "scans/in_work.jpg", "x");
    watcher.setup("scans", 2.0f, 0);
    fs::current_path(previous);
    EXPECT_EQ(watcher.getFileList(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(data / "scans/in_data.jpg")) << "pruned in the data folder";
    EXPECT_TRUE(fs::exists(work / "scans/in_work.jpg"));

    testsupport::writeFile(data / "scans/in_data.jpg", "x");
    ScanDirWatcher listing;
    listing.setup("scans", 2.0f, -1);
    EXPECT_EQ(listing.getFileList(), std::vector<std::string>{data / "scans/in_data.jpg"});
}

TEST_F(Listing, WithADataFolderThatStayedRelativeListingDeletionAndLoadNameTheSameFiles) {
    testsupport::TempDir work;
    testsupport::setRelativeDataRoot(work.path());
    const fs::path previous = fs::current_path();
    fs::current_path(work.path());

    fs::create_directories(work / "data/scans");
    const std::string picture = testsupport::makePng(2, 2, testsupport::solid(2, 2, {10, 20, 30, 255}));
    testsupport::writeFile(work / "data/scans/old.png", picture);
    testsupport::setWriteTime(work / "data/scans/old.png", future + 1);
    testsupport::writeFile(work / "data/scans/new.png", picture);
    testsupport::setWriteTime(work / "data/scans/new.png", future + 2);
    watcher.setup("scans", 2.0f, 1);
    ofImage image;
    const bool loaded = watcher.getFileList().size() == 1 && image.load(watcher.getFileList()[0]);
    fs::current_path(previous);

    EXPECT_EQ(watcher.getFileList(), std::vector<std::string>{"data/scans/new.png"});
    EXPECT_FALSE(fs::exists(work / "data/scans/old.png")) << "pruned where it was listed";
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Listing, TheEmptyPathListsTheDataFolderAndNeverPrunesIt) {
    testsupport::writeFile(data / "a.jpg", "x");
    testsupport::writeFile(data / "settings.json", "{}");
    watcher.setup("", 2.0f, 0);
    EXPECT_EQ(watcher.getFileList(), std::vector<std::string>{data / "a.jpg"});
    EXPECT_TRUE(fs::exists(data / "settings.json"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Listing, AMissingFolderIsReportedAtEveryScanAndListedOnceItReturns) {
    const std::string gone = scans / "gone";
    EXPECT_TRUE(list(gone).empty());
    EXPECT_EQ(errorLines(missingLine(gone)), 2u) << "the pruning and the listing each list it";
    ofkit::headless::setTime(3);
    watcher.update();
    EXPECT_EQ(errorLines(missingLine(gone)), 4u);

    fs::create_directory(gone);
    testsupport::writeFile(gone + "/back.jpg", "x");
    ofkit::headless::setTime(6);
    watcher.update();
    EXPECT_EQ(watcher.getFileList(), std::vector<std::string>{gone + "/back.jpg"});
    EXPECT_EQ(errorLines(missingLine(gone)), 4u);
}

TEST_F(Listing, APathNamingAFileListsNothingAndDeletesNothing) {
    const std::string path = file("not_a_folder.jpg", future);
    watcher.setup(path, 2.0f, 0);
    EXPECT_TRUE(watcher.getFileList().empty());
    EXPECT_EQ(errorLines(missingLine(path)), 2u);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(Listing, AFolderThatCannotBeReadGivesAnEmptyListAndNoCrash) {
    // Root reads every folder, so the watcher runs as an unprivileged user, who owns the folder
    // and takes its own read right away after the first listing.
    file("a.jpg", future);
    file("b.txt", future);
    ::chown(scans.str().c_str(), 65534, 65534);
    const int status = testsupport::runAsUnprivileged([&] {
        ScanDirWatcher watcher;
        watcher.setup(scans.str(), 2.0f, -1);
        if (watcher.getFileList().size() != 1) return 2;
        if (::chmod(scans.str().c_str(), 0300) != 0) return 3;
        ofkit::headless::setTime(3);
        watcher.update();
        if (!watcher.getFileList().empty()) return 4;
        ScanDirWatcher::pruneOldFiles(scans.str(), 0);
        return 0;
    });
    EXPECT_EQ(status, 0);
    ::chmod(scans.str().c_str(), 0755);
    EXPECT_EQ(remaining(), (std::vector<std::string>{"a.jpg", "b.txt"}));
}

TEST_F(Listing, NamesOfAnyBytesAreListedAsTheyAre) {
    const std::vector<std::string> odd = {"a b.jpg", "q\"u'o`te.jpg", "line\nbreak.jpg", "tab\there.png",
                                          "caf\xC3\xA9.jpg", "\xFF\xFE.jpg", "back\\slash.jpg"};
    for (std::size_t i = 0; i < odd.size(); ++i) file(odd[i], future + static_cast<std::int64_t>(i));
    std::vector<std::string> listed = list();
    std::vector<std::string> expected = odd;
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

TEST_F(Listing, LinksAreListedByTheirTargetsTimes) {
    testsupport::TempDir outside;
    testsupport::writeFile(outside / "target.jpg", "x");
    testsupport::setWriteTime(outside / "target.jpg", future + 5);
    fs::create_directory(outside / "dir");
    file("a.jpg", future + 1);
    fs::create_symlink(outside / "target.jpg", scans / "link.jpg");
    fs::create_symlink(outside / "dir", scans / "dirlink.jpg");
    fs::create_symlink(outside / "gone", scans / "dangling.png");
    const std::vector<std::string> listed = list();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 2, listed.end()),
              (std::vector<std::string>{"a.jpg", "link.jpg"}));
}

TEST_F(Listing, NamesThatAreNotUtf8GoByTheirOwnTimesBesideTheirTwins) {
    // Oldest first. Each name that is not UTF-8 stands beside valid twins that a lossy widening
    // could take it for (the same letters, or U+FFFD where its bad bytes are); a time read from the
    // wrong entry, or none, would put it out of place.
    const std::vector<std::string> byTime = {
        "caf\xC3\xA9.png",               // e-acute
        "caf\xE9.png",                   // Latin-1 e-acute
        "caf\xEF\xBF\xBD.png",           // U+FFFD
        "trunc\xE2\x82.png",             // a three-byte sequence cut short
        "trunc.png",
        "over\xC0\xAF.png",              // overlong '/'
        "over\xE0\x80\xAF.png",          // overlong '/', three bytes
        "over.png",
        "sur\xED\xA0\x80.png",           // an encoded surrogate
        "skull\xF0\x9F\x92\x80.png",     // U+1F480, whose low surrogate is U+DC80
        "skull\x80.png",                 // a stray 0x80
        "skull\xF0\x9F\x92.png",         // U+1F480 cut short
        "\xFF\xFE.png",
        "\xEF\xBF\xBD\xEF\xBF\xBD.png",  // U+FFFD twice
    };
    // Listed in time order.
    for (std::size_t i = 0; i < byTime.size(); ++i) file(byTime[i], future + 10 * static_cast<std::int64_t>(i));
    EXPECT_EQ(list(), byTime);

    // Pruned in time order, each by its own bytes: first the two oldest (a valid name and its Latin-1
    // twin), then all but the four newest (names that are not UTF-8 among them).
    ScanDirWatcher::pruneOldFiles(scans.str(), static_cast<int>(byTime.size() - 2));
    EXPECT_EQ(list(), std::vector<std::string>(byTime.begin() + 2, byTime.end()));
    ScanDirWatcher::pruneOldFiles(scans.str(), 4);
    EXPECT_EQ(list(), std::vector<std::string>(byTime.end() - 4, byTime.end()));
    EXPECT_TRUE(log.lines().empty());
}
