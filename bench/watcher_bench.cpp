// Benchmark: the scan-folder watcher's costs, each beside its floor measured in the same run, since
// the machine is shared and noisy: a ratio holds, an absolute time does not. The floor is the bare
// system calls: the folder read once, then per entry one open, statx, read-lease test (taken and
// given back) and close.
// - one time-stamp read (open with the writer test, read, close) against one entry of the floor;
// - a whole check (ScanDirWatcher::update with a check due, keep count = N: the pruning lists the
//   folder, the picture listing lists it again and reads two time stamps per picture, each with an
//   open of its own) on folders of 100, 10,000 and 100,000 pictures;
// - a pruning that has to read every entry's time and deletes one;
// - an update with no check due, with the heap allocations it makes counted.
// Medians of interleaved rounds, on the headless clock.
// Usage: watcher_bench [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ScanDirWatcher.h"
#include "ofkit/headless.h"

namespace fs = std::filesystem;

namespace {

std::atomic<long> allocations{0};

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Folder {
    explicit Folder(const std::string& name) : path(fs::temp_directory_path() / name) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    void fill(int count) {
        for (int i = 0; i < count; ++i) touch("scan" + std::to_string(i) + ".jpg");
    }
    void touch(const std::string& name) {
        const int fd = ::open((path / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    fs::path path;
};

// One entry of the floor: open, statx for the two times, the read-lease test, close.
void bareTimeRead(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct statx status;
    ::statx(fd, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &status);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
}

// The floor of a check: the folder read once, one bare time read per entry.
void bareCheck(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::string path = folder + "/";
    const std::size_t base = path.size();
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        path.resize(base);
        path += name;
        bareTimeRead(path.c_str());
    }
    ::closedir(dir);
}

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    ofkit::headless::reset();

    {
        Folder folder("watcher_bench_one");
        folder.touch("scan.jpg");
        const std::string file = (folder.path / "scan.jpg").string();
        constexpr int reads = 20000;
        std::vector<double> stamp, bare;
        for (int r = 0; r < rounds; ++r) {
            stamp.push_back(seconds([&] {
                for (int i = 0; i < reads; ++i) ScanDirWatcher::getFileModificationTime(file);
            }) / reads);
            bare.push_back(seconds([&] {
                for (int i = 0; i < reads; ++i) bareTimeRead(file.c_str());
            }) / reads);
        }
        std::printf("time stamp read: %.2f us; floor (open, statx, lease test, close) %.2f us; ratio %.2f\n",
                    median(stamp) * 1e6, median(bare) * 1e6, median(stamp) / median(bare));
    }

    std::printf("\n%8s | %-32s | %-22s | %s\n", "N", "project: check, nothing to prune", "floor", "ratio");
    std::vector<std::string> pruningLines;
    for (int count : {100, 10000, 100000}) {
        Folder folder("watcher_bench_check");
        folder.fill(count);
        const std::string path = folder.path.string();
        ScanDirWatcher watcher;
        watcher.setup(path, 1.0f, count);
        // Each round: a check, the floor, then a pruning that keeps one fewer, so that every entry's
        // time is read and the oldest goes (it is made again, untimed).
        // The ratio is the median of each round's own ratio, its two figures taken side by side, and
        // which of them goes first alternates.
        std::vector<double> check, floor, prune, ratio, pruneRatio;
        double clock = 0;
        for (int r = 0; r < rounds; ++r) {
            clock += 2;
            ofkit::headless::setTime(clock);
            if (r % 2) floor.push_back(seconds([&] { bareCheck(path); }));
            check.push_back(seconds([&] { watcher.update(); }));
            if (r % 2 == 0) floor.push_back(seconds([&] { bareCheck(path); }));
            prune.push_back(seconds([&] { ScanDirWatcher::pruneOldFiles(path, count - 1); }));
            ratio.push_back(check.back() / floor.back());
            pruneRatio.push_back(prune.back() / floor.back());
            for (int i = 0; i < count; ++i) {
                const std::string name = "scan" + std::to_string(i) + ".jpg";
                if (!fs::exists(folder.path / name)) folder.touch(name);
            }
        }
        std::printf("%8d | %9.2f ms (%5.2f us a picture) | %9.2f ms (%5.2f us) | %.2f\n", count,
                    median(check) * 1e3, median(check) * 1e6 / count, median(floor) * 1e3,
                    median(floor) * 1e6 / count, median(ratio));
        char line[160];
        std::snprintf(line, sizeof line, "pruning, %6d entries, one to delete: %9.2f ms (%.2f us an entry), %.2f x the floor\n",
                      count, median(prune) * 1e3, median(prune) * 1e6 / count, median(pruneRatio));
        pruningLines.push_back(line);
    }
    std::printf("\n");
    for (const std::string& line : pruningLines) std::printf("%s", line.c_str());

    {
        Folder folder("watcher_bench_idle");
        folder.fill(3);
        ScanDirWatcher watcher;
        watcher.setup(folder.path.string(), 2.0f, 5);
        ofkit::headless::setTime(1.0);
        constexpr int updates = 10000000;
        const long before = allocations.load();
        const double t = seconds([&] {
            for (int i = 0; i < updates; ++i) watcher.update();
        });
        std::printf("update with no check due: %.2f ns, %ld allocations in %d updates\n", t * 1e9 / updates,
                    allocations.load() - before, updates);
    }
    return 0;
}
