// Kit layer, internal: picture files to RGBA pixels ready for a texture. The decoder is chosen by
// the file's first bytes (JPEG or PNG), never by its name. A picture larger than the screen, or than
// the texture side limit, comes out reduced to fit them (its own size is reported as well), since a
// texture never needs more pixels than the screen can show. Decoders log nothing; the caller owns
// the one error line. Left out: EXIF orientation, colour profiles, animation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace ofkit::imageio {

// A header claiming more pixels than this fails before anything is allocated.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

struct Size {
    int width = 0;
    int height = 0;
};

// The box a texture must fit in. A side of 0 or less sets no bound.
struct Limits {
    int maxWidth = 0;
    int maxHeight = 0;
};

// Packed rows, top row first: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA (CMYK is converted on the way).
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<unsigned char[]> data;  // uninitialised on purpose: a scan's buffer is large

    // False when the memory is not there; a picture's buffer may be hundreds of megabytes.
    bool allocate(int w, int h, int c);
    std::size_t bytes() const;
};

struct Decoded {
    Size own;     // the picture's own size, from its header
    Pixels rgba;  // 4 channels, within the limits
};

// Decodes the file at `path`. On failure returns false and puts the reason in `error`.
bool decodeFile(const std::filesystem::path& path, const Limits& limits, Decoded& out, std::string& error);

// The largest size with the picture's aspect ratio that fits `limits`, never above `own`.
Size fitWithin(Size own, const Limits& limits);

// Box-filters `src` down to `target` (no larger than `src` on either side) as RGBA; each source
// pixel counts once, weighted by its alpha, so transparent pixels lend no colour to their
// neighbours. With `target` equal to the source size it only expands the channels to RGBA.
bool reduceToRgba(const Pixels& src, Size target, Pixels& out);

// One decoder per library, each given the file with its first bytes already checked. They decode
// at the size `limits` calls for when the library can (JPEG), else at full size; `own` gets the
// header's size. Channels as above.
bool decodeJpeg(std::FILE* file, const Limits& limits, Size& own, Pixels& out, std::string& error);
bool decodePng(std::FILE* file, const Limits& limits, Size& own, Pixels& out, std::string& error);

}  // namespace ofkit::imageio
