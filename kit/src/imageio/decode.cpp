// Kit layer, image decoding: picks the decoder by the file's first bytes and brings what it decoded
// down to the texture's box with an area (box) filter. The filter sums whole source pixels per output
// pixel (no partial weights at the edges of a box): at the reductions a scan sees on a screen the
// difference cannot be seen, and it keeps the pass a plain sum over the decoded rows.
#include "imageio/decode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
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
void addRow(const unsigned char* __restrict row, Acc* __restrict acc, std::size_t n) {
    constexpr std::size_t kBlock = 64;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t k = 0; k < kBlock; ++k) acc[i + k] = static_cast<Acc>(acc[i + k] + row[i + k]);
    for (; i < n; ++i) acc[i] = static_cast<Acc>(acc[i] + row[i]);
}

// Sums the rows [y0, y1) into `acc` (one entry per source sample). With alpha, colour is summed
// premultiplied so that an invisible pixel lends no colour to its box.
template <int C, typename Acc>
void sumRows(const Pixels& src, std::size_t y0, std::size_t y1, std::vector<Acc>& acc) {
    constexpr bool hasAlpha = C == 2 || C == 4;
    const std::size_t rowSamples = static_cast<std::size_t>(src.width) * C;
    std::fill(acc.begin(), acc.end(), Acc{0});
    Acc* a = acc.data();
    for (std::size_t y = y0; y < y1; ++y) {
        const unsigned char* row = src.data.get() + y * rowSamples;
        if constexpr (!hasAlpha) {
            addRow(row, a, rowSamples);
        } else {
            for (std::size_t i = 0; i < rowSamples; i += C) {
                const Acc alpha = row[i + C - 1];
                for (int c = 0; c < C - 1; ++c) a[i + c] += row[i + c] * alpha;
                a[i + C - 1] += alpha;
            }
        }
    }
}

// Output rows [firstRow, endRow) of the reduction. `xStart` holds each output column's first source
// column; `acc` is this band's own row of sums.
template <int C, typename Acc>
void reduceBand(const Pixels& src, Size target, unsigned char* dst, const std::vector<std::size_t>& xStart,
                std::vector<Acc>& acc, std::uint64_t firstRow, std::uint64_t endRow) {
    constexpr bool hasAlpha = C == 2 || C == 4;
    const std::uint64_t sh = static_cast<std::uint64_t>(src.height);
    const std::uint64_t tw = static_cast<std::uint64_t>(target.width);
    const std::uint64_t th = static_cast<std::uint64_t>(target.height);

    for (std::uint64_t oy = firstRow; oy < endRow; ++oy) {
        const std::size_t y0 = static_cast<std::size_t>(oy * sh / th);
        const std::size_t y1 = static_cast<std::size_t>((oy + 1) * sh / th);
        sumRows<C>(src, y0, y1, acc);
        for (std::uint64_t ox = 0; ox < tw; ++ox) {
            std::uint64_t sum[C] = {};
            for (std::size_t x = xStart[ox]; x < xStart[ox + 1]; ++x)
                for (int c = 0; c < C; ++c) sum[c] += acc[x * C + c];
            const std::uint64_t count = (y1 - y0) * (xStart[ox + 1] - xStart[ox]);
            const auto average = [](std::uint64_t total, std::uint64_t n) {
                return n == 0 ? 0 : static_cast<unsigned char>((total + n / 2) / n);
            };
            std::uint64_t colour[3];
            unsigned char alpha = 255;
            if constexpr (hasAlpha) {
                const std::uint64_t alphaSum = sum[C - 1];
                for (int c = 0; c < C - 1; ++c) colour[c] = average(sum[c], alphaSum);
                alpha = average(alphaSum, count);
            } else {
                for (int c = 0; c < C; ++c) colour[c] = average(sum[c], count);
            }
            unsigned char* o = dst + (oy * tw + ox) * 4;
            if constexpr (C <= 2) {
                o[0] = o[1] = o[2] = static_cast<unsigned char>(colour[0]);
            } else {
                o[0] = static_cast<unsigned char>(colour[0]);
                o[1] = static_cast<unsigned char>(colour[1]);
                o[2] = static_cast<unsigned char>(colour[2]);
            }
            o[3] = alpha;
        }
    }
}

// A scan's decode buffer is about a hundred megabytes: a few cores share the pass (each on its own
// band of output rows) so that a PNG's load stays close to libpng's own decode time. Small pictures
// stay on the calling thread. Everything is allocated before a helper starts, so none can throw.
template <int C, typename Acc>
void reduce(const Pixels& src, Size target, unsigned char* dst) {
    constexpr std::size_t kBytesPerBand = std::size_t{8} << 20;
    const std::uint64_t sw = static_cast<std::uint64_t>(src.width);
    const std::uint64_t tw = static_cast<std::uint64_t>(target.width);
    const std::uint64_t th = static_cast<std::uint64_t>(target.height);
    std::vector<std::size_t> xStart(tw + 1);
    for (std::uint64_t i = 0; i <= tw; ++i) xStart[i] = static_cast<std::size_t>(i * sw / tw);

    const std::uint64_t cores = std::clamp<std::uint64_t>(std::thread::hardware_concurrency(), 1, 4);
    const std::uint64_t bands = std::clamp<std::uint64_t>(src.bytes() / kBytesPerBand, 1, std::min(cores, th));
    std::vector<std::vector<Acc>> accs(bands, std::vector<Acc>(static_cast<std::size_t>(sw) * C));
    const auto rowOf = [&](std::uint64_t band) { return band * th / bands; };

    std::vector<std::thread> helpers;
    helpers.reserve(bands);
    for (std::uint64_t b = 1; b < bands; ++b) {
        try {
            helpers.emplace_back(reduceBand<C, Acc>, std::cref(src), target, dst, std::cref(xStart), std::ref(accs[b]),
                                 rowOf(b), rowOf(b + 1));
        } catch (...) {  // no thread to be had: this one does the band
            reduceBand<C, Acc>(src, target, dst, xStart, accs[b], rowOf(b), rowOf(b + 1));
        }
    }
    reduceBand<C, Acc>(src, target, dst, xStart, accs[0], 0, rowOf(1));
    for (std::thread& helper : helpers) helper.join();
}

// The narrowest sums a box's tallest column cannot overflow: more samples per vector instruction.
template <int C>
void reduceWithAccumulator(const Pixels& src, Size target, unsigned char* dst) {
    const std::uint64_t rows = static_cast<std::uint64_t>(src.height) / target.height + 1;
    const std::uint64_t perSample = (C == 2 || C == 4) ? 255 * 255 : 255;
    if (rows * perSample <= 0xFFFFu)
        reduce<C, std::uint16_t>(src, target, dst);
    else if (rows * perSample <= 0xFFFFFFFFu)
        reduce<C, std::uint32_t>(src, target, dst);
    else
        reduce<C, std::uint64_t>(src, target, dst);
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

bool reduceToRgba(const Pixels& src, Size target, Pixels& out) {
    if (target.width <= 0 || target.height <= 0 || target.width > src.width || target.height > src.height)
        return false;
    if (!out.allocate(target.width, target.height, 4)) return false;
    switch (src.channels) {
        case 1: reduceWithAccumulator<1>(src, target, out.data.get()); return true;
        case 2: reduceWithAccumulator<2>(src, target, out.data.get()); return true;
        case 3: reduceWithAccumulator<3>(src, target, out.data.get()); return true;
        case 4: reduceWithAccumulator<4>(src, target, out.data.get()); return true;
        default: return false;
    }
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

    const Size target = fitWithin({decoded.width, decoded.height}, limits);
    if (decoded.channels == 4 && target.width == decoded.width && target.height == decoded.height) {
        out.rgba = std::move(decoded);
        return true;
    }
    if (!reduceToRgba(decoded, target, out.rgba)) {
        error = "out of memory";
        return false;
    }
    return true;
}

}  // namespace ofkit::imageio
