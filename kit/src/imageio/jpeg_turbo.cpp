// Kit layer, image decoding: JPEG through libjpeg-turbo's TurboJPEG 2.1 API. The picture is decoded
// straight at the smallest of the library's scaling factors that still covers the texture's box, so a
// 600 dpi scan bound for a screen never exists at full size in memory. Left out: EXIF orientation
// and ICC profiles (the pixels are shown as stored).
#include <turbojpeg.h>

#include "imageio/decode.h"

namespace ofkit::imageio {

namespace {

// No scan comes near this; a larger "JPEG" is not read into memory at all.
constexpr long kMaxFileBytes = 1L << 30;

struct TjCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// TurboJPEG reports a JPEG that ends early, or has stray bytes, as a warning and still decodes what
// it can (the rest grey), as libjpeg-based loaders show it.
bool failed(int rc, tjhandle handle) {
    return rc != 0 && tjGetErrorCode(handle) != TJERR_WARNING;
}

bool readAll(std::FILE* file, std::unique_ptr<unsigned char[]>& data, unsigned long& size, std::string& error) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        error = "cannot seek";
        return false;
    }
    const long length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        error = "cannot seek";
        return false;
    }
    if (length > kMaxFileBytes) {
        error = "file too large";
        return false;
    }
    size = static_cast<unsigned long>(length);
    data.reset(new (std::nothrow) unsigned char[size]);
    if (!data) {
        error = "out of memory";
        return false;
    }
    if (std::fread(data.get(), 1, size, file) != size) {
        error = "read error";
        return false;
    }
    return true;
}

// The Adobe convention that CMYK JPEGs are written in (and TurboJPEG follows): 255 is no ink.
void cmykToRgbaInPlace(Pixels& px) {
    unsigned char* p = px.data.get();
    const std::size_t n = static_cast<std::size_t>(px.width) * px.height;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const unsigned k = p[3];
        p[0] = static_cast<unsigned char>((p[0] * k + 127) / 255);
        p[1] = static_cast<unsigned char>((p[1] * k + 127) / 255);
        p[2] = static_cast<unsigned char>((p[2] * k + 127) / 255);
        p[3] = 255;
    }
}

}  // namespace

bool decodeJpeg(std::FILE* file, const Limits& limits, Size& own, Pixels& out, std::string& error) {
    std::unique_ptr<unsigned char[]> jpeg;
    unsigned long size = 0;
    if (!readAll(file, jpeg, size, error)) return false;

    std::unique_ptr<void, TjCloser> handle(tjInitDecompress());
    if (!handle) {
        error = tjGetErrorStr2(nullptr);
        return false;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    const int rc = tjDecompressHeader3(handle.get(), jpeg.get(), size, &width, &height, &subsampling, &colorspace);
    if (failed(rc, handle.get()) || width <= 0 || height <= 0) {
        error = tjGetErrorStr2(handle.get());
        return false;
    }
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels) {
        error = "picture too large";
        return false;
    }
    own = {width, height};

    // The smallest reduction that still covers the box, so the area filter has whole pixels to work
    // from; never an enlargement.
    const Size target = fitWithin(own, limits);
    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    Size decoded = own;
    for (int i = 0; factors && i < factorCount; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        const Size s{TJSCALED(width, f), TJSCALED(height, f)};
        if (s.width >= target.width && s.height >= target.height &&
            static_cast<std::uint64_t>(s.width) * s.height < static_cast<std::uint64_t>(decoded.width) * decoded.height)
            decoded = s;
    }

    // RGBA when no reduction follows (it goes to the texture as it is); otherwise the fewest channels
    // the filter can read, since a scan's decode buffer is the largest allocation of a load.
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const bool exact = decoded.width == target.width && decoded.height == target.height;
    int format = TJPF_RGBA;
    int channels = 4;
    if (cmyk) {
        format = TJPF_CMYK;  // TurboJPEG converts CMYK to nothing else
    } else if (!exact && colorspace == TJCS_GRAY) {
        format = TJPF_GRAY;
        channels = 1;
    } else if (!exact) {
        format = TJPF_RGB;
        channels = 3;
    }
    if (!out.allocate(decoded.width, decoded.height, channels)) {
        error = "out of memory";
        return false;
    }
    // A progressive file of thousands of tiny scans would take minutes; real ones have about ten.
    const int decodeRc = tjDecompress2(handle.get(), jpeg.get(), size, out.data.get(), decoded.width, 0,
                                       decoded.height, format, TJFLAG_LIMITSCANS);
    if (failed(decodeRc, handle.get())) {
        error = tjGetErrorStr2(handle.get());
        return false;
    }
    if (cmyk) cmykToRgbaInPlace(out);
    return true;
}

}  // namespace ofkit::imageio
