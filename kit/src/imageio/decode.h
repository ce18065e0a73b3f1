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
#include <vector>

namespace ofkit::imageio {

// A header claiming more pixels than this fails before anything is allocated.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;
// The most memory one picture's decode may take, judged from its header before anything is
// allocated. A progressive JPEG needs its whole picture's coefficients at any scale: up to 200 MB
// for an A4 page at 600 dpi, 420 MB for A3.
constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{512} << 20;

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

// Builds a picture's RGBA texture within `target` from its rows as a decoder delivers them, with an
// area (box) filter, so that a picture larger than the screen never exists at full size: only one
// row of sums across the source width (or, for interlaced rows, one sum per output sample) is held.
// Each source pixel counts once, weighted by its alpha, so transparent pixels lend no colour to their
// neighbours. With `target` equal to the source size it holds no sums and only expands the channels
// to RGBA, keeping the colour of transparent pixels as stored.
class RowReducer {
public:
    // False when `target` is larger than `source` on a side or the memory is not there. `sparse`:
    // rows arrive as interlaced passes (addSparse) instead of top to bottom (addRow).
    bool start(Size source, int channels, Size target, bool sparse);
    // The next full row, top to bottom.
    void addRow(const unsigned char* row) noexcept;
    // `count` pixels of row `y` at columns x0, x0 + dx, ... (one pass of an interlaced picture).
    void addSparse(int y, int x0, int dx, int count, const unsigned char* row) noexcept;
    // The texture, once every source pixel has been added.
    void finish(Pixels& out) noexcept;

private:
    Size source_;
    Size target_;
    int channels_ = 0;
    int accBytes_ = 0;                     // 2, 4 or 8: the narrowest sum a box cannot overflow
    std::vector<std::size_t> xStart_;      // output column -> its first source column; one past the end last
    std::vector<std::uint32_t> columnBox_; // sparse: source column -> output column
    std::vector<std::uint32_t> rowBox_;    // sparse: source row -> output row
    // The sums, in the one width accBytes_ names: across the source width for rows, one per output
    // sample for sparse rows.
    std::vector<std::uint16_t> sums16_;
    std::vector<std::uint32_t> sums32_;
    std::vector<std::uint64_t> sums64_;
    bool sparse_ = false;
    bool identity_ = false;  // target equals source: rows go straight to out_, expanded
    int nextRow_ = 0;   // rows: the source row addRow takes next
    int outRow_ = 0;    // rows: the output row being summed
    Pixels out_;

    template <typename Acc>
    Acc* sums() noexcept;
};

// One decoder per library, each given the file with its first bytes already checked; `own` gets the
// header's size. Each reduces row by row (JPEG from the library's nearest scale above the box) and
// gives RGBA within the box.
bool decodeJpeg(std::FILE* file, const Limits& limits, Size& own, Pixels& out, std::string& error);
bool decodePng(std::FILE* file, const Limits& limits, Size& own, Pixels& out, std::string& error);

}  // namespace ofkit::imageio
