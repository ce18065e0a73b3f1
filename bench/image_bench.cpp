// Benchmark: the kit's image load of an A4 600 dpi scan (4960 x 7016), from file to drawable texture
// on a 1920 x 1080 screen, against the libraries' own full-size decode of the same file, timed side
// by side (interleaved rounds, best and median); the cost of an image copy; and the peak resident
// memory and time of a fresh process that loads one such scan, beside those of the crafted files
// whose headers claim far more than they hold (each must fail fast, at a few MB). The scan is made
// here: paper with sensor noise, lines of glyph-sized marks and a photo-like block, as a JPEG (4:2:0
// baseline, and 4:4:4 progressive, whose decode needs the coefficients of the whole page at any
// scale) and as PNGs of every kind a scanner writes (8-bit RGB, 16-bit RGB, palette, grey,
// interlaced). Each PNG is timed against libpng: its row API decoding the whole picture (samples by
// value; the judged floor), its simplified API, and, for scale, its rows decoded and dropped (the
// decode work alone); then again on a screen as large as the scan, where the load keeps it at 1:1,
// judged against libpng's row API decoding the whole picture to RGBA: the same work, so up to 1.1 is
// noise. Uses the headless backend: the upload is recorded, not sent to a GPU, so a real upload of
// the texture (about 3 MB reduced) comes on top.
// Usage: image_bench [rounds]
//        image_bench --make-scans DIR   writes the scans into DIR (for end-to-end memory runs)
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
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crafted_files.h"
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

void writeJpeg(const std::string& path, const std::vector<unsigned char>& rgb, bool progressive) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int subsampling = progressive ? TJSAMP_444 : TJSAMP_420;
    if (tjCompress2(handle, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, subsampling, 90,
                    progressive ? TJFLAG_PROGRESSIVE : 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
    tjFree(jpeg);
    tjDestroy(handle);
}

// One PNG kind a scanner may write, made from the 8-bit RGB scan.
struct PngKind {
    const char* file;
    const char* what;
    int depth;
    int colourType;
    bool interlaced;
};

const PngKind kPngKinds[] = {
    {"a4-600dpi.png", "png rgb8", 8, PNG_COLOR_TYPE_RGB, false},
    {"a4-600dpi-16bit.png", "png rgb16", 16, PNG_COLOR_TYPE_RGB, false},
    {"a4-600dpi-palette.png", "png palette", 8, PNG_COLOR_TYPE_PALETTE, false},
    {"a4-600dpi-grey.png", "png grey", 8, PNG_COLOR_TYPE_GRAY, false},
    {"a4-600dpi-interlaced.png", "png adam7", 8, PNG_COLOR_TYPE_RGB, true},
};

// 6 x 6 x 6 levels: the palette a scanner's colour reduction would give.
int paletteIndex(const unsigned char* p) {
    return (p[0] * 6 / 256) * 36 + (p[1] * 6 / 256) * 6 + p[2] * 6 / 256;
}

// libpng's writer, with no error handler of our own: a failed write aborts the benchmark.
void writePng(const std::string& path, const std::vector<unsigned char>& rgb, const PngKind& kind) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, kind.depth, kind.colourType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[216];
        for (int i = 0; i < 216; ++i)
            palette[i] = {static_cast<png_byte>(i / 36 * 51), static_cast<png_byte>(i / 6 % 6 * 51),
                          static_cast<png_byte>(i % 6 * 51)};
        png_set_PLTE(png, info, palette, 216);
    }
    png_write_info(png, info);
    const int passes = kind.interlaced ? png_set_interlace_handling(png) : 1;
    const int channels = kind.colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    std::vector<unsigned char> row(static_cast<std::size_t>(kWidth) * channels * (kind.depth / 8));
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < kHeight; ++y) {
            const unsigned char* src = &rgb[static_cast<std::size_t>(y) * kWidth * 3];
            for (int x = 0; x < kWidth; ++x, src += 3) {
                if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
                    row[x] = static_cast<unsigned char>(paletteIndex(src));
                } else if (kind.colourType == PNG_COLOR_TYPE_GRAY) {
                    row[x] = static_cast<unsigned char>((src[0] * 77 + src[1] * 150 + src[2] * 29) >> 8);
                } else if (kind.depth == 16) {
                    for (int c = 0; c < 3; ++c) {  // the scanner's low bits: noise below the 8-bit level
                        row[(x * 3 + c) * 2] = src[c];
                        row[(x * 3 + c) * 2 + 1] = static_cast<unsigned char>(src[c] ^ (x * 29 + y * 7));
                    }
                } else {
                    std::memcpy(&row[static_cast<std::size_t>(x) * 3], src, 3);
                }
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void makeScans(const fs::path& folder) {
    std::printf("making a %dx%d scan (2 JPEG and %zu PNG kinds)...\n", kWidth, kHeight, std::size(kPngKinds));
    const std::vector<unsigned char> scan = makeScan();
    writeJpeg((folder / "a4-600dpi.jpg").string(), scan, false);
    writeJpeg((folder / "a4-600dpi-progressive.jpg").string(), scan, true);
    for (const PngKind& kind : kPngKinds) writePng((folder / kind.file).string(), scan, kind);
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

void libpngSimplifiedDecode(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(image.message);
    image.format = PNG_FORMAT_RGB;
    std::unique_ptr<unsigned char[]> rgb(new unsigned char[PNG_IMAGE_SIZE(image)]);
    if (!png_image_finish_read(&image, nullptr, rgb.get(), 0, nullptr)) throw std::runtime_error(image.message);
}

// The row API with the kit's transforms (expansion, 16-bit samples by value, no gamma). `whole`: the
// whole picture into one buffer, the leanest full decode libpng offers; otherwise each row into the
// same buffer and dropped, the decode work alone, which no load can go below. `rgba`: libpng widens
// the rows to RGBA as well, what a texture at 1:1 takes. No error handler of our own: a broken file
// aborts the benchmark.
void libpngRowApi(const std::string& path, bool whole, bool rgba = false) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot read " + path);
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    if (rgba) {
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[rowBytes * (whole ? height : 1)]);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.get() + (whole ? rowBytes * y : 0);
    // With interlace handling each pass adds its pixels to rows already read: the rows-only decode
    // of an interlaced file is its work, not its picture.
    for (int pass = 0; pass < passes; ++pass) png_read_rows(png, rows.data(), nullptr, height);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
}

void libpngRowApiDecode(const std::string& path) {
    libpngRowApi(path, true);
}

void libpngRowApiRgbaDecode(const std::string& path) {
    libpngRowApi(path, true, true);
}

void libpngRowsOnly(const std::string& path) {
    libpngRowApi(path, false);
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

struct Floor {
    const char* name;
    void (*decode)(const std::string&);
};

// Interleaved so that a slow phase of the machine hits all sides alike. Judged against the first floor.
bool compare(const char* what, const std::string& path, void (*ours)(const std::string&),
             const std::vector<Floor>& floors, int rounds, double limit) {
    ours(path);  // warm: page cache, library set-up
    for (const Floor& f : floors) f.decode(path);
    std::vector<double> a;
    std::vector<std::vector<double>> b(floors.size());
    for (int i = 0; i < rounds; ++i) {
        a.push_back(milliseconds([&] { ours(path); }));
        for (std::size_t k = 0; k < floors.size(); ++k) b[k].push_back(milliseconds([&] { floors[k].decode(path); }));
    }
    // Judged on the best round of each side: on a shared machine the other processes only ever add
    // time, so the minimum is the steadiest estimate; the medians are shown beside it.
    const double ratio = best(a) / best(b[0]);
    const bool ok = ratio <= limit;
    std::printf("%-15s %.1f MB file: kit load until drawable %7.1f ms (median %7.1f)", what,
                static_cast<double>(fs::file_size(path)) / 1e6, best(a), median(a));
    for (std::size_t k = 0; k < floors.size(); ++k)
        std::printf(" | %s %7.1f ms (median %7.1f), ratio %.2f", floors[k].name, best(b[k]), median(b[k]),
                    best(a) / best(b[k]));
    std::printf(" | judged %.2f (at most %.1f; medians %.2f) %s\n", ratio, limit, median(a) / median(b[0]),
                ok ? "ok" : "MISSED");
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

// The child: one load (or one library decode) in a fresh process, then its peak resident memory and
// the time it took. "load" must work, "refuse" must fail.
int peakRssChild(const std::string& mode, const std::string& path) {
    ofkit::headless::setScreenSize(kScreenWidth, kScreenHeight);
    ofImage image;
    bool ok = true;
    const double ms = milliseconds([&] {
        if (mode == "load" || mode == "refuse") ok = image.load(path) == (mode == "load");
        else if (mode == "turbojpeg") turboJpegFullDecode(path);
        else libpngRowApiDecode(path);
    });
    if (!ok) return 2;
    std::printf("%ld %f\n", testsupport::procStatusKb("VmHWM"), ms);
    return 0;
}

struct Peak {
    double mb = -1;
    double ms = -1;
};

Peak peakOf(const std::string& mode, const std::string& path) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // A refused load writes the kit's error line, which says nothing here.
    const std::string command =
        "'" + self + "' --peak-rss " + mode + " '" + path + "'" + (mode == "refuse" ? " 2>/dev/null" : "");
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    long kb = -1;
    Peak peak;
    if (std::fscanf(pipe, "%ld %lf", &kb, &peak.ms) == 2) peak.mb = kb / 1024.0;
    ::pclose(pipe);
    return peak;
}

// Peak and time of the kit's load of each scan beside the library's own full decode, then of each
// crafted file, which must fail within a few MB.
bool printPeaks(const fs::path& folder) {
    std::printf("fresh process per load, %dx%d screen: peak RSS (VmHWM) and time of the load\n", kScreenWidth,
                kScreenHeight);
    std::printf("  %-64s %12s  %-22s %s\n", "file", "size", "kit load", "library's full decode (floor)");
    const auto row = [](const std::string& what, const std::string& path, const Peak& kit, const Peak& floor,
                        const char* library) {
        const std::uintmax_t bytes = fs::file_size(path);
        char size[32];
        if (bytes < 1000000) std::snprintf(size, sizeof size, "%ju B", bytes);
        else std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
        std::printf("  %-64s %12s  %7.1f MB %8.1f ms", what.c_str(), size, kit.mb, kit.ms);
        if (library) std::printf("  %7.1f MB %8.1f ms (%s)", floor.mb, floor.ms, library);
        std::printf("\n");
    };
    for (const char* file : {"a4-600dpi.jpg", "a4-600dpi-progressive.jpg"}) {
        const std::string path = (folder / file).string();
        row(file, path, peakOf("load", path), peakOf("turbojpeg", path), "TurboJPEG");
    }
    for (const PngKind& kind : kPngKinds) {
        const std::string path = (folder / kind.file).string();
        row(kind.file, path, peakOf("load", path), peakOf("libpng", path), "libpng row API");
    }
    bool ok = true;
    for (const testsupport::CraftedFile& file : testsupport::filesClaimingTooMuch()) {
        const std::string path = (folder / "crafted").string();
        std::ofstream(path, std::ios::binary).write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        const Peak kit = peakOf("refuse", path);
        // A few MB is the process itself; the faults took 0.5 to 2 GB.
        const bool fast = kit.mb >= 0 && kit.mb < 64;
        row("refused: " + file.name, path, kit, {}, nullptr);
        if (!fast) std::printf("  ^ MISSED: not refused within 64 MB\n");
        ok &= fast;
    }
    return ok;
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
    makeScans(folder);

    bool ok = true;
    ok &= compare("jpeg", jpeg, kitLoad, {{"TurboJPEG full-size decode", turboJpegFullDecode}}, rounds, 1.0);
    ok &= compare("jpeg prog", (folder / "a4-600dpi-progressive.jpg").string(), kitLoad,
                  {{"TurboJPEG full-size decode", turboJpegFullDecode}}, rounds, 1.0);
    for (const PngKind& kind : kPngKinds)
        ok &= compare(kind.what, (folder / kind.file).string(), kitLoad,
                      {{"libpng row API full decode", libpngRowApiDecode},
                       {"libpng simplified full decode", libpngSimplifiedDecode},
                       {"libpng rows decoded and dropped", libpngRowsOnly}},
                      rounds, 1.0);
    // A picture no larger than the screen goes to the texture at 1:1, only widened to RGBA.
    ofkit::headless::setScreenSize(kWidth, kHeight);
    for (const PngKind& kind : kPngKinds)
        ok &= compare((std::string(kind.what) + " 1:1").c_str(), (folder / kind.file).string(), kitLoad,
                      {{"libpng row API full decode to RGBA", libpngRowApiRgbaDecode},
                       {"libpng row API full decode", libpngRowApiDecode},
                       {"libpng rows decoded and dropped", libpngRowsOnly}},
                      rounds, 1.1);
    ofkit::headless::setScreenSize(kScreenWidth, kScreenHeight);
    ok &= copyCost(jpeg);
    ok &= printPeaks(folder);

    std::error_code ec;
    fs::remove_all(folder, ec);
    return ok ? 0 : 1;
}
