// Program unit: the scan-folder watcher (polling, pruning, picture listing, file time stamps).
// A relative folder path is resolved once per call against the data folder, and that one text
// serves for the listing, the time stamps and the deletions alike.
#include "ScanDirWatcher.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <utility>

namespace {

using TimedPath = std::pair<std::uint64_t, std::string>;

// The pruning's order: by last-write time, ties by the path's bytes as unsigned values (std::string
// compares that way), so the order does not depend on the listing's.
struct PruneEntry {
    std::uint64_t time;
    std::string path;
    bool heldByWriter;
    bool operator<(const PruneEntry& other) const {
        return time != other.time ? time < other.time : path < other.path;
    }
};

struct byTimeAscending {
    bool operator()(const TimedPath& a, const TimedPath& b) const { return a.first < b.first; }
};

// A folder that exists but cannot be enumerated (access denied, removed while being read) counts as
// one that cannot be listed: no entries at all, not the part read before the failure.
std::size_t listEntries(ofDirectory& dir) {
    try {
        return dir.listDir();
    } catch (const std::filesystem::filesystem_error&) {
        return 0;
    }
}

// Opens the file for reading with readers alone admitted, reads the asked time slots (creation,
// last write) and closes it again, whatever the read gave. False when a time cannot be read; when
// the open was refused because a writer holds the file, `heldByWriter` (if given) is set as well.
bool readFileTimes(const std::string& path, FILETIME* creation, FILETIME* lastWrite, bool* heldByWriter) {
    const HANDLE file = CreateFileW(ScanDirWatcher::toWideString(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (heldByWriter && GetLastError() == ERROR_SHARING_VIOLATION) *heldByWriter = true;
        return false;
    }
    const BOOL read = GetFileTime(file, creation, nullptr, lastWrite);
    CloseHandle(file);
    return read != 0;
}

std::uint64_t toTicks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

void ScanDirWatcher::setup(const std::string& dirPath, float checkDurationSec, int keepCount) {
    this->dirPath = dirPath;
    this->checkDurationSec = checkDurationSec;
    this->keepCount = keepCount;
    pruneOldFiles(this->dirPath, this->keepCount);
    scanFiles();
}

void ScanDirWatcher::update() {
    const float now = ofGetElapsedTimef();
    if (!(now - lastCheckTime > checkDurationSec)) return;
    lastCheckTime = now;
    pruneOldFiles(dirPath, keepCount);
    checkForNewFile();
}

void ScanDirWatcher::checkForNewFile() {
    scanFiles();
    if (fileList.empty()) return;
    if (fileList.back() == lastNewestFile) return;
    std::string absolutePath = fileList.back();
    lastNewestFile = absolutePath;
    ofNotifyEvent(newFileEvent, absolutePath);
}

void ScanDirWatcher::scanFiles() {
    ofDirectory dir(ofToDataPath(dirPath));
    dir.allowExt("jpg");
    dir.allowExt("png");
    dir.allowExt("jpeg");
    const std::size_t count = listEntries(dir);

    std::vector<TimedPath> filesWithTimes;
    filesWithTimes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string absolutePath = dir.getPath(i);
        // A picture still being written is not shown half-written: it joins the list, by its real
        // times, at the first scan after its writer closed it. Any other unreadable time counts as 0.
        bool heldByWriter = false;
        const std::uint64_t modificationTime = getFileModificationTime(absolutePath, &heldByWriter);
        if (heldByWriter) continue;
        const std::uint64_t creationTime = std::max(modificationTime, getFileCreationTime(absolutePath, &heldByWriter));
        if (heldByWriter) continue;
        filesWithTimes.emplace_back(creationTime, std::move(absolutePath));
    }
    std::sort(filesWithTimes.begin(), filesWithTimes.end(), byTimeAscending());

    const bool unchanged = std::equal(fileList.begin(), fileList.end(), filesWithTimes.begin(), filesWithTimes.end(),
                                      [](const std::string& path, const TimedPath& entry) { return path == entry.second; });
    if (unchanged) return;
    std::vector<std::string> newFileList;
    newFileList.reserve(filesWithTimes.size());
    for (TimedPath& entry : filesWithTimes) newFileList.push_back(std::move(entry.second));
    fileList = std::move(newFileList);
}

void ScanDirWatcher::pruneOldFiles(const std::string& dirPath, int keepCount) {
    // The empty path stands for the data folder itself, which is never pruned.
    if (dirPath.empty()) return;
    ofDirectory dir(ofToDataPath(dirPath));
    const std::size_t count = listEntries(dir);
    if (keepCount < 0 || count <= static_cast<std::size_t>(keepCount)) return;
    const std::size_t surplus = count - static_cast<std::size_t>(keepCount);

    std::vector<PruneEntry> filesWithTimes;
    filesWithTimes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string absolutePath = dir.getPath(i);
        bool heldByWriter = false;
        const std::uint64_t fileTime = getFileModificationTime(absolutePath, &heldByWriter);
        filesWithTimes.push_back({fileTime, std::move(absolutePath), heldByWriter});
    }
    std::sort(filesWithTimes.begin(), filesWithTimes.end());

    for (std::size_t i = 0; i < surplus; ++i) {
        const PruneEntry& entry = filesWithTimes[i];
        // A writer that held the file at the time read may have closed it since, and the deletion
        // would then succeed: a scan just finished would go in place of the oldest. It fails as if
        // the writer still held it, and the next call places it by its real time.
        if (entry.heldByWriter || removeFile(entry.path.c_str()) != 0) ofLogError("File deletion failed");
    }
}

std::uint64_t ScanDirWatcher::getFileCreationTime(const std::string& path, bool* heldByWriter) {
    FILETIME ftCreationTime{};
    return readFileTimes(path, &ftCreationTime, nullptr, heldByWriter) ? toTicks(ftCreationTime) : 0;
}

std::uint64_t ScanDirWatcher::getFileModificationTime(const std::string& path, bool* heldByWriter) {
    FILETIME ftModificationTime{};
    return readFileTimes(path, nullptr, &ftModificationTime, heldByWriter) ? toTicks(ftModificationTime) : 0;
}

std::basic_string<WCHAR> ScanDirWatcher::toWideString(const std::string& str) {
    if (str.size() >= static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(str.size()) + 1;
    const int units = MultiByteToWideChar(CP_ACP, 0, str.c_str(), length, nullptr, 0);
    std::basic_string<WCHAR> wide(static_cast<std::size_t>(std::max(units, 0)), WCHAR(0));
    if (units > 0) MultiByteToWideChar(CP_ACP, 0, str.c_str(), length, &wide[0], units);
    return wide;
}
