// Kit layer, image decoding: PNG through libpng's simplified API, which turns grey, palette, 16-bit
// and alpha files into 8-bit sRGB samples and reports errors by return value (no longjmp through our
// frames). It streams from the open file, so only the decoded pixels are held. It cannot decode at a
// reduced size: a picture larger than the texture's box is decoded whole and then filtered down.
#include <png.h>

#include "imageio/decode.h"

namespace ofkit::imageio {

namespace {

// Frees libpng's state on every path; calling it after png_image_finish_read has freed it is safe.
struct ImageGuard {
    png_image* image;
    ~ImageGuard() { png_image_free(image); }
};

std::string messageOf(const png_image& image, const char* fallback) {
    return image.message[0] != '\0' ? std::string(image.message) : std::string(fallback);
}

}  // namespace

bool decodePng(std::FILE* file, const Limits& limits, Size& own, Pixels& out, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ImageGuard guard{&image};
    if (!png_image_begin_read_from_stdio(&image, file)) {
        error = messageOf(image, "not a PNG file");
        return false;
    }
    if (image.width == 0 || image.height == 0 ||
        static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) > kMaxPixels) {
        error = "picture too large";
        return false;
    }
    own = {static_cast<int>(image.width), static_cast<int>(image.height)};

    // RGBA when the picture goes to the texture as it is; otherwise the file's own channels, which
    // for a grey scan is a quarter of the memory.
    const Size target = fitWithin(own, limits);
    const bool exact = target.width == own.width && target.height == own.height;
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    if (exact)
        image.format = PNG_FORMAT_RGBA;
    else if (colour)
        image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    else
        image.format = alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY;

    if (!out.allocate(own.width, own.height, static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format)))) {
        error = "out of memory";
        return false;
    }
    if (!png_image_finish_read(&image, nullptr, out.data.get(), 0, nullptr)) {
        error = messageOf(image, "decode failed");
        return false;
    }
    return true;
}

}  // namespace ofkit::imageio
