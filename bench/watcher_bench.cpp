// Benchmark: the scan-folder watcher's costs. One time-stamp read (open with the writer test, read,
// close) against a bare open/statx/close of the same file; a whole check (pruning listing plus the
// picture listing with two time-stamp reads per picture) on folders of 100, 10,000 and 100,000
// pictures; a pruning that has to read every entry's time; and an update with no check due, with
// the heap allocations it makes counted. Medians of interleaved rounds, on the headless clock.
// Usage: watcher_bench [rounds]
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
                for (int i = 0; i < reads; ++i) {
                    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                    struct statx s;
                    ::statx(fd, "", AT_EMPTY_PATH, STATX_MTIME, &s);
                    ::close(fd);
                }
            }) / reads);
        }
        std::printf("time stamp read: %.2f us (bare open/statx/close %.2f us)\n", median(stamp) * 1e6,
                    median(bare) * 1e6);
    }

    for (int count : {100, 10000, 100000}) {
        Folder folder("watcher_bench_check");
        folder.fill(count);
        ScanDirWatcher watcher;
        watcher.setup(folder.path.string(), 1.0f, count);
        std::vector<double> check;
        double clock = 0;
        for (int r = 0; r < rounds; ++r) {
            clock += 2;
            ofkit::headless::setTime(clock);
            check.push_back(seconds([&] { watcher.update(); }));
        }
        std::printf("check, %6d pictures, nothing to prune: %9.2f ms (%.2f us per picture)\n", count,
                    median(check) * 1e3, median(check) * 1e6 / count);

        // Keep one fewer: every entry's time is read and the oldest goes; it is made again untimed.
        std::vector<double> prune;
        for (int r = 0; r < rounds; ++r) {
            prune.push_back(seconds([&] { ScanDirWatcher::pruneOldFiles(folder.path.string(), count - 1); }));
            for (int i = 0; i < count; ++i) {
                const std::string name = "scan" + std::to_string(i) + ".jpg";
                if (!fs::exists(folder.path / name)) folder.touch(name);
            }
        }
        std::printf("pruning, %6d entries, one to delete:  %9.2f ms (%.2f us per entry)\n", count,
                    median(prune) * 1e3, median(prune) * 1e6 / count);
    }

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
