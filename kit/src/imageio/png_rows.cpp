// Kit layer, image decoding: PNG through libpng's row API, one row at a time straight into the area
// filter, so a scan larger than the screen is never held at full size (a 600 dpi A4 page would be
// 100 MB and more). Samples are taken by value: palette, tRNS and grey below 8 bits are expanded,
// 16-bit samples are rounded to 8 bits, and gAMA, sRGB and iCCP are not applied (libpng's simplified
// API would take 16-bit samples as linear light and show them far too light), nor even read.
// Interlaced files come pass by pass, each pixel added to its box where it lands, so they need no
// full-size buffer either.
//
// libpng reports errors by longjmp. Its calls that can fail sit in the two functions below, which
// hold no C++ object with a destructor and change no local that is read after a jump.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "imageio/decode.h"

namespace ofkit::imageio {

namespace {

struct Failure {
    char message[256];
};

void onError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

// The kit writes one line for a load that fails and none for one that works.
void onWarning(png_structp, png_const_charp) {}

struct ReadGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadGuard() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct Header {
    png_uint_32 width;
    png_uint_32 height;
    int channels;  // after expansion: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    bool interlaced;
    std::size_t rowBytes;
};

bool readHeader(png_structp png, png_infop info, std::FILE* file, Header* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // Every chunk but the pixels' own (IHDR, PLTE, tRNS, IDAT, IEND) is skipped unread. libpng
    // would otherwise allocate a text, profile or calibration chunk whole, as large as its length
    // field claims (up to 2 GiB), before the file is found to be a few bytes long.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    png_set_expand(png);    // palette to RGB(A), grey to 8 bits, tRNS to an alpha channel
    png_set_scale_16(png);  // v * 255 / 65535, rounded: by value, with no gamma
    // No interlace handling: libpng then gives each pass's own rows, which the reducer places.
    header->interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    png_read_update_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->channels = png_get_channels(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool readRows(png_structp png, const Header* header, unsigned char* row, RowReducer* reducer) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (!header->interlaced) {
        for (png_uint_32 y = 0; y < header->height; ++y) {
            png_read_row(png, row, nullptr);
            reducer->addRow(row);
        }
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 columns = PNG_PASS_COLS(header->width, pass);
            const png_uint_32 rows = PNG_PASS_ROWS(header->height, pass);
            if (columns == 0 || rows == 0) continue;  // libpng skips an empty pass too
            for (png_uint_32 r = 0; r < rows; ++r) {
                png_read_row(png, row, nullptr);
                reducer->addSparse(static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass)),
                                   static_cast<int>(PNG_PASS_START_COL(pass)),
                                   static_cast<int>(1u << PNG_PASS_COL_SHIFT(pass)), static_cast<int>(columns), row);
            }
        }
    }
    // Nothing after the last row is read (no png_read_end): a missing IEND or a bad CRC in a
    // trailing chunk, from a copy cut short at the end or a careless writer, must not cost a whole
    // picture. libpng reads the pixel stream's own end, checksum and CRC inside the last
    // png_read_row, so a file cut in its last IDAT still fails there.
    return true;
}

}  // namespace

bool decodePng(std::FILE* file, const Limits& limits, Size& own, Pixels& out, std::string& error) {
    Failure failure{};
    ReadGuard guard;
    guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, onError, onWarning);
    if (guard.png) guard.info = png_create_info_struct(guard.png);
    if (!guard.png || !guard.info) {
        error = "out of memory";
        return false;
    }
    Header header{};
    if (!readHeader(guard.png, guard.info, file, &header)) {
        error = failure.message;
        return false;
    }
    if (header.width == 0 || header.height == 0 ||
        static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) > kMaxPixels) {
        error = "picture too large";
        return false;
    }
    own = {static_cast<int>(header.width), static_cast<int>(header.height)};

    RowReducer reducer;
    std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[header.rowBytes]);
    if (!row || !reducer.start(own, header.channels, fitWithin(own, limits), header.interlaced)) {
        error = "out of memory";
        return false;
    }
    if (!readRows(guard.png, &header, row.get(), &reducer)) {
        error = failure.message;
        return false;
    }
    reducer.finish(out);
    return true;
}

}  // namespace ofkit::imageio
