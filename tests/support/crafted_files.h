// Test support: picture files whose headers claim far more than the file holds, as a fuzzer or a
// broken writer makes them. The load-limit tests and the image benchmark both use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The 4 bytes of `v`, most significant first, as PNG and JPEG store numbers.
std::string bigEndian(std::uint32_t v);

// One PNG chunk: length, type, data and CRC.
std::string pngChunk(const std::string& type, const std::string& data);

// A PNG signature, an IHDR for 1 x 1, then the header of a chunk of `type` that claims 0x7FFFFFFF
// bytes, and nothing more: 41 bytes.
std::string pngWithEndlessChunk(const char type[4]);

enum class JpegColour { Grey, Rgb, Cmyk };

// How the coefficients reach the file: one interleaved scan, one full scan per component (baseline
// all the same), or libjpeg's simple progression.
enum class JpegScans { Interleaved, PerComponent, Progressive };

// A 16 x 16 JPEG made with libjpeg, colour unsubsampled (YCbCr 4:4:4, CMYK with Adobe's marker), whose
// frame header is then rewritten to claim `width` x `height`.
std::string jpegClaiming(int width, int height, JpegColour colour, JpegScans scans);

struct CraftedFile {
    std::string name;
    std::string bytes;
};

// Every crafted file that a load must refuse at once: PNGs with each ancillary chunk the kit does not
// use claiming 2 GiB, and JPEGs of several scans claiming 16384 x 16384 (0.5 GiB of coefficients a
// component, beyond the decoder's budget) in grey, RGB and CMYK, and a baseline one beyond the pixel
// limit.
std::vector<CraftedFile> filesClaimingTooMuch();

// A field of this process's /proc/self/status in kB ("VmRSS", "VmHWM"), or -1: what a load took,
// read back in the same process.
long procStatusKb(const std::string& field);

}  // namespace testsupport
