// Kit layer, image decoding: JPEG through libjpeg-turbo's libjpeg API, streamed from the file, at the
// smallest of the library's scales that still covers the texture's box, a row at a time into the area
// filter, so a 600 dpi scan bound for a screen never exists at full size in memory. A progressive
// file (or any file of more than one scan) is the exception libjpeg cannot avoid: it keeps the
// coefficients of the whole picture whatever the scale, as large as the header claims. So the
// header's claim is checked against the decoder's budget before anything is allocated, and a file
// whose few bytes claim gigabytes fails at once. Left out: EXIF orientation and ICC profiles (the
// pixels are shown as stored).
//
// libjpeg reports errors by longjmp from its error_exit. Its calls that can fail sit in the three
// functions below, which hold no C++ object with a destructor and change no local that is read after
// a jump.
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t without including their headers
#include <jpeglib.h>

#include <csetjmp>
#include <memory>
#include <new>

#include "imageio/decode.h"

namespace ofkit::imageio {

namespace {

// Real progressive files have about ten scans; one of thousands of tiny scans would take minutes
// (the same limit as TurboJPEG's TJFLAG_LIMITSCANS).
constexpr int kMaxScans = 500;

struct Failure {
    jpeg_error_mgr mgr;  // first: libjpeg hands back a pointer to it
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

Failure* failureOf(j_common_ptr cinfo) {
    return reinterpret_cast<Failure*>(cinfo->err);
}

void onError(j_common_ptr cinfo) {
    Failure* failure = failureOf(cinfo);
    (*cinfo->err->format_message)(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// A file that ends early, or has stray bytes, is only a warning to libjpeg, which decodes what is
// there (the rest grey), as libjpeg-based loaders show it; and the kit writes no line for a load
// that works.
void onWarning(j_common_ptr) {}

void onProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        Failure* failure = failureOf(cinfo);
        std::snprintf(failure->message, sizeof failure->message, "more than %d scans", kMaxScans);
        std::longjmp(failure->jump, 1);
    }
}

struct DecompressGuard {
    jpeg_decompress_struct cinfo{};
    ~DecompressGuard() { jpeg_destroy_decompress(&cinfo); }  // a no-op before jpeg_create_decompress
};

struct Header {
    int width;
    int height;
    J_COLOR_SPACE colourSpace;
    // What libjpeg keeps of the whole picture while it reads a file of several scans: 64 coefficients
    // of 16 bits per 8 x 8 block, at any output scale. 0 for a single scan, decoded as it is read.
    std::uint64_t coefficientBytes;
};

bool readHeader(j_decompress_ptr cinfo, std::FILE* file, Failure* failure, Header* header) {
    if (setjmp(failure->jump)) return false;
    jpeg_create_decompress(cinfo);
    // Behind the check of the header's claim: libjpeg-turbo's jmemnobs refuses a whole-picture
    // array beyond this, before allocating it ("Backing store not supported").
    cinfo->mem->max_memory_to_use = static_cast<long>(kMaxDecodeBytes);
    cinfo->progress = &failure->progress;
    jpeg_stdio_src(cinfo, file);
    jpeg_read_header(cinfo, TRUE);
    header->width = static_cast<int>(cinfo->image_width);
    header->height = static_cast<int>(cinfo->image_height);
    header->colourSpace = cinfo->jpeg_color_space;
    header->coefficientBytes = 0;
    if (jpeg_has_multiple_scans(cinfo)) {
        // As libjpeg's coefficient controller sizes its arrays: whole MCUs of each component.
        for (int i = 0; i < cinfo->num_components; ++i) {
            const jpeg_component_info& c = cinfo->comp_info[i];
            const auto roundUp = [](std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; };
            header->coefficientBytes += roundUp(c.width_in_blocks, static_cast<std::uint64_t>(c.h_samp_factor)) *
                                        roundUp(c.height_in_blocks, static_cast<std::uint64_t>(c.v_samp_factor)) *
                                        sizeof(JBLOCK);
        }
    }
    return true;
}

// Sets the output scale (num / 8) and colour space; gives the size libjpeg will decode at.
bool configure(j_decompress_ptr cinfo, Failure* failure, unsigned scaleNum, J_COLOR_SPACE colourSpace,
               Size* decoded) {
    if (setjmp(failure->jump)) return false;
    cinfo->scale_num = scaleNum;
    cinfo->scale_denom = 8;
    cinfo->out_color_space = colourSpace;
    jpeg_calc_output_dimensions(cinfo);
    decoded->width = static_cast<int>(cinfo->output_width);
    decoded->height = static_cast<int>(cinfo->output_height);
    return true;
}

// The Adobe convention that CMYK JPEGs are written in: 255 is no ink. One row, to RGB in place.
void cmykToRgb(unsigned char* row, int width) {
    for (int x = 0; x < width; ++x) {
        const unsigned c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
        row[3 * x] = static_cast<unsigned char>((c * k + 127) / 255);
        row[3 * x + 1] = static_cast<unsigned char>((m * k + 127) / 255);
        row[3 * x + 2] = static_cast<unsigned char>((y * k + 127) / 255);
    }
}

bool readRows(j_decompress_ptr cinfo, Failure* failure, unsigned char* row, bool cmyk, RowReducer* reducer) {
    if (setjmp(failure->jump)) return false;
    jpeg_start_decompress(cinfo);
    JSAMPROW rows[1] = {row};
    while (cinfo->output_scanline < cinfo->output_height) {
        jpeg_read_scanlines(cinfo, rows, 1);
        if (cmyk) cmykToRgb(row, static_cast<int>(cinfo->output_width));
        reducer->addRow(row);
    }
    // No jpeg_finish_decompress: every row is in, and what follows the pixels cannot change them.
    return true;
}

}  // namespace

bool decodeJpeg(std::FILE* file, const Limits& limits, Size& own, Pixels& out, std::string& error) {
    Failure failure{};
    DecompressGuard guard;
    guard.cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = onError;
    failure.mgr.output_message = onWarning;
    failure.progress.progress_monitor = onProgress;
    Header header{};
    if (!readHeader(&guard.cinfo, file, &failure, &header)) {
        error = failure.message;
        return false;
    }
    if (static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) > kMaxPixels) {
        error = "picture too large";
        return false;
    }
    own = {header.width, header.height};

    // The smallest reduction that still covers the box, so the area filter has whole pixels to work
    // from; never an enlargement.
    const Size box = fitWithin(own, limits);
    unsigned scaleNum = 8;
    for (unsigned num = 7; num >= 1; --num) {
        const auto scaled = [num](int side) {
            return static_cast<int>((static_cast<std::uint64_t>(side) * num + 7) / 8);
        };
        if (scaled(own.width) < box.width || scaled(own.height) < box.height) break;
        scaleNum = num;
    }
    const bool cmyk = header.colourSpace == JCS_CMYK || header.colourSpace == JCS_YCCK;
    const bool grey = header.colourSpace == JCS_GRAYSCALE;
    Size decoded;
    if (!configure(&guard.cinfo, &failure, scaleNum, cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB, &decoded)) {
        error = failure.message;
        return false;
    }
    const int channels = grey ? 1 : 3;  // what the filter reads: CMYK is made RGB row by row
    const Size target = fitWithin(decoded, limits);

    // The decode's peak: the coefficients, one decoded row, and the filter's sums (at most 8 bytes a
    // sample) and texture.
    const std::size_t rowBytes = static_cast<std::size_t>(decoded.width) * (cmyk ? 4 : channels);
    const std::uint64_t working = header.coefficientBytes + rowBytes +
                                  static_cast<std::uint64_t>(decoded.width) * channels * 8 +
                                  static_cast<std::uint64_t>(target.width) * target.height * 4;
    if (working > kMaxDecodeBytes) {
        error = "picture needs more memory than a decode may take";
        return false;
    }

    RowReducer reducer;
    std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[rowBytes]);
    if (!row || !reducer.start(decoded, channels, target, false)) {
        error = "out of memory";
        return false;
    }
    if (!readRows(&guard.cinfo, &failure, row.get(), cmyk, &reducer)) {
        error = failure.message;
        return false;
    }
    reducer.finish(out);
    return true;
}

}  // namespace ofkit::imageio
