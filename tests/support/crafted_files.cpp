/*
 * Builds in memory the bytes of image files whose headers claim far more than the files hold. A
 * PNG keeps a real signature and a 1 x 1 header chunk, then declares a chunk of 0x7FFFFFFF bytes
 * and ends. A JPEG begins as a genuine 16 x 16 image from libjpeg, and its frame header is then
 * rewritten to claim a larger size. filesClaimingTooMuch gathers both kinds under descriptive
 * names, and procStatusKb reads one numeric field of /proc/self/status.
 */
#include "crafted_files.h"

// jpeglib.h uses FILE and size_t without including their headers.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// libjpeg's default error handler, which exits the process: a 16 x 16 encode in memory has nothing
// to fail on but memory.
std::string encode16(JpegColour colour, JpegScans scans) {
    constexpr int kSide = 16;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kSide;
    c.image_height = kSide;
    // Uses 1, 3 or 4 components with the matching colour space; any colour other than Grey or Rgb
    // is treated as CMYK.
    c.input_components = colour == JpegColour::Grey ? 1 : colour == JpegColour::Rgb ? 3 : 4;
    c.in_color_space = colour == JpegColour::Grey ? JCS_GRAYSCALE : colour == JpegColour::Rgb ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    // After the defaults are set, every component gets 1 x 1 sampling, so no component is
    // subsampled.
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_scan_info perComponent[4];
    if (scans == JpegScans::Progressive) {
        jpeg_simple_progression(&c);
    } else if (scans == JpegScans::PerComponent) {
        // Each scan codes one component, coefficients 0 to 63, with no successive approximation.
        // The baseline file thus holds its components in separate scans instead of interleaved.
        for (int i = 0; i < c.num_components; ++i) perComponent[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
        c.scan_info = perComponent;
        c.num_scans = c.num_components;
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(kSide) * c.input_components);
    for (int y = 0; y < kSide; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 7 + y * 13);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // The bytes are copied out before the buffer is freed. jpeg_mem_dest allocated that buffer
    // because out started as null.
    std::string bytes(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

}  // namespace

std::string bigEndian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    // PNG's chunk checksum is zlib's CRC-32, over the type and the data.
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    // The chunk is laid out as a 4-byte data length, the 4-byte type, the data, then the CRC.
    return bigEndian(static_cast<std::uint32_t>(data.size())) + body + bigEndian(crc);
}

// After the signature and a valid header chunk for a 1 x 1 image, only a length of 0x7FFFFFFF
// (about 2 GiB) and the type follow, with no data and no CRC.
std::string pngWithEndlessChunk(const char type[4]) {
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           pngChunk("IHDR", bigEndian(1) + bigEndian(1) + std::string("\x08\x02\x00\x00\x00", 5)) +
           bigEndian(0x7FFFFFFFu) + std::string(type, 4);
}

std::string jpegClaiming(int width, int height, JpegColour colour, JpegScans scans) {
    std::string jpeg = encode16(colour, scans);
    // Walk the marker segments to the frame header (SOF0 or SOF2): its bytes 5 to 8 after the
    // marker are the height and width.
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        // at always points at a marker's 0xFF byte. Starting at 2 skips the start-of-image marker,
        // which has no length field.
        const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            jpeg[at + 5] = static_cast<char>(height >> 8);
            jpeg[at + 6] = static_cast<char>(height);
            jpeg[at + 7] = static_cast<char>(width >> 8);
            jpeg[at + 8] = static_cast<char>(width);
            return jpeg;
        }
        // A segment's 16-bit big-endian length counts its own two bytes but not the marker's, so
        // the next marker is 2 plus that length further on.
        at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
    }
    throw std::runtime_error("no frame header");
}

std::vector<CraftedFile> filesClaimingTooMuch() {
    std::vector<CraftedFile> files;
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "iCCP", "eXIf"})
        files.push_back({std::string("png ") + type + " chunk of 2 GiB", pngWithEndlessChunk(type)});
    // 16384 x 16384 is 268435456 pixels, 1 GiB at four CMYK bytes each, while the scan data still
    // decodes to only 16 x 16.
    const int side = 16384;
    const auto jpeg = [&](const char* name, JpegColour colour, JpegScans scans) {
        files.push_back({name, jpegClaiming(side, side, colour, scans)});
    };
    jpeg("progressive grey jpeg 16384 x 16384", JpegColour::Grey, JpegScans::Progressive);
    jpeg("progressive rgb jpeg 16384 x 16384", JpegColour::Rgb, JpegScans::Progressive);
    jpeg("progressive cmyk jpeg 16384 x 16384", JpegColour::Cmyk, JpegScans::Progressive);
    jpeg("baseline rgb jpeg 16384 x 16384, a scan per component", JpegColour::Rgb, JpegScans::PerComponent);
    files.push_back(
        {"baseline cmyk jpeg 65000 x 65000", jpegClaiming(65000, 65000, JpegColour::Cmyk, JpegScans::Interleaved)});
    return files;
}

// Returns the number after "field:" on the last matching line, or -1 when the file cannot be
// opened or no line matches. rfind at position 0 serves as a starts-with test.
long procStatusKb(const std::string& field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::string(line).rfind(field + ":", 0) == 0) kb = std::strtol(line + field.size() + 1, nullptr, 10);
    std::fclose(f);
    return kb;
}

}  // namespace testsupport
