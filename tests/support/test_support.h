// Test support: temporary folders, log capture, small picture files made in the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ofLog.h"

namespace testsupport {

// A fresh folder under the system's temp folder, removed with everything in it at the end (write
// and search rights are given back first, so tests may take them away).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::string str() const { return root.string(); }
    // path() / name, as a string
    std::string operator/(const std::string& name) const { return (root / name).string(); }

private:
    std::filesystem::path root;
};

// Captures every finished log line while it lives, in the console form ("[notice ] ...").
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return captured; }
    void clear() { captured.clear(); }

private:
    std::vector<std::string> captured;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// Sets a file's (or folder's) last-access and last-write time to `seconds` since 1970 UTC, without
// following a symbolic link.
void setWriteTime(const std::string& path, std::int64_t seconds, long nanoseconds = 0);

// Sets the kit's data folder to the relative "data", as the kit leaves it when neither the
// executable's folder nor the working directory can be found: the root is set while the working
// directory is a folder just removed (made inside `scratch`). The working directory is put back.
void setRelativeDataRoot(const std::filesystem::path& scratch);

struct Rgba {
    std::uint8_t r, g, b, a;
};

// A w x h picture of one colour, or of a pattern given pixel by pixel (row-major, top row first).
std::vector<Rgba> solid(int w, int h, Rgba colour);

// PNG bytes, 8-bit RGBA (or RGB / grey when asked), made with libpng.
enum class PngFormat { Rgba, Rgb, Gray };
std::string makePng(int w, int h, const std::vector<Rgba>& pixels, PngFormat format = PngFormat::Rgba);

// Baseline JPEG bytes at the given quality, made with TurboJPEG (alpha is dropped).
std::string makeJpeg(int w, int h, const std::vector<Rgba>& pixels, int quality = 95, bool progressive = false,
                     bool gray = false);

// Runs `body` in a child process that has dropped root to the user `nobody` (tests of denied access
// are meaningless as root, who reads everything). Returns the child's exit status: 125 if the drop
// failed, -1 if the child could not be started or did not exit normally. Inside the child use plain
// exit codes, not gtest assertions.
int runAsUnprivileged(const std::function<int()>& body);

}  // namespace testsupport
