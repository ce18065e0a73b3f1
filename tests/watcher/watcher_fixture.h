// Test fixture for the scan-folder watcher: a data folder, a scan folder, captured log lines, the
// headless clock at 0, and helpers to make entries with chosen write times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScanDirWatcher.h"
#include "ofkit/headless.h"
#include "test_support.h"

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ofkit::headless::reset();
        ofSetDataPathRoot(data.path());
    }

    // Write times this far ahead of now are later than any birth time the test makes, so an entry's
    // listing time is its write time.
    const std::int64_t future = static_cast<std::int64_t>(std::time(nullptr)) + 100000;

    testsupport::TempDir data;   // the kit's data folder
    testsupport::TempDir scans;  // the scan folder, by absolute path
    testsupport::LogCapture log;

    // Makes a file in the scan folder written at `seconds` since 1970; returns its path.
    std::string file(const std::string& name, std::int64_t seconds, const std::string& bytes = "x") {
        const std::string path = scans / name;
        testsupport::writeFile(path, bytes);
        testsupport::setWriteTime(path, seconds);
        return path;
    }

    std::string folder(const std::string& name) {
        std::filesystem::create_directory(scans / name);
        return scans / name;
    }

    // The names of `paths`, which must all lie in the scan folder.
    std::vector<std::string> names(const std::vector<std::string>& paths) const {
        std::vector<std::string> out;
        const std::string prefix = scans.str() + "/";
        for (const auto& p : paths) {
            EXPECT_EQ(p.compare(0, prefix.size(), prefix), 0) << p;
            out.push_back(p.substr(std::min(prefix.size(), p.size())));
        }
        return out;
    }

    // What the scan folder holds now, by name, sorted.
    std::vector<std::string> remaining() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(scans.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::size_t errorLines(const std::string& line) const {
        return static_cast<std::size_t>(std::count(log.lines().begin(), log.lines().end(), line));
    }

    std::string missingLine(const std::string& path) const {
        return "[ error ] ofDirectory: listDir:() source directory does not exist: \"" + path + "\"";
    }
};

inline const std::string deletionFailed = "[ error ] File deletion failed: ";

// A file descriptor held open for writing, the way a scanner holds the picture it writes.
struct Writer {
    explicit Writer(const std::string& path) : fd(::open(path.c_str(), O_WRONLY)) { EXPECT_GE(fd, 0) << path; }
    ~Writer() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd;
};
