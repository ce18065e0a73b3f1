// Tests of the kit's directory listing: the extension filter, entry paths, and folders that are
// missing or cannot be read.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "ofDirectory.h"
#include "ofUtils.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// Each test gets its own temporary folder and a capture of the kit's log lines, which the
// missing-folder test clears and reads per case.
class Directory : public ::testing::Test {
protected:
    testsupport::TempDir folder;
    testsupport::LogCapture log;

    // Sorted so the tests compare sets of names and never depend on the order listDir returns
    // entries in.
    Names listedNames(ofDirectory& dir) {
        Names out;
        for (std::size_t i = 0; i < dir.size(); ++i) out.push_back(dir.getName(i));
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST_F(Directory, KeepsTheAllowedExtensionsInAnyCase) {
    // Only the last extension counts, compared without case: "e.jpg.tmp" ends in tmp, "i.jpg." in
    // an empty one, and ".jpg" and "f" have none. ".h.jpg" keeps jpg, and the folder "sub.jpg"
    // passes like a file, giving 6.
    const Names all = {"a.JPG", "b.Jpeg", "c.png", "d.gif", "e.jpg.tmp", "f", ".jpg", ".h.jpg", "i.jpg.", "j.tar.png"};
    for (const auto& name : all) testsupport::writeFile(folder / name, "x");
    fs::create_directory(folder / "sub.jpg");
    fs::create_directory(folder / "sub");
    ofDirectory dir(folder.str());
    dir.allowExt("JPG");
    dir.allowExt("png");
    dir.allowExt("jpeg");
    EXPECT_EQ(dir.listDir(), 6u);
    EXPECT_EQ(listedNames(dir), (Names{".h.jpg", "a.JPG", "b.Jpeg", "c.png", "j.tar.png", "sub.jpg"}));
}

TEST_F(Directory, WithoutAFilterKeepsEveryEntryButSelfAndParent) {
    testsupport::writeFile(folder / ".hidden", "x");
    testsupport::writeFile(folder / "plain", "x");
    fs::create_directory(folder / "sub");
    ofDirectory dir(folder.str());
    // Hidden files and folders are listed too; only "." and ".." are left out.
    EXPECT_EQ(dir.listDir(), 3u);
    EXPECT_EQ(listedNames(dir), (Names{".hidden", "plain", "sub"}));
}

TEST_F(Directory, EntryPathsPutOneSeparatorAfterTheFolderAsGiven) {
    fs::create_directory(folder / "back\\");
    testsupport::writeFile(folder / "scan1.jpg", "x");
    testsupport::writeFile(folder / "back\\/scan1.jpg", "x");
    struct Case {
        std::string folder;
        std::string path;
    };
    // A separator is added only when the folder does not already end in one, so a given "//" stays
    // double in the path.
    const Case cases[] = {
        {folder.str(), folder / "scan1.jpg"},
        {folder.str() + "/", folder / "scan1.jpg"},
        {folder.str() + "//", folder.str() + "//scan1.jpg"},
        // A backslash is part of the folder's name, not a separator.
        {folder / "back\\", folder / "back\\/scan1.jpg"},
    };
    for (const Case& c : cases) {
        ofDirectory dir(c.folder);
        dir.allowExt("jpg");
        ASSERT_EQ(dir.listDir(), 1u) << c.folder;
        EXPECT_EQ(dir.getPath(0), c.path);
    }
}

TEST_F(Directory, ARelativeFolderIsListedInTheDataFolderAndKeepsItsTextInPaths) {
    // Relative folders are looked up under the data path root set here, while getPath keeps the
    // relative text rather than an absolute path.
    ofSetDataPathRoot(folder.path());
    fs::create_directory(folder / "scans");
    testsupport::writeFile(folder / "scans/a.jpg", "x");
    ofDirectory dir("scans");
    ASSERT_EQ(dir.listDir(), 1u);
    EXPECT_EQ(dir.getPath(0), "scans/a.jpg");
}

TEST_F(Directory, AMissingFolderOrAFileLogsTheKitsLineAndListsNothing) {
    testsupport::writeFile(folder / "file.jpg", "x");
    // A regular file is treated like a missing folder, with the same error line quoted with the
    // path as given.
    for (const std::string& path : {folder / "missing", folder / "file.jpg"}) {
        log.clear();
        ofDirectory dir(path);
        EXPECT_EQ(dir.listDir(), 0u);
        EXPECT_EQ(dir.size(), 0u);
        EXPECT_EQ(log.lines(),
                  Names{"[ error ] ofDirectory: listDir:() source directory does not exist: \"" + path + "\""});
    }
}

TEST_F(Directory, ListingAgainDropsTheEarlierListing) {
    testsupport::writeFile(folder / "a.jpg", "x");
    testsupport::writeFile(folder / "b.jpg", "x");
    ofDirectory dir(folder.str());
    EXPECT_EQ(dir.listDir(), 2u);
    fs::remove(folder / "a.jpg");
    EXPECT_EQ(dir.listDir(), 1u);
    EXPECT_EQ(listedNames(dir), Names{"b.jpg"});
    fs::remove_all(folder.path());
    // Even after the folder is removed, listDir empties the earlier listing instead of keeping the
    // stale entries.
    EXPECT_EQ(dir.listDir(), 0u);
    EXPECT_EQ(dir.size(), 0u);
}

TEST_F(Directory, NamesAreTheFileSystemsBytes) {
    // Bytes that are not valid UTF-8, a newline and a quote all come back unchanged.
    const Names odd = {"\xFF\xFE.jpg", "line\nbreak.jpg", "caf\xC3\xA9.jpg", "a b\".jpg"};
    for (const auto& name : odd) testsupport::writeFile(folder / name, "x");
    ofDirectory dir(folder.str());
    dir.listDir();
    Names expected = odd;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listedNames(dir), expected);
}

TEST_F(Directory, AFolderThatCannotBeReadThrows) {
    // Root reads every folder, so this runs as an unprivileged user.
    ::chmod(folder.str().c_str(), 0711);
    // The child reports 0 only when listDir throws filesystem_error; a normal return gives 1.
    const int status = testsupport::runAsUnprivileged([&] {
        ofDirectory dir(folder.str());
        try {
            dir.listDir();
        } catch (const fs::filesystem_error&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
}
