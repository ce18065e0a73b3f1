// Benchmark: the kit's image load of an A4 600 dpi scan (4960 x 7016), from file to drawable texture
// on a 1920 x 1080 screen, against the libraries' own full-size decode of the same file, timed side
// by side (interleaved rounds, best and median); the cost of an image copy; and the peak resident memory of
// a fresh process that loads one such scan. The scan is made here: paper with sensor noise, lines of
// glyph-sized marks and a photo-like block. Uses the headless backend: the upload is recorded, not
// sent to a GPU, so a real upload of the reduced texture (about 3 MB) comes on top.
// Usage: image_bench [rounds]
//        image_bench --make-scans DIR   writes the two scans into DIR (for end-to-end memory runs)
// (the --peak-rss mode is the child the benchmark starts itself)
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ofImage.h"
#include "ofkit/headless.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 4960;   // A4 at 600 dpi
constexpr int kHeight = 7016;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

struct Lcg {
    std::uint32_t state = 12345;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int noise(int amplitude) { return static_cast<int>(next() % (2 * amplitude + 1)) - amplitude; }
};

unsigned char clampByte(int v) {
    return static_cast<unsigned char>(std::clamp(v, 0, 255));
}

std::vector<unsigned char> makeScan() {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    Lcg rng;
    for (int y = 0; y < kHeight; ++y) {
        const bool photoRows = y >= 600 && y < 2600;
        const bool textLine = (y % 90) >= 20 && (y % 90) < 70;
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            int r, g, b;
            if (photoRows && x >= 500 && x < 4460) {
                r = 60 + (x - 500) * 150 / 3960 + rng.noise(20);
                g = 90 + (y - 600) * 120 / 2000 + rng.noise(20);
                b = 180 - (x - 500) * 100 / 3960 + rng.noise(20);
            } else {
                const int paper = 236 + rng.noise(6);
                // Glyphs: 30 px marks in 40 px cells, some cells left blank as spaces.
                const bool ink = !photoRows && textLine && x >= 400 && x < 4560 && (x % 40) < 30 &&
                                 ((x / 40 * 7 + y / 90 * 3) % 11) != 0;
                r = g = b = ink ? 35 + rng.noise(10) : paper;
            }
            p[0] = clampByte(r);
            p[1] = clampByte(g);
            p[2] = clampByte(b);
        }
    }
    return rgb;
}

void writeJpeg(const std::string& path, const std::vector<unsigned char>& rgb) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
    tjFree(jpeg);
    tjDestroy(handle);
}

void writePng(const std::string& path, const std::vector<unsigned char>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr))
        throw std::runtime_error(image.message);
}

void makeScans(const fs::path& folder) {
    std::printf("making a %dx%d scan (JPEG and PNG)...\n", kWidth, kHeight);
    const std::vector<unsigned char> scan = makeScan();
    writeJpeg((folder / "a4-600dpi.jpg").string(), scan);
    writePng((folder / "a4-600dpi.png").string(), scan);
}

std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The libraries' own full-size decodes, the way a program would call them on their own.
void turboJpegFullDecode(const std::string& path) {
    const std::vector<unsigned char> jpeg = readAll(path);
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colorspace) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    std::unique_ptr<unsigned char[]> rgb(new unsigned char[static_cast<std::size_t>(w) * h * 3]);
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.get(), w, 0, h, TJPF_RGB, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    tjDestroy(handle);
}

void libpngFullDecode(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(image.message);
    image.format = PNG_FORMAT_RGB;
    std::unique_ptr<unsigned char[]> rgb(new unsigned char[PNG_IMAGE_SIZE(image)]);
    if (!png_image_finish_read(&image, nullptr, rgb.get(), 0, nullptr)) throw std::runtime_error(image.message);
}

void kitLoad(const std::string& path) {
    ofImage image;
    if (!image.load(path)) throw std::runtime_error("load failed: " + path);
}

template <typename F>
double milliseconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Interleaved so that a slow phase of the machine hits both sides alike.
bool compare(const char* what, const std::string& path, void (*ours)(const std::string&),
             void (*theirs)(const std::string&), const char* theirsName, int rounds, double limit) {
    ours(path);  // warm: page cache, library set-up
    theirs(path);
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(milliseconds([&] { ours(path); }));
        b.push_back(milliseconds([&] { theirs(path); }));
    }
    // Judged on the best round of each side: on a shared machine the other processes only ever add
    // time, so the minimum is the steadiest estimate; the medians are shown beside it.
    const double ratio = best(a) / best(b);
    const bool ok = ratio <= limit;
    std::printf("%-4s %dx%d, %.1f MB file: kit load until drawable %7.1f ms (median %7.1f) | %s %7.1f ms (median "
                "%7.1f) | ratio %.2f (at most %.1f; medians %.2f) %s\n",
                what, kWidth, kHeight, static_cast<double>(fs::file_size(path)) / 1e6, best(a), median(a), theirsName,
                best(b), median(b), ratio, limit, median(a) / median(b), ok ? "ok" : "MISSED");
    return ok;
}

bool copyCost(const std::string& path) {
    ofImage loaded, other, target;
    if (!loaded.load(path) || !other.load(path)) throw std::runtime_error("load failed");
    constexpr int kCopies = 1000000;
    const double total = milliseconds([&] {
        for (int i = 0; i < kCopies; ++i) target = (i & 1) ? loaded : other;
    });
    double worst = 0;  // single copies into an empty image, as a transition's end does
    for (int i = 0; i < 1000; ++i) {
        ofImage fresh;
        worst = std::max(worst, milliseconds([&] { fresh = loaded; }));
    }
    const bool ok = worst < 1.0;
    std::printf("copy of a %dx%d image: %.1f ns per copy on average, slowest single copy %.4f ms (under 1 ms) %s\n",
                kWidth, kHeight, total * 1e6 / kCopies, worst, ok ? "ok" : "MISSED");
    return ok;
}

long vmHwmKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// The child: one load (or one library decode) in a fresh process, then its peak resident memory.
int peakRssChild(const std::string& mode, const std::string& path) {
    ofkit::headless::setScreenSize(kScreenWidth, kScreenHeight);
    ofImage image;
    if (mode == "load") {
        if (!image.load(path)) return 2;
    } else if (mode == "turbojpeg") {
        turboJpegFullDecode(path);
    } else {
        libpngFullDecode(path);
    }
    std::printf("%ld\n", vmHwmKb());
    return 0;
}

long peakRssOf(const std::string& mode, const std::string& path) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' --peak-rss " + mode + " '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    long kb = -1;
    if (std::fscanf(pipe, "%ld", &kb) != 1) kb = -1;
    ::pclose(pipe);
    return kb;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak-rss") == 0) return peakRssChild(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--make-scans") == 0) {
        makeScans(argv[2]);
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    ofkit::headless::reset();
    ofkit::headless::setScreenSize(kScreenWidth, kScreenHeight);

    std::string pattern = (fs::temp_directory_path() / "scanbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path folder = pattern;
    const std::string jpeg = (folder / "a4-600dpi.jpg").string();
    const std::string png = (folder / "a4-600dpi.png").string();
    makeScans(folder);

    bool ok = true;
    ok &= compare("jpeg", jpeg, kitLoad, turboJpegFullDecode, "TurboJPEG full-size decode", rounds, 1.0);
    ok &= compare("png", png, kitLoad, libpngFullDecode, "libpng full-size decode", rounds, 1.1);
    ok &= copyCost(jpeg);
    std::printf("peak RSS of a fresh process (VmHWM): kit load of the JPEG %.1f MB (TurboJPEG full decode %.1f MB); "
                "kit load of the PNG %.1f MB (libpng full decode %.1f MB)\n",
                peakRssOf("load", jpeg) / 1024.0, peakRssOf("turbojpeg", jpeg) / 1024.0, peakRssOf("load", png) / 1024.0,
                peakRssOf("libpng", png) / 1024.0);

    std::error_code ec;
    fs::remove_all(folder, ec);
    return ok ? 0 : 1;
}
