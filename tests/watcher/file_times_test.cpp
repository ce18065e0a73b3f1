// Tests of the watcher's time stamps and path widening.
#include "watcher_fixture.h"

namespace {

// How many of this process's descriptors refer to `path`.
int descriptorsOn(const std::string& path) {
    // Each entry of /proc/self/fd is a link to what that descriptor has open. An entry that cannot
    // be read leaves ec set and an empty path, so it is not counted.
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) == path) ++count;
    }
    return count;
}

}  // namespace

using FileTimes = WatcherTest;

TEST_F(FileTimes, LastWriteIsTicksSince1601) {
    const std::string path = file("scan.jpg", 1704067200);  // 2024-01-01 00:00:00 UTC
    // Worked: (1704067200 + 11644473600) x 10^7 = 133485408000000000. The seconds since 1970 are
    // moved to 1601 and counted in 100 ns ticks.
    EXPECT_EQ(ScanDirWatcher::getFileModificationTime(path), 133485408000000000ull);
}

TEST_F(FileTimes, CreationIsEarlierThanALaterWrite) {
    const std::string path = file("scan.jpg", future);
    const std::uint64_t created = ScanDirWatcher::getFileCreationTime(path);
    const std::uint64_t written = ScanDirWatcher::getFileModificationTime(path);
    EXPECT_NE(created, 0u);
    // future lies ahead of the file's birth, so the later write must give the larger value.
    EXPECT_GT(written, created);
    EXPECT_EQ(written, (static_cast<std::uint64_t>(future) + 11644473600ull) * 10000000ull);
}

TEST_F(FileTimes, ZeroWhileAnyoneWritesTheFileAndRealOnceClosed) {
    const std::string path = file("scan.jpg", future);
    Writer writer(path);
    bool createdHeld = false, writtenHeld = false;
    EXPECT_EQ(ScanDirWatcher::getFileCreationTime(path, &createdHeld), 0u);
    EXPECT_EQ(ScanDirWatcher::getFileModificationTime(path, &writtenHeld), 0u);
    EXPECT_TRUE(createdHeld && writtenHeld) << "the writer is named as the cause";
    writer.close();
    bool held = false;
    EXPECT_NE(ScanDirWatcher::getFileCreationTime(path, &held), 0u);
    EXPECT_NE(ScanDirWatcher::getFileModificationTime(path, &held), 0u);
    EXPECT_FALSE(held);
}

TEST_F(FileTimes, ZeroForWhatCannotBeOpenedAsAFile) {
    folder("old.jpg");
    // A writer elsewhere first, so that a cause left over from it cannot pass for these entries'.
    const std::string held = file("held.jpg", future);
    Writer writer(held);
    EXPECT_EQ(ScanDirWatcher::getFileModificationTime(held), 0u);
    // A folder, a missing path and the empty path must each give 0 without naming a writer.
    for (const std::string& path : {scans / "old.jpg", scans / "missing.jpg", std::string()}) {
        bool heldByWriter = false;
        EXPECT_EQ(ScanDirWatcher::getFileCreationTime(path, &heldByWriter), 0u) << path;
        EXPECT_EQ(ScanDirWatcher::getFileModificationTime(path, &heldByWriter), 0u) << path;
        EXPECT_FALSE(heldByWriter) << path;
    }
}

TEST_F(FileTimes, LeavesNoDescriptorOpen) {
    const std::string path = file("scan.jpg", future);
    // Both reads open the file, and the count checks that they close what they opened.
    ScanDirWatcher::getFileCreationTime(path);
    ScanDirWatcher::getFileModificationTime(path);
    EXPECT_EQ(descriptorsOn(path), 0);
}

TEST(ToWideString, ConvertsTheTextAndItsNul) {
    using W = std::basic_string<WCHAR>;
    EXPECT_EQ(ScanDirWatcher::toWideString("abc"), W(u"abc\0", 4));
    EXPECT_EQ(ScanDirWatcher::toWideString(""), W(1, u'\0'));
    // The ANSI code page is UTF-8 here.
    EXPECT_EQ(ScanDirWatcher::toWideString("caf\xC3\xA9"), W(u"caf\u00E9\0", 5));
    // A byte that is not UTF-8, 0xE9 here, becomes the single unit 0xDC00 + 0xE9 = 0xDCE9 instead
    // of a replacement character, so the name keeps its bytes. The length of 5 includes the
    // closing nul.
    EXPECT_EQ(ScanDirWatcher::toWideString("caf\xE9"), (W{u'c', u'a', u'f', 0xDCE9, 0}));
}
