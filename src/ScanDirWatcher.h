// Program unit: the scan-folder watcher. Polled once per frame; at most once per check interval it
// prunes the scan folder to the keep count, lists the folder's JPEG and PNG files oldest first, and
// raises newFileEvent when the newest path differs from the one it reported last. A file that a
// writer still holds open is left out of the list until the first check after it was closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ofMain.h"
#include "win32file.h"

class ScanDirWatcher {
public:
    ScanDirWatcher() = default;
    ScanDirWatcher(const ScanDirWatcher&) = delete;
    ScanDirWatcher& operator=(const ScanDirWatcher&) = delete;

    // Prunes and lists the folder once, without raising the event.
    void setup(const std::string& dirPath, float checkDurationSec, int keepCount);
    void update();
    const std::vector<std::string>& getFileList() const { return fileList; }

    // Deletes the folder's entries beyond the keep count, oldest last-write time first.
    static void pruneOldFiles(const std::string& dirPath, int keepCount);
    // 100-nanosecond ticks since 1601-01-01 UTC, or 0 when the time cannot be read. When the cause
    // was another writer holding the file open, `heldByWriter` (if given) is set to true; it is
    // left as it was otherwise.
    static std::uint64_t getFileCreationTime(const std::string& path, bool* heldByWriter = nullptr);
    static std::uint64_t getFileModificationTime(const std::string& path, bool* heldByWriter = nullptr);
    // The path in UTF-16 with its terminating NUL as the last unit; empty when it cannot be converted.
    // A byte that is no part of valid UTF-8 is carried as an unpaired surrogate (see win32file.h),
    // so the text names this path's entry and no other.
    static std::basic_string<WCHAR> toWideString(const std::string& str);

    ofEvent<std::string> newFileEvent;

private:
    void checkForNewFile();
    void scanFiles();

    std::string dirPath;
    float checkDurationSec = 0.0f;
    float lastCheckTime = 0.0f;
    std::string lastNewestFile;
    std::vector<std::string> fileList;
    int keepCount = 0;
};
