// Tests of the kit's images: which files load and which fail (with the kit's one error line), what
// the decoders make of each PNG and JPEG kind, the texture's reduction to the screen, and the
// sharing of one texture between copies. Files are made in the test; the headless backend records
// uploads and frees.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crafted_files.h"
#include "imageio/decode.h"
#include "ofImage.h"
#include "ofGraphics.h"
#include "ofUtils.h"
#include "ofkit/headless.h"
#include "test_support.h"

namespace headless = ofkit::headless;
namespace imageio = ofkit::imageio;
using testsupport::Rgba;
using testsupport::bigEndian;
const auto& chunk = testsupport::pngChunk;

namespace {

const Rgba kRed{255, 0, 0, 255};
const Rgba kBlue{0, 0, 255, 255};

// A w x h picture, left half `left`, right half `right`: shows a decoder mixing up columns or
// channels, and survives JPEG's blur away from the seam.
std::vector<Rgba> halves(int w, int h, Rgba left, Rgba right) {
    std::vector<Rgba> p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(x < w / 2 ? left : right);
    return p;
}

// PNG bytes in any of libpng's simplified formats (palette, grey+alpha, 16-bit), which the shared
// helper does not offer.
std::string encodePng(png_uint_32 format, int w, int h, const void* buffer, const void* colormap = nullptr,
                      int colormapEntries = 0) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = format;
    image.colormap_entries = static_cast<png_uint_32>(colormapEntries);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, buffer, 0, colormap))
        throw std::runtime_error(std::string("png size failed: ") + image.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, buffer, 0, colormap))
        throw std::runtime_error(std::string("png write failed: ") + image.message);
    out.resize(size);
    return out;
}

// A CMYK JPEG (TurboJPEG writes it as YCCK), in the Adobe convention where 255 is no ink.
std::string makeCmykJpeg(int w, int h, const unsigned char cmyk[4]) {
    std::vector<unsigned char> pixels;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), cmyk, cmyk + 4);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, pixels.data(), w, 0, h, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 95, 0);
    std::string out = rc == 0 ? std::string(reinterpret_cast<char*>(jpeg), size) : std::string();
    tjFree(jpeg);
    tjDestroy(handle);
    if (rc != 0) throw std::runtime_error("cmyk jpeg failed");
    return out;
}

// A well-formed PNG header claiming w x h RGBA pixels, followed by no pixel data.
std::string pngHeaderOnly(std::uint32_t w, std::uint32_t h) {
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", bigEndian(w) + bigEndian(h) + std::string("\x08\x06\x00\x00\x00", 5)) + chunk("IEND", "");
}

// zlib's format with stored (uncompressed) blocks: all a PNG made byte by byte needs.
std::string zlibStored(const std::string& data) {
    std::string out("\x78\x01", 2);
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
        out += static_cast<char>(pos + n == data.size() ? 1 : 0);
        out += {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(~n), static_cast<char>(~n >> 8)};
        out += data.substr(pos, n);
        pos += n;
    } while (pos < data.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return out + bigEndian(b << 16 | a);
}

using Samples = std::vector<std::uint16_t>;

// A PNG made byte by byte, in any bit depth, colour type and interlace: libpng's simplified writer
// takes 16-bit samples as linear light and offers no interlace. `pixel(x, y)` gives one pixel's
// samples at the file's depth; `extra` holds chunks for before the pixel data (PLTE, tRNS, gAMA).
std::string handmadePng(int w, int h, int depth, int colourType, bool interlaced,
                        const std::function<Samples(int, int)>& pixel, const std::string& extra = "") {
    std::string raw;
    // Adam7: start row, start column, row step, column step; one pass covering everything otherwise.
    const int passes[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                              {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
    const int whole[1][4] = {{0, 0, 1, 1}};
    const int(*plan)[4] = interlaced ? passes : whole;
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
        const auto [y0, x0, dy, dx] = plan[p];
        if (x0 >= w || y0 >= h) continue;  // an empty pass is left out of the stream
        for (int y = y0; y < h; y += dy) {
            raw += '\0';  // filter: none
            std::uint32_t bits = 0;
            int held = 0;
            for (int x = x0; x < w; x += dx)
                for (std::uint16_t v : pixel(x, y)) {
                    if (depth == 16) {
                        raw += {static_cast<char>(v >> 8), static_cast<char>(v)};
                        continue;
                    }
                    bits = bits << depth | v;
                    held += depth;
                    if (held == 8) raw += static_cast<char>(bits), bits = 0, held = 0;
                }
            if (held > 0) raw += static_cast<char>(bits << (8 - held));
        }
    }
    const std::string ihdr = bigEndian(static_cast<std::uint32_t>(w)) + bigEndian(static_cast<std::uint32_t>(h)) +
                             std::string{static_cast<char>(depth), static_cast<char>(colourType), 0, 0,
                                         static_cast<char>(interlaced ? 1 : 0)};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + extra + chunk("IDAT", zlibStored(raw)) +
           chunk("IEND", "");
}

// A red-and-blue JPEG cut off halfway through its pixel data: the top rows are there, the rest not.
std::string jpegCutShort(int w, int h) {
    const std::string whole = testsupport::makeJpeg(w, h, halves(w, h, kRed, kBlue));
    const std::size_t scan = whole.find("\xFF\xDA");
    if (scan == std::string::npos) throw std::runtime_error("no SOS");
    return whole.substr(0, scan + (whole.size() - scan) / 2);
}

std::string failureLine(const std::string& path) {
    return "[ error ] ofImage: loadImage(): couldn't load image from \"" + path + "\"";
}

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override { headless::reset(); }
    void TearDown() override { headless::reset(); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir / name;
        testsupport::writeFile(path, bytes);
        return path;
    }

    testsupport::TempDir dir;
    testsupport::LogCapture log;
};

struct LoadCase {
    const char* name;
    const char* fileName;
    std::function<std::string()> bytes;
    int width;
    int height;
};

TEST_F(ImageTest, LoadsEveryKindOfPictureWhateverItsName) {
    const unsigned char cmykRed[4] = {255, 0, 0, 255};
    const std::vector<LoadCase> cases = {
        {"rgba png", "a.png", [] { return testsupport::makePng(5, 3, testsupport::solid(5, 3, kRed)); }, 5, 3},
        {"png named .jpg", "b.jpg", [] { return testsupport::makePng(4, 7, testsupport::solid(4, 7, kRed)); }, 4, 7},
        {"jpeg named .png", "c.png", [] { return testsupport::makeJpeg(9, 2, testsupport::solid(9, 2, kRed)); }, 9, 2},
        {"grey png", "d.png",
         [] { return testsupport::makePng(3, 3, testsupport::solid(3, 3, kRed), testsupport::PngFormat::Gray); }, 3, 3},
        {"palette png", "e.png",
         [] {
             const unsigned char map[8] = {255, 0, 0, 255, 0, 0, 255, 128};
             const unsigned char index[6] = {0, 1, 0, 1, 0, 1};
             return encodePng(PNG_FORMAT_RGBA_COLORMAP, 3, 2, index, map, 2);
         },
         3, 2},
        {"16-bit png", "f.png",
         [] {
             const std::uint16_t grey[4] = {0, 65535, 0, 65535};
             return encodePng(PNG_FORMAT_LINEAR_Y, 2, 2, grey);
         },
         2, 2},
        {"baseline jpeg", "g.jpg", [] { return testsupport::makeJpeg(17, 9, halves(17, 9, kRed, kBlue)); }, 17, 9},
        {"progressive jpeg", "h.jpeg",
         [] { return testsupport::makeJpeg(17, 9, halves(17, 9, kRed, kBlue), 90, true); }, 17, 9},
        {"grey jpeg", "i.jpg",
         [] { return testsupport::makeJpeg(8, 16, halves(8, 16, kRed, kBlue), 90, false, true); }, 8, 16},
        {"cmyk jpeg", "j.jpg", [&] { return makeCmykJpeg(6, 5, cmykRed); }, 6, 5},
        {"jpeg cut short", "k.jpg", [] { return jpegCutShort(64, 64); }, 64, 64},
        {"one pixel", "l.png", [] { return testsupport::makePng(1, 1, testsupport::solid(1, 1, kBlue)); }, 1, 1},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        headless::clearRecord();
        log.clear();
        ofImage image;
        EXPECT_TRUE(image.load(write(c.fileName, c.bytes())));
        EXPECT_TRUE(image.isAllocated());
        EXPECT_EQ(image.getWidth(), static_cast<float>(c.width));
        EXPECT_EQ(image.getHeight(), static_cast<float>(c.height));
        ASSERT_EQ(headless::uploads().size(), 1u);
        EXPECT_EQ(headless::uploads()[0].width, c.width);
        EXPECT_EQ(headless::uploads()[0].height, c.height);
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(headless::liveTextures(), 0);
}

struct FailCase {
    const char* name;
    std::function<std::string()> bytes;  // none: the path is made by `path`
};

TEST_F(ImageTest, BrokenAndForeignFilesFailWithTheKitsLineAndLeaveTheImageEmpty) {
    const std::string png = testsupport::makePng(32, 32, testsupport::solid(32, 32, kRed));
    const std::vector<FailCase> cases = {
        {"zero bytes", [] { return std::string(); }},
        {"png cut short", [&] { return png.substr(0, png.size() / 2); }},
        {"png signature only", [&] { return png.substr(0, 8); }},
        {"interlaced png cut short",
         [] {
             const std::string whole = handmadePng(64, 64, 8, 2, true, [](int x, int y) {
                 return Samples{std::uint16_t(x * 4), std::uint16_t(y * 4), 9};
             });
             return whole.substr(0, whole.size() * 2 / 3);
         }},
        {"png with a broken pixel stream",
         [&] {
             std::string bad = png;
             const std::size_t idat = bad.find("IDAT");
             for (std::size_t i = idat + 6; i < idat + 14; ++i) bad[i] = static_cast<char>(~bad[i]);
             return bad;
         }},
        {"jpeg start then garbage", [] { return std::string("\xFF\xD8\xFF") + std::string(200, '\x5A'); }},
        {"jpeg header only", [] { return testsupport::makeJpeg(8, 8, testsupport::solid(8, 8, kRed)).substr(0, 20); }},
        {"random bytes",
         [] {
             const char bytes[] = "\x13\x37\xC0\xDE\x00\x01\x02\x03 not a picture";
             return std::string(bytes, sizeof bytes - 1);
         }},
        {"text", [] { return std::string("This is a note, not a scan.\n"); }},
        {"png claiming 20000 x 20000", [] { return pngHeaderOnly(20000, 20000); }},
        {"jpeg claiming 30000 x 30000", [] {
             return testsupport::jpegClaiming(30000, 30000, testsupport::JpegColour::Rgb,
                                              testsupport::JpegScans::Interleaved);
         }},
    };
    int n = 0;
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string path = write("broken" + std::to_string(n++) + ".jpg", c.bytes());
        ofImage image;
        EXPECT_FALSE(image.load(path));
        EXPECT_FALSE(image.isAllocated());
        EXPECT_EQ(image.getWidth(), 0.0f);
        EXPECT_EQ(image.getHeight(), 0.0f);
        EXPECT_EQ(log.lines(), std::vector<std::string>{failureLine(path)});
    }
    // Not files: nothing to read, and a FIFO must not block the load waiting for a writer.
    const std::string fifo = dir / "fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& path : {dir / "missing.png", dir.str(), fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        log.clear();
        ofImage image;
        EXPECT_FALSE(image.load(path));
        EXPECT_EQ(log.lines(), std::vector<std::string>{failureLine(path)});
    }
    EXPECT_TRUE(headless::uploads().empty());
}

TEST_F(ImageTest, RelativeNameIsFoundInTheDataFolderAndLoggedAsGiven) {
    const std::string oldRoot = ofToDataPath("");
    ofSetDataPathRoot(dir.path());
    write("scan.png", testsupport::makePng(3, 2, testsupport::solid(3, 2, kRed)));
    ofImage image;
    EXPECT_TRUE(image.load("scan.png"));
    EXPECT_EQ(image.getWidth(), 3.0f);
    EXPECT_FALSE(image.load("absent.png"));
    ofSetDataPathRoot(oldRoot);
    EXPECT_EQ(log.lines(), std::vector<std::string>{failureLine("absent.png")});
}

TEST_F(ImageTest, ANameThatIsNotUtf8LoadsThatFileAndNoOtherAndIsLoggedAsGiven) {
    // Twins side by side, each of its own size: a path converted on the way would open another or none.
    const struct {
        const char* name;
        int width;
    } twins[] = {{"caf\xE9.png", 5}, {"caf\xC3\xA9.png", 3}, {"caf\xEF\xBF\xBD.png", 7}, {"\xFF\xFE.png", 2}};
    for (const auto& twin : twins) {
        write(twin.name, testsupport::makePng(twin.width, 1, testsupport::solid(twin.width, 1, kRed)));
    }
    for (const auto& twin : twins) {
        ofImage image;
        EXPECT_TRUE(image.load(dir / twin.name)) << twin.name;
        EXPECT_EQ(image.getWidth(), static_cast<float>(twin.width)) << twin.name;
    }
    EXPECT_TRUE(log.lines().empty());
    ofImage image;
    EXPECT_FALSE(image.load(dir / "gone\xE9.png"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{failureLine(dir / "gone\xE9.png")});
}

TEST_F(ImageTest, FailedLoadEmptiesAnImageThatHeldAPicture) {
    ofImage image;
    ASSERT_TRUE(image.load(write("ok.png", testsupport::makePng(4, 4, testsupport::solid(4, 4, kRed)))));
    EXPECT_FALSE(image.load(write("bad.png", "junk")));
    EXPECT_FALSE(image.isAllocated());
    EXPECT_EQ(headless::liveTextures(), 0);
}

// --- copies share one texture ---

TEST_F(ImageTest, CopySharesOneTextureThatGoesWithTheLastCopy) {
    const std::string path = write("p.png", testsupport::makePng(40, 30, testsupport::solid(40, 30, kBlue)));
    ofImage next;
    ASSERT_TRUE(next.load(path));
    const unsigned texture = headless::uploads().at(0).texture;
    {
        ofImage current;
        current = next;
        EXPECT_EQ(headless::uploads().size(), 1u);
        EXPECT_TRUE(current.isAllocated());
        EXPECT_EQ(current.getWidth(), 40.0f);
        EXPECT_EQ(current.getHeight(), 30.0f);

        next.clear();
        EXPECT_FALSE(next.isAllocated());
        EXPECT_TRUE(current.isAllocated());
        EXPECT_TRUE(headless::frees().empty());

        current.draw(0, 0);
        ASSERT_EQ(headless::current().quads.size(), 1u);
        EXPECT_EQ(headless::current().quads[0].texture, texture);
    }
    EXPECT_EQ(headless::frees(), std::vector<unsigned>{texture});
    EXPECT_EQ(headless::liveTextures(), 0);
}

TEST_F(ImageTest, AssignmentReleasesWhatTheTargetHeldAndCopiesEmptiness) {
    ofImage a, b, empty;
    ASSERT_TRUE(a.load(write("a.png", testsupport::makePng(2, 2, testsupport::solid(2, 2, kRed)))));
    ASSERT_TRUE(b.load(write("b.png", testsupport::makePng(3, 3, testsupport::solid(3, 3, kBlue)))));
    const unsigned textureA = headless::uploads().at(0).texture;

    ofImage& alias = a;
    a = alias;  // a picture assigned to itself stays
    EXPECT_TRUE(a.isAllocated());
    EXPECT_TRUE(headless::frees().empty());

    a = b;
    EXPECT_EQ(headless::frees(), std::vector<unsigned>{textureA});
    EXPECT_EQ(a.getWidth(), 3.0f);

    a = empty;
    EXPECT_FALSE(a.isAllocated());
    EXPECT_EQ(a.getWidth(), 0.0f);
    EXPECT_TRUE(b.isAllocated());
    EXPECT_EQ(headless::liveTextures(), 1);
}

TEST_F(ImageTest, LoadingIntoOneCopyLeavesTheOtherItsPicture) {
    ofImage current, next;
    ASSERT_TRUE(next.load(write("old.png", testsupport::makePng(2, 2, testsupport::solid(2, 2, kRed)))));
    current = next;
    const unsigned oldTexture = headless::uploads().at(0).texture;

    ASSERT_TRUE(next.load(write("new.png", testsupport::makePng(5, 4, testsupport::solid(5, 4, kBlue)))));
    EXPECT_EQ(current.getWidth(), 2.0f);
    EXPECT_EQ(next.getWidth(), 5.0f);
    EXPECT_TRUE(headless::frees().empty());

    EXPECT_FALSE(next.load(write("bad.png", "")));
    EXPECT_EQ(current.getWidth(), 2.0f);
    current.draw(0, 0);
    EXPECT_EQ(headless::current().quads.at(0).texture, oldTexture);
    EXPECT_EQ(headless::liveTextures(), 1);
}

// --- the texture holds no more than the screen can show ---

struct ReduceCase {
    const char* name;
    int screenW, screenH, maxSide;
    std::function<std::string()> bytes;
    int width, height;        // the picture's own size
    int textureW, textureH;   // what is uploaded
};

TEST_F(ImageTest, TextureIsReducedToTheScreenAndTheTextureLimitButThePictureKeepsItsSize) {
    const std::vector<ReduceCase> cases = {
        {"png wider than the screen", 64, 48, 16384,
         [] { return testsupport::makePng(400, 100, testsupport::solid(400, 100, kRed)); }, 400, 100, 64, 16},
        {"grey png taller than the screen", 64, 48, 16384,
         [] {
             return testsupport::makePng(90, 300, testsupport::solid(90, 300, kRed), testsupport::PngFormat::Gray);
         },
         90, 300, 14, 48},
        {"jpeg scaled in the decoder to the screen exactly", 100, 75, 16384,
         [] { return testsupport::makeJpeg(800, 600, halves(800, 600, kRed, kBlue)); }, 800, 600, 100, 75},
        {"jpeg scaled, then filtered", 64, 48, 16384,
         [] { return testsupport::makeJpeg(333, 250, halves(333, 250, kRed, kBlue)); }, 333, 250, 64, 48},
        {"progressive grey jpeg", 64, 48, 16384,
         [] { return testsupport::makeJpeg(300, 200, halves(300, 200, kRed, kBlue), 90, true, true); }, 300, 200,
         64, 43},
        {"beyond the texture limit on a large screen", 1920, 1080, 32,
         [] { return testsupport::makePng(100, 50, testsupport::solid(100, 50, kBlue)); }, 100, 50, 32, 16},
        {"a line of pixels", 64, 48, 16384,
         [] { return testsupport::makePng(1000, 1, testsupport::solid(1000, 1, kBlue)); }, 1000, 1, 64, 1},
        {"smaller than the screen: untouched", 64, 48, 16384,
         [] { return testsupport::makeJpeg(30, 20, testsupport::solid(30, 20, kRed)); }, 30, 20, 30, 20},
    };
    for (const ReduceCase& c : cases) {
        SCOPED_TRACE(c.name);
        headless::reset();
        headless::setScreenSize(c.screenW, c.screenH);
        headless::setMaxTextureSide(c.maxSide);
        ofImage image;
        ASSERT_TRUE(image.load(write("big.img", c.bytes())));
        EXPECT_EQ(image.getWidth(), static_cast<float>(c.width));
        EXPECT_EQ(image.getHeight(), static_cast<float>(c.height));
        ASSERT_EQ(headless::uploads().size(), 1u);
        EXPECT_EQ(headless::uploads()[0].width, c.textureW);
        EXPECT_EQ(headless::uploads()[0].height, c.textureH);
    }
}

TEST_F(ImageTest, ReducedPictureDrawsAtItsOwnSize) {
    headless::setScreenSize(64, 48);
    ofImage image;
    ASSERT_TRUE(image.load(write("wide.png", testsupport::makePng(400, 100, testsupport::solid(400, 100, kRed)))));
    ofSetRectMode(OF_RECTMODE_CENTER);
    image.draw(10, 20);
    ofSetRectMode(OF_RECTMODE_CORNER);
    ASSERT_EQ(headless::current().quads.size(), 1u);
    const headless::Quad& q = headless::current().quads[0];
    EXPECT_FLOAT_EQ(q.x[0], -190.0f);
    EXPECT_FLOAT_EQ(q.y[0], -30.0f);
    EXPECT_FLOAT_EQ(q.x[2], 210.0f);
    EXPECT_FLOAT_EQ(q.y[2], 70.0f);
}

TEST_F(ImageTest, EmptyImageDrawsNothing) {
    ofImage image;
    image.draw(0, 0);
    EXPECT_TRUE(headless::current().quads.empty());
}

// --- what the decoders make of the pixels ---

struct PixelCase {
    const char* name;
    std::function<std::string()> bytes;
    int x, y;          // a pixel to look at
    Rgba expected;
    int tolerance;     // JPEG is lossy; PNG must be exact
};

imageio::Decoded decode(const std::string& path, imageio::Limits limits = {}) {
    imageio::Decoded d;
    std::string error;
    if (!imageio::decodeFile(path, limits, d, error)) throw std::runtime_error("decode failed: " + error);
    return d;
}

Rgba pixelAt(const imageio::Pixels& p, int x, int y) {
    const unsigned char* o = p.data.get() + (static_cast<std::size_t>(y) * p.width + x) * 4;
    return {o[0], o[1], o[2], o[3]};
}

void expectNear(Rgba actual, Rgba expected, int tolerance) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.a, expected.a, tolerance);
}

TEST_F(ImageTest, DecodersTurnEveryKindIntoStraightRgba) {
    const std::vector<Rgba> pattern = {{10, 20, 30, 255}, {200, 100, 50, 128}, {0, 0, 0, 0}, {255, 255, 255, 255}};
    const unsigned char palette[8] = {255, 0, 0, 255, 0, 0, 255, 64};
    const unsigned char indices[4] = {0, 1, 1, 0};
    const unsigned char ga[8] = {0, 255, 77, 128, 255, 0, 200, 255};
    const std::uint16_t grey16[4] = {0, 65535, 65535, 0};
    const std::uint16_t rgb16[6] = {65535, 0, 0, 0, 0, 65535};
    const unsigned char cmykRed[4] = {255, 0, 0, 255};
    const unsigned char cmykGrey[4] = {255, 255, 255, 128};
    const std::vector<PixelCase> cases = {
        {"rgba png keeps straight alpha", [&] { return testsupport::makePng(2, 2, pattern); }, 1, 0, {200, 100, 50, 128}, 0},
        {"rgb png is opaque", [&] { return testsupport::makePng(2, 2, pattern, testsupport::PngFormat::Rgb); }, 0, 0,
         {10, 20, 30, 255}, 0},
        {"grey png spreads to all three", [&] { return testsupport::makePng(2, 2, pattern, testsupport::PngFormat::Gray); },
         1, 1, {255, 255, 255, 255}, 0},
        {"palette png with transparency", [&] { return encodePng(PNG_FORMAT_RGBA_COLORMAP, 2, 2, indices, palette, 2); },
         1, 0, {0, 0, 255, 64}, 0},
        {"grey+alpha png", [&] { return encodePng(PNG_FORMAT_GA, 2, 2, ga); }, 1, 0, {77, 77, 77, 128}, 0},
        {"16-bit grey png", [&] { return encodePng(PNG_FORMAT_LINEAR_Y, 2, 2, grey16); }, 1, 0, {255, 255, 255, 255}, 0},
        {"16-bit rgb png", [&] { return encodePng(PNG_FORMAT_LINEAR_RGB, 2, 1, rgb16); }, 1, 0, {0, 0, 255, 255}, 0},
        {"2-bit grey png scaled by value", [] { return handmadePng(4, 1, 2, 0, false, [](int x, int) { return Samples{std::uint16_t(x)}; }); },
         2, 0, {170, 170, 170, 255}, 0},
        {"grey png with a tRNS key",
         [] { return handmadePng(2, 1, 8, 0, false, [](int x, int) { return Samples{std::uint16_t(x ? 77 : 78)}; },
                                 chunk("tRNS", std::string("\0\x4D", 2))); },
         1, 0, {77, 77, 77, 0}, 0},
        {"16-bit rgb png with a tRNS key keeps the other pixels opaque",
         [] {
             return handmadePng(2, 1, 16, 2, false,
                                [](int x, int) { return x ? Samples{0x8080, 0x4040, 0xC0C0} : Samples{1, 2, 3}; },
                                chunk("tRNS", std::string("\0\x01\0\x02\0\x03", 6)));
         },
         1, 0, {128, 64, 192, 255}, 0},
        {"4-bit palette png with tRNS",
         [] {
             return handmadePng(3, 1, 4, 3, false, [](int x, int) { return Samples{std::uint16_t(x)}; },
                                chunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9)) +
                                    chunk("tRNS", std::string("\xFF\x80", 2)));
         },
         1, 0, {0x40, 0x50, 0x60, 0x80}, 0},
        {"baseline jpeg", [] { return testsupport::makeJpeg(32, 16, halves(32, 16, kRed, kBlue)); }, 28, 8,
         {0, 0, 255, 255}, 12},
        {"progressive jpeg", [] { return testsupport::makeJpeg(32, 16, halves(32, 16, kRed, kBlue), 95, true); }, 3, 3,
         {255, 0, 0, 255}, 12},
        {"grey jpeg", [] { return testsupport::makeJpeg(16, 16, testsupport::solid(16, 16, {90, 90, 90, 255}), 95,
                                                        false, true); },
         5, 5, {90, 90, 90, 255}, 3},
        {"cmyk jpeg red", [&] { return makeCmykJpeg(8, 8, cmykRed); }, 4, 4, {255, 0, 0, 255}, 4},
        {"cmyk jpeg with half black", [&] { return makeCmykJpeg(8, 8, cmykGrey); }, 4, 4, {128, 128, 128, 255}, 4},
        {"jpeg cut short keeps what decoded", [] { return jpegCutShort(64, 64); }, 5, 2, {255, 0, 0, 255}, 12},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const imageio::Decoded d = decode(write("pixels.bin", c.bytes()));
        ASSERT_EQ(d.rgba.channels, 4);
        EXPECT_EQ(d.rgba.width, d.own.width);
        expectNear(pixelAt(d.rgba, c.x, c.y), c.expected, c.tolerance);
    }
}

// Once every row is decoded the picture is shown, whatever follows it: a copy cut short at the very
// end, or a writer that never wrote the end chunk, loaded before and must load still. A file that
// runs out before its last row fails, down to the pixel stream's own checksum.
TEST_F(ImageTest, PngLoadsOnceItsLastRowIsDecodedAndFailsBefore) {
    const auto pixel = [](int x, int y) { return Samples{std::uint16_t(x * 6), std::uint16_t(y * 9), 77}; };
    const std::string plain = handmadePng(37, 23, 8, 2, false, pixel);
    const std::string adam7 = handmadePng(37, 23, 8, 2, true, pixel);
    const std::size_t iend = 12;  // length, type and CRC of an empty chunk
    // Where a file's pixel stream starts (after the IDAT length and type) and how long it is.
    const auto idat = [](const std::string& png) {
        const std::size_t at = png.find("IDAT");
        return std::pair<std::size_t, std::size_t>{at + 4, png.size() - iend - 4 - (at + 4)};
    };
    struct EndCase {
        const char* name;
        const std::string* whole;
        std::string bytes;
        bool shown;
    };
    std::string badEnd = plain;
    badEnd.back() = static_cast<char>(~badEnd.back());
    const std::vector<EndCase> cases = {
        {"no end chunk", &plain, plain.substr(0, plain.size() - iend), true},
        {"end chunk with a bad CRC", &plain, badEnd, true},
        {"interlaced, no end chunk", &adam7, adam7.substr(0, adam7.size() - iend), true},
        {"cut inside the last IDAT", &plain, plain.substr(0, idat(plain).first + idat(plain).second * 9 / 10), false},
        {"cut inside the last IDAT's CRC", &plain, plain.substr(0, plain.size() - iend - 2), false},
        {"interlaced, cut before its last pass", &adam7,
         adam7.substr(0, idat(adam7).first + idat(adam7).second * 2 / 5), false},
    };
    int n = 0;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string path = write("end" + std::to_string(n++) + ".png", c.bytes);
        ofImage image;
        const bool loaded = image.load(path);
        EXPECT_EQ(loaded, c.shown);
        if (!loaded) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{failureLine(path)});
            continue;
        }
        EXPECT_TRUE(log.lines().empty());
        const imageio::Decoded got = decode(path);
        const imageio::Decoded want = decode(write("whole.png", *c.whole));
        ASSERT_EQ(got.rgba.bytes(), want.rgba.bytes());
        EXPECT_EQ(0, std::memcmp(got.rgba.data.get(), want.rgba.data.get(), want.rgba.bytes()));
    }
}

// A file's own samples, not a gamma, decide what is shown: 16-bit samples come out as their 8-bit
// twins (v * 255 / 65535, rounded), whole or reduced, plain or interlaced.
TEST_F(ImageTest, SixteenBitPicturesShowAsTheirEightBitTwins) {
    constexpr int kW = 9, kH = 6;
    const std::uint16_t levels[] = {0x8080, 0x4000, 0xC0C0, 0x2020, 0x1234, 0xFEDC, 0x7F7F, 0x9999, 0x0101, 0xE000};
    const std::uint16_t alphas[] = {0xFFFF, 0x8080, 0x4040, 0xFFFF, 0xC000};
    struct Case {
        const char* name;
        int colourType;
        int channels;
    };
    const std::vector<Case> cases = {{"grey", 0, 1}, {"grey+alpha", 4, 2}, {"rgb", 2, 3}, {"rgba", 6, 4}};
    for (const Case& c : cases) {
        const auto sixteen = [&](int x, int y) {
            Samples s;
            for (int k = 0; k < c.channels; ++k) {
                const bool alpha = (c.channels == 2 || c.channels == 4) && k == c.channels - 1;
                s.push_back(alpha ? alphas[(x + y) % 5] : levels[(x * 3 + y * 7 + k) % 10]);
            }
            return s;
        };
        const auto eight = [&](int x, int y) {
            Samples s = sixteen(x, y);
            for (std::uint16_t& v : s) v = static_cast<std::uint16_t>((v * 255u + 32767u) / 65535u);
            return s;
        };
        for (const imageio::Limits limits : {imageio::Limits{}, imageio::Limits{4, 3}}) {
            for (const bool interlaced : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (limits.maxWidth ? ", reduced" : ", whole") +
                             (interlaced ? ", interlaced" : ""));
                const imageio::Decoded wide =
                    decode(write("16.png", handmadePng(kW, kH, 16, c.colourType, interlaced, sixteen)), limits);
                const imageio::Decoded twin =
                    decode(write("8.png", handmadePng(kW, kH, 8, c.colourType, false, eight)), limits);
                ASSERT_EQ(wide.rgba.width, twin.rgba.width);
                ASSERT_EQ(wide.rgba.height, twin.rgba.height);
                for (int y = 0; y < twin.rgba.height; ++y)
                    for (int x = 0; x < twin.rgba.width; ++x) {
                        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                        expectNear(pixelAt(wide.rgba, x, y), pixelAt(twin.rgba, x, y), 1);
                    }
            }
        }
    }
    // The first report of the fault: mid-grey, 0x8080, showed as 186.
    const imageio::Decoded grey =
        decode(write("grey.png", handmadePng(1, 1, 16, 0, false, [](int, int) { return Samples{0x8080}; })));
    expectNear(pixelAt(grey.rgba, 0, 0), {128, 128, 128, 255}, 0);
}

// An interlaced file arrives pass by pass, each pixel added to its box where it lands: whole or
// reduced, it must come out exactly as the same picture stored plainly, down to passes that are empty.
TEST_F(ImageTest, InterlacedPicturesComeOutAsTheirPlainTwins) {
    struct Kind {
        const char* name;
        int depth, colourType, channels;
        std::string extra;
    };
    std::string palette;
    for (int i = 0; i < 16; ++i) palette += {static_cast<char>(i * 16), static_cast<char>(255 - i * 9), static_cast<char>(i * 5)};
    const std::vector<Kind> kinds = {
        {"grey", 8, 0, 1, ""},
        {"rgb", 8, 2, 3, ""},
        {"rgba", 8, 6, 4, ""},
        {"palette with tRNS", 8, 3, 1, chunk("PLTE", palette) + chunk("tRNS", std::string("\x00\x40\xFF\x90", 4))},
        {"16-bit grey+alpha", 16, 4, 2, ""},
    };
    const std::vector<imageio::Size> sizes = {{1, 1}, {2, 1}, {3, 5}, {37, 23}};
    for (const Kind& k : kinds) {
        const auto pixel = [&](int x, int y) {
            Samples s;
            const int top = k.colourType == 3 ? 15 : (1 << k.depth) - 1;
            for (int c = 0; c < k.channels; ++c) s.push_back(static_cast<std::uint16_t>((x * 37 + y * 101 + c * 59) * 97 % (top + 1)));
            return s;
        };
        for (const imageio::Size size : sizes) {
            for (const imageio::Limits limits : {imageio::Limits{}, imageio::Limits{10, 10}}) {
                SCOPED_TRACE(std::string(k.name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                             (limits.maxWidth ? " reduced" : " whole"));
                const imageio::Decoded plain = decode(
                    write("plain.png", handmadePng(size.width, size.height, k.depth, k.colourType, false, pixel, k.extra)),
                    limits);
                const imageio::Decoded adam7 = decode(
                    write("adam7.png", handmadePng(size.width, size.height, k.depth, k.colourType, true, pixel, k.extra)),
                    limits);
                ASSERT_EQ(adam7.rgba.width, plain.rgba.width);
                ASSERT_EQ(adam7.rgba.height, plain.rgba.height);
                EXPECT_EQ(0, std::memcmp(adam7.rgba.data.get(), plain.rgba.data.get(), plain.rgba.bytes()));
            }
        }
    }
}

TEST_F(ImageTest, ReductionAveragesBoxesAndKeepsInvisibleColourOut) {
    // 2 x 1 into 1 x 1: an opaque blue pixel and a fully transparent red one. Averaging colour
    // without alpha would give purple at the edges of every transparent area.
    const std::vector<Rgba> edge = {{0, 0, 255, 255}, {255, 0, 0, 0}};
    imageio::Decoded d = decode(write("edge.png", testsupport::makePng(2, 1, edge)), {1, 1});
    ASSERT_EQ(d.rgba.width, 1);
    expectNear(pixelAt(d.rgba, 0, 0), {0, 0, 255, 128}, 1);

    // 5 x 1 grey into 2 x 1: every source pixel counts once, in the box it starts in.
    const std::vector<Rgba> ramp = {{0, 0, 0, 255}, {100, 0, 0, 255}, {200, 0, 0, 255}, {40, 0, 0, 255},
                                    {60, 0, 0, 255}};
    d = decode(write("ramp.png", testsupport::makePng(5, 1, ramp, testsupport::PngFormat::Gray)), {2, 2});
    ASSERT_EQ(d.rgba.width, 2);
    ASSERT_EQ(d.rgba.height, 1);
    expectNear(pixelAt(d.rgba, 0, 0), {50, 50, 50, 255}, 0);
    expectNear(pixelAt(d.rgba, 1, 0), {100, 100, 100, 255}, 0);

    // Halves stay halves after a scaled JPEG decode and the filter.
    d = decode(write("halves.jpg", testsupport::makeJpeg(640, 480, halves(640, 480, kRed, kBlue))), {40, 40});
    ASSERT_EQ(d.rgba.width, 40);
    ASSERT_EQ(d.rgba.height, 30);
    expectNear(pixelAt(d.rgba, 5, 15), kRed, 12);
    expectNear(pixelAt(d.rgba, 35, 15), kBlue, 12);
}

// At 1:1 the texture gets the samples as stored: an invisible pixel keeps its colour, which linear
// filtering blends into its visible neighbours when the picture is enlarged. Reduced, the weighted
// average keeps that colour out.
TEST_F(ImageTest, InvisiblePixelsKeepTheirColourUnlessReduced) {
    struct Kind {
        const char* name;
        int depth, colourType;
        Samples invisible, opaque;
        std::string extra;
        Rgba shownInvisible, shownOpaque;
    };
    const std::vector<Kind> kinds = {
        {"grey+alpha", 8, 4, {200, 0}, {40, 255}, "", {200, 200, 200, 0}, {40, 40, 40, 255}},
        {"rgba", 8, 6, {200, 100, 50, 0}, {0, 0, 255, 255}, "", {200, 100, 50, 0}, {0, 0, 255, 255}},
        {"palette with tRNS", 8, 3, {0}, {1},
         chunk("PLTE", std::string("\xC8\x64\x32\x00\x00\xFF", 6)) + chunk("tRNS", std::string("\x00\xFF", 2)),
         {200, 100, 50, 0}, {0, 0, 255, 255}},
        {"16-bit rgba", 16, 6, {0xC8C8, 0x6464, 0x3232, 0}, {0, 0, 0xFFFF, 0xFFFF}, "", {200, 100, 50, 0},
         {0, 0, 255, 255}},
    };
    for (const Kind& k : kinds) {
        // A 4 x 4 checkerboard: every 2 x 2 box holds two of each.
        const auto pixel = [&](int x, int y) { return (x + y) % 2 ? k.opaque : k.invisible; };
        for (const bool interlaced : {false, true}) {
            const std::string path =
                write("alpha.png", handmadePng(4, 4, k.depth, k.colourType, interlaced, pixel, k.extra));
            {
                SCOPED_TRACE(std::string(k.name) + (interlaced ? ", interlaced" : "") + ", 1:1");
                const imageio::Decoded whole = decode(path);
                ASSERT_EQ(whole.rgba.width, 4);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        expectNear(pixelAt(whole.rgba, x, y), (x + y) % 2 ? k.shownOpaque : k.shownInvisible, 0);
            }
            SCOPED_TRACE(std::string(k.name) + (interlaced ? ", interlaced" : "") + ", reduced");
            const imageio::Decoded reduced = decode(path, {2, 2});
            ASSERT_EQ(reduced.rgba.width, 2);
            Rgba half = k.shownOpaque;
            half.a = 128;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) expectNear(pixelAt(reduced.rgba, x, y), half, 0);
        }
    }
}

TEST(ImageReduce, LargePictureReducedRowByRowKeepsEveryBand) {
    // 4096 x 4096 grey, each band of 64 rows one level darker than the next: every output row must
    // carry its own band's level, summed from its own rows only.
    imageio::Pixels src;
    ASSERT_TRUE(src.allocate(4096, 4096, 1));
    for (int y = 0; y < 4096; ++y) std::memset(src.data.get() + static_cast<std::size_t>(y) * 4096, y / 64, 4096);
    imageio::RowReducer reducer;
    ASSERT_TRUE(reducer.start({4096, 4096}, 1, {64, 64}, false));
    for (int y = 0; y < 4096; ++y) reducer.addRow(src.data.get() + static_cast<std::size_t>(y) * 4096);
    imageio::Pixels out;
    reducer.finish(out);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; x += 21) ASSERT_EQ(pixelAt(out, x, y).r, y) << x << "," << y;
}

TEST(ImageFit, FitsTheBoxKeepingTheAspect) {
    struct Case {
        imageio::Size own;
        imageio::Limits box;
        imageio::Size fitted;
    };
    const std::vector<Case> cases = {
        {{4960, 7016}, {1920, 1080}, {764, 1080}},
        {{7016, 4960}, {1920, 1080}, {1528, 1080}},
        {{4000, 1000}, {1920, 1080}, {1920, 480}},
        {{800, 600}, {1920, 1080}, {800, 600}},
        {{800, 600}, {0, 0}, {800, 600}},
        {{100000, 2}, {1920, 1080}, {1920, 1}},
        {{20000, 100}, {16384, 16384}, {16384, 82}},
    };
    for (const Case& c : cases) {
        const imageio::Size s = imageio::fitWithin(c.own, c.box);
        EXPECT_EQ(s.width, c.fitted.width) << c.own.width << "x" << c.own.height;
        EXPECT_EQ(s.height, c.fitted.height) << c.own.width << "x" << c.own.height;
    }
}

}  // namespace
