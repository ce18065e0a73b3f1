// Kit layer, image decoding: picks the decoder by the file's first bytes and brings what it decodes
// down to the texture's box with an area (box) filter that takes the picture a row at a time. The
// filter sums whole source pixels per output pixel (no partial weights at the edges of a box): at the
// reductions a scan sees on a screen the difference cannot be seen, and it keeps the pass a plain
// sum over the rows as they come.
#include "imageio/decode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace ofkit::imageio {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The pass that touches every decoded byte. Fixed-size blocks and unaliased pointers let GCC's -O2
// (whose cheap cost model skips loops of unknown length) vectorise it, as Clang does anyway.
template <typename Acc>
void addSamples(const unsigned char* __restrict row, Acc* __restrict acc, std::size_t n) {
    constexpr std::size_t kBlock = 64;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k) acc[i + k] = static_cast<Acc>(acc[i + k] + row[i + k]);
    for (; i < n; ++i) acc[i] = static_cast<Acc>(acc[i] + row[i]);
}

template <int C>
constexpr bool kHasAlpha = C == 2 || C == 4;

// Adds one pixel to its box's sums. With alpha, colour is summed premultiplied so that an invisible
// pixel lends no colour to its box.
template <int C, typename Acc>
void addPixel(const unsigned char* p, Acc* a) {
    if constexpr (kHasAlpha<C>) {
        const Acc alpha = p[C - 1];
        for (int c = 0; c < C - 1; ++c) a[c] = static_cast<Acc>(a[c] + p[c] * alpha);
        a[C - 1] = static_cast<Acc>(a[C - 1] + alpha);
    } else {
        for (int c = 0; c < C; ++c) a[c] = static_cast<Acc>(a[c] + p[c]);
    }
}

// A pixel's colour (grey or RGB, by the channel count C) and alpha as RGBA.
template <int C>
void putRgba(const unsigned char* colour, unsigned char alpha, unsigned char* o) {
    if constexpr (C <= 2) {
        o[0] = o[1] = o[2] = colour[0];
    } else {
        o[0] = colour[0];
        o[1] = colour[1];
        o[2] = colour[2];
    }
    o[3] = alpha;
}

// One output pixel from the sums over the `count` source pixels of its box.
template <int C>
void storePixel(const std::uint64_t* sum, std::uint64_t count, unsigned char* o) {
    const auto average = [](std::uint64_t total, std::uint64_t n) {
        return n == 0 ? 0 : static_cast<unsigned char>((total + n / 2) / n);
    };
    unsigned char colour[3];
    unsigned char alpha = 255;
    if constexpr (kHasAlpha<C>) {
        for (int c = 0; c < C - 1; ++c) colour[c] = average(sum[c], sum[C - 1]);
        alpha = average(sum[C - 1], count);
    } else {
        for (int c = 0; c < C; ++c) colour[c] = average(sum[c], count);
    }
    putRgba<C>(colour, alpha, o);
}

// Stored samples to RGBA at 1:1, `count` pixels into every `Step`-th output pixel (0: a step given
// at run time, for interlaced passes): the samples as they are, so an invisible pixel keeps its
// colour for the texture's linear filter to blend. A fixed step lets the compiler vectorise a row.
template <int C, std::size_t Step>
void expandPixels(const unsigned char* __restrict src, unsigned char* __restrict dst, std::size_t count,
                  std::size_t step = Step) {
    if constexpr (C == 4 && Step == 1) {
        std::memcpy(dst, src, count * 4);
    } else {
        const std::size_t stride = (Step != 0 ? Step : step) * 4;
        for (std::size_t i = 0; i < count; ++i, src += C, dst += stride)
            putRgba<C>(src, kHasAlpha<C> ? src[C - 1] : 255, dst);
    }
}

// Calls f(std::integral_constant<int, C>) for a channel count.
template <typename F>
void dispatchChannels(int channels, F&& f) {
    switch (channels) {
        case 1: f(std::integral_constant<int, 1>{}); break;
        case 2: f(std::integral_constant<int, 2>{}); break;
        case 3: f(std::integral_constant<int, 3>{}); break;
        default: f(std::integral_constant<int, 4>{}); break;
    }
}

// Calls f(std::integral_constant<int, C>, Acc{}) for the reducer's channel count and sum width.
template <typename F>
void dispatch(int channels, int accBytes, F&& f) {
    dispatchChannels(channels, [&](auto c) {
        switch (accBytes) {
            case 2: f(c, std::uint16_t{}); break;
            case 4: f(c, std::uint32_t{}); break;
            default: f(c, std::uint64_t{}); break;
        }
    });
}

// The first source row (or column) of output row (or column) `i` of `target` over `source`.
std::size_t boxStart(std::uint64_t i, int source, int target) {
    return static_cast<std::size_t>(i * static_cast<std::uint64_t>(source) / static_cast<std::uint64_t>(target));
}

}  // namespace

bool Pixels::allocate(int w, int h, int c) {
    width = w;
    height = h;
    channels = c;
    data.reset(new (std::nothrow) unsigned char[bytes()]);
    return data != nullptr;
}

std::size_t Pixels::bytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels);
}

Size fitWithin(Size own, const Limits& limits) {
    double scale = 1.0;
    if (limits.maxWidth > 0) scale = std::min(scale, static_cast<double>(limits.maxWidth) / own.width);
    if (limits.maxHeight > 0) scale = std::min(scale, static_cast<double>(limits.maxHeight) / own.height);
    if (scale >= 1.0) return own;
    const auto side = [scale](int length, int bound) {
        int v = static_cast<int>(std::floor(length * scale + 0.5));
        if (bound > 0) v = std::min(v, bound);
        return std::clamp(v, 1, length);
    };
    return {side(own.width, limits.maxWidth), side(own.height, limits.maxHeight)};
}

bool RowReducer::start(Size source, int channels, Size target, bool sparse) {
    if (target.width <= 0 || target.height <= 0 || target.width > source.width || target.height > source.height ||
        channels < 1 || channels > 4)
        return false;
    source_ = source;
    target_ = target;
    channels_ = channels;
    sparse_ = sparse;
    nextRow_ = 0;
    outRow_ = 0;
    xStart_.clear();
    columnBox_.clear();
    rowBox_.clear();
    sums16_.clear();
    sums32_.clear();
    sums64_.clear();
    identity_ = target.width == source.width && target.height == source.height;
    if (identity_) return out_.allocate(target.width, target.height, 4);
    // The tallest box (and, for sparse rows, the widest), times the largest sample a sum takes.
    const std::uint64_t perSample = (channels == 2 || channels == 4) ? 255 * 255 : 255;
    std::uint64_t bound = (static_cast<std::uint64_t>(source.height) / target.height + 1) * perSample;
    if (sparse) bound *= static_cast<std::uint64_t>(source.width) / target.width + 1;
    accBytes_ = bound <= 0xFFFFu ? 2 : bound <= 0xFFFFFFFFu ? 4 : 8;
    const std::size_t samples = static_cast<std::size_t>(channels) *
                                (sparse ? static_cast<std::size_t>(target.width) * target.height
                                        : static_cast<std::size_t>(source.width));
    try {
        xStart_.resize(static_cast<std::size_t>(target.width) + 1);
        for (std::size_t i = 0; i < xStart_.size(); ++i) xStart_[i] = boxStart(i, source.width, target.width);
        if (sparse) {
            columnBox_.resize(static_cast<std::size_t>(source.width));
            for (std::uint32_t ox = 0; ox < static_cast<std::uint32_t>(target.width); ++ox)
                std::fill(columnBox_.begin() + static_cast<std::ptrdiff_t>(xStart_[ox]),
                          columnBox_.begin() + static_cast<std::ptrdiff_t>(xStart_[ox + 1]), ox);
            rowBox_.resize(static_cast<std::size_t>(source.height));
            for (std::uint32_t oy = 0; oy < static_cast<std::uint32_t>(target.height); ++oy)
                std::fill(rowBox_.begin() + static_cast<std::ptrdiff_t>(boxStart(oy, source.height, target.height)),
                          rowBox_.begin() + static_cast<std::ptrdiff_t>(boxStart(oy + 1, source.height, target.height)),
                          oy);
        }
        if (accBytes_ == 2) sums16_.assign(samples, 0);
        else if (accBytes_ == 4) sums32_.assign(samples, 0);
        else sums64_.assign(samples, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return out_.allocate(target.width, target.height, 4);
}

template <typename Acc>
Acc* RowReducer::sums() noexcept {
    if constexpr (sizeof(Acc) == 2) return sums16_.data();
    else if constexpr (sizeof(Acc) == 4) return sums32_.data();
    else return sums64_.data();
}

void RowReducer::addRow(const unsigned char* row) noexcept {
    if (sparse_ || nextRow_ >= source_.height) return;
    if (identity_) {
        const std::size_t width = static_cast<std::size_t>(source_.width);
        unsigned char* o = out_.data.get() + static_cast<std::size_t>(nextRow_++) * width * 4;
        dispatchChannels(channels_, [&](auto channels) { expandPixels<decltype(channels)::value, 1>(row, o, width); });
        return;
    }
    dispatch(channels_, accBytes_, [&](auto channels, auto accType) {
        constexpr int C = decltype(channels)::value;
        using Acc = decltype(accType);
        Acc* acc = sums<Acc>();
        const std::size_t rowSamples = static_cast<std::size_t>(source_.width) * C;
        if constexpr (!kHasAlpha<C>) {
            addSamples(row, acc, rowSamples);
        } else {
            for (std::size_t i = 0; i < rowSamples; i += C) addPixel<C>(row + i, acc + i);
        }
        ++nextRow_;
        const std::size_t y0 = boxStart(static_cast<std::uint64_t>(outRow_), source_.height, target_.height);
        const std::size_t y1 = boxStart(static_cast<std::uint64_t>(outRow_) + 1, source_.height, target_.height);
        if (static_cast<std::size_t>(nextRow_) < y1) return;
        unsigned char* o = out_.data.get() + static_cast<std::size_t>(outRow_) * static_cast<std::size_t>(target_.width) * 4;
        for (std::size_t ox = 0; ox < static_cast<std::size_t>(target_.width); ++ox, o += 4) {
            std::uint64_t sum[C] = {};
            for (std::size_t x = xStart_[ox]; x < xStart_[ox + 1]; ++x)
                for (int c = 0; c < C; ++c) sum[c] += acc[x * C + c];
            storePixel<C>(sum, (y1 - y0) * (xStart_[ox + 1] - xStart_[ox]), o);
        }
        std::fill(acc, acc + rowSamples, Acc{0});
        ++outRow_;
    });
}

void RowReducer::addSparse(int y, int x0, int dx, int count, const unsigned char* row) noexcept {
    if (!sparse_ || y < 0 || y >= source_.height || x0 < 0 || dx < 1 || count < 0 ||
        x0 + static_cast<std::int64_t>(dx) * (count - 1) >= source_.width)
        return;
    if (identity_) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(source_.width) +
                               static_cast<std::size_t>(x0);
        dispatchChannels(channels_, [&](auto channels) {
            expandPixels<decltype(channels)::value, 0>(row, out_.data.get() + at * 4, static_cast<std::size_t>(count),
                                                       static_cast<std::size_t>(dx));
        });
        return;
    }
    dispatch(channels_, accBytes_, [&](auto channels, auto accType) {
        constexpr int C = decltype(channels)::value;
        using Acc = decltype(accType);
        Acc* line = sums<Acc>() + static_cast<std::size_t>(rowBox_[static_cast<std::size_t>(y)]) *
                                      static_cast<std::size_t>(target_.width) * C;
        for (int i = 0; i < count; ++i) {
            const std::size_t x = static_cast<std::size_t>(x0) + static_cast<std::size_t>(i) * static_cast<std::size_t>(dx);
            addPixel<C>(row + static_cast<std::size_t>(i) * C, line + static_cast<std::size_t>(columnBox_[x]) * C);
        }
    });
}

void RowReducer::finish(Pixels& out) noexcept {
    if (sparse_ && !identity_) {
        dispatch(channels_, accBytes_, [&](auto channels, auto accType) {
            constexpr int C = decltype(channels)::value;
            using Acc = decltype(accType);
            const Acc* acc = sums<Acc>();
            unsigned char* o = out_.data.get();
            for (std::size_t oy = 0; oy < static_cast<std::size_t>(target_.height); ++oy) {
                const std::size_t rows =
                    boxStart(oy + 1, source_.height, target_.height) - boxStart(oy, source_.height, target_.height);
                for (std::size_t ox = 0; ox < static_cast<std::size_t>(target_.width); ++ox, o += 4, acc += C) {
                    std::uint64_t sum[C];
                    for (int c = 0; c < C; ++c) sum[c] = acc[c];
                    storePixel<C>(sum, rows * (xStart_[ox + 1] - xStart_[ox]), o);
                }
            }
        });
    }
    out = std::move(out_);
}

bool decodeFile(const std::filesystem::path& path, const Limits& limits, Decoded& out, std::string& error) {
    // Only regular files: opening a FIFO named like a scan would block for ever, and a device such
    // as /dev/zero never ends.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = ec ? ec.message() : "not a regular file";
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    // libpng reads a chunk at a time; stdio's default page-sized buffer would make a 40 MB scan
    // thousands of reads.
    std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
    if (std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        return false;
    }

    Pixels decoded;
    bool ok = false;
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        ok = decodeJpeg(file.get(), limits, out.own, decoded, error);
    } else if (got == sizeof magic && std::memcmp(magic, kPngSignature, sizeof magic) == 0) {
        ok = decodePng(file.get(), limits, out.own, decoded, error);
    } else {
        error = got == 0 ? "empty file" : "neither a JPEG nor a PNG file";
    }
    if (!ok) return false;
    out.rgba = std::move(decoded);  // both decoders reduce as they read: RGBA within the box
    return true;
}

}  // namespace ofkit::imageio
