// Tests of the real GLFW/OpenGL backend on a virtual X server (run through with-xvfb.sh, whose
// screen is 1280 x 1024): window modes and sizes, full-screen switching, a texture drawn at a known
// alpha read back from the window, a still picture kept on screen through skipped frames and drawn
// again after being covered, and keys typed through the XTEST extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "backend.h"
#include "frame.h"
#include "glfw_gl.h"
#include "graphics_state.h"
#include "ofMain.h"
#include "runner.h"
#include "x11_window.h"

namespace {

using x11test::grabCurrentWindow;
using x11test::Pixel;
using x11test::Screen;

constexpr int screenWidth = 1280;
constexpr int screenHeight = 1024;

// Draws what the test asks, every frame.
class ProbeApp : public ofBaseApp {
public:
    std::function<void()> paint;
    void draw() override {
        if (paint) paint();
    }
};

std::shared_ptr<ofAppBaseWindow> open(ofWindowMode mode) {
    ofGLFWWindowSettings settings;
    settings.setSize(1024, 768);
    settings.windowMode = mode;
    return ofCreateWindow(settings);
}

void expectNear(const Pixel& got, const Pixel& want, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_NEAR(got.r, want.r, 2);
    EXPECT_NEAR(got.g, want.g, 2);
    EXPECT_NEAR(got.b, want.b, 2);
}

// Places a w x h picture as the display does: centred, scaled to fit the window, in the current
// colour and rectangle mode.
void drawFitted(ofkit::backend::TextureId texture, float w, float h) {
    const float wr = static_cast<float>(ofGetWidth()) / w;
    const float hr = static_cast<float>(ofGetHeight()) / h;
    const float scale = hr > wr ? wr : hr;
    ofPushMatrix();
    ofTranslate(static_cast<float>(ofGetWidth() / 2), static_cast<float>(ofGetHeight() / 2), 0);
    ofScale(scale, scale, 1);
    ofkit::drawTexture(texture, 0, 0, w, h);
    ofPopMatrix();
}

class GlBackend : public ::testing::Test {
protected:
    void TearDown() override { ofkit::shutdown(); }
};

TEST_F(GlBackend, WindowModesGiveTheirSizes) {
    struct Case {
        ofWindowMode mode;
        bool fullscreen;
        int width, height;
    };
    const Case cases[] = {
        {OF_WINDOW, false, 1024, 768},
        {OF_FULLSCREEN, true, screenWidth, screenHeight},
        {OF_GAME_MODE, true, screenWidth, screenHeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto window = open(c.mode);
        ASSERT_TRUE(window);
        EXPECT_EQ(ofkit::backend::isFullscreen(), c.fullscreen);
        EXPECT_EQ(ofGetWidth(), c.width);
        EXPECT_EQ(ofGetHeight(), c.height);
        const ofkit::backend::TextureLimits limits = ofkit::backend::textureLimits();
        EXPECT_EQ(limits.screenWidth, screenWidth);
        EXPECT_EQ(limits.screenHeight, screenHeight);
        EXPECT_GE(limits.maxTextureSide, 2048);
    }
}

// A 48 x 32 texture of six 16 x 16 blocks, drawn white at alpha 128, centred and scaled by 4, over
// black. Texel alpha and colour alpha multiply; the rows must come out top row first.
TEST_F(GlBackend, TextureAtAlphaOverBlack) {
    auto window = open(OF_FULLSCREEN);
    const Pixel blocks[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {{255, 255, 255}, {128, 128, 128}, {255, 255, 255}}};
    const int blockAlpha[2][3] = {{255, 255, 255}, {255, 255, 128}};
    std::vector<std::uint8_t> rgba(48 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 48; ++x) {
            const Pixel& p = blocks[y / 16][x / 16];
            std::uint8_t* t = &rgba[(static_cast<std::size_t>(y) * 48 + x) * 4];
            t[0] = static_cast<std::uint8_t>(p.r);
            t[1] = static_cast<std::uint8_t>(p.g);
            t[2] = static_cast<std::uint8_t>(p.b);
            t[3] = static_cast<std::uint8_t>(blockAlpha[y / 16][x / 16]);
        }
    }
    const ofkit::backend::TextureId texture = ofkit::backend::uploadTexture(rgba.data(), 48, 32);
    ASSERT_NE(texture, 0u);

    auto app = std::make_shared<ProbeApp>();
    app->paint = [texture] {
        ofBackground(0, 255);
        ofSetRectMode(OF_RECTMODE_CENTER);
        ofSetColor(255, 255, 255, 128);
        ofPushMatrix();
        ofTranslate(ofGetWidth() / 2, ofGetHeight() / 2, 0);
        ofScale(4, 4, 1);
        ofkit::drawTexture(texture, 0, 0, 48, 32);
        ofPopMatrix();
        ofSetColor(255);
    };
    ofRunApp(window, app);
    ASSERT_TRUE(ofkit::runFrame());
    const Screen screen = grabCurrentWindow();
    ASSERT_EQ(screen.width, screenWidth);

    // Drawn 192 x 128 with its top-left corner at (640 - 96, 512 - 64).
    const int left = 544;
    const int top = 448;
    for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 3; ++bx) {
            const double opacity = 128.0 / 255 * blockAlpha[by][bx] / 255;
            const Pixel& b = blocks[by][bx];
            const Pixel want{static_cast<int>(b.r * opacity + 0.5), static_cast<int>(b.g * opacity + 0.5),
                             static_cast<int>(b.b * opacity + 0.5)};
            const int cx = left + 4 * (16 * bx + 8);
            const int cy = top + 4 * (16 * by + 8);
            expectNear(screen.at(cx, cy), want, "block centre");
            expectNear(screen.at(cx - 28, cy - 28), want, "block corner");
        }
    }
    expectNear(screen.at(left - 2, top + 64), {0, 0, 0}, "left of the picture");
    expectNear(screen.at(left + 192 + 1, top + 64), {0, 0, 0}, "right of the picture");
    expectNear(screen.at(640, top - 2), {0, 0, 0}, "above the picture");
    expectNear(screen.at(640, top + 128 + 1), {0, 0, 0}, "below the picture");
    expectNear(screen.at(5, 5), {0, 0, 0}, "screen corner");
    ofkit::backend::freeTexture(texture);
}

// A picture drawn again at other alphas is filtered once and then copied texel for pixel; every
// frame of a fade or a transition must match, to the pixel, the picture drawn straight from its
// texture. Noise is the hardest picture for filtering; the sizes put the edges on whole pixels, on
// pixel centres (odd margins) and between, the picture shrunk and enlarged.
TEST_F(GlBackend, FadeFramesMatchDirectDrawing) {
    struct Case {
        int width, height;
        bool translucent;
        bool twoPictures;  // a cross-fade: the second picture over the first
    };
    const Case cases[] = {
        {1700, 2400, false, false},  // shrunk, upright page: left and right edges between pixels
        {1000, 700, true, false},    // an alpha channel, enlarged, edges on whole pixels
        {1001, 1024, false, false},  // drawn 1:1, left and right edges on pixel centres
        {1280, 1023, true, false},   // top and bottom edges on pixel centres, translucent
        {301, 199, false, true},     // enlarged 4.25 times, a second picture over the first
    };
    const int alphas[] = {255, 254, 200, 129, 128, 127, 64, 17, 2, 1};

    auto window = open(OF_FULLSCREEN);
    auto app = std::make_shared<ProbeApp>();
    ofRunApp(window, app);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.translucent ? " with alpha" : ""));
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(c.width) * c.height * 4);
        std::uint32_t seed = static_cast<std::uint32_t>(c.width * 7919 + c.height);
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            rgba[i] = (i % 4 == 3 && !c.translucent) ? 255 : static_cast<std::uint8_t>(seed >> 24);
        }
        const ofkit::backend::TextureId first = ofkit::backend::uploadTexture(rgba.data(), c.width, c.height);
        std::reverse(rgba.begin(), rgba.end());
        const ofkit::backend::TextureId second = ofkit::backend::uploadTexture(rgba.data(), c.width, c.height);
        ASSERT_NE(first, 0u);
        ASSERT_NE(second, 0u);

        int alpha = 255;
        app->paint = [&] {
            ofBackground(0, 255);
            ofSetRectMode(OF_RECTMODE_CENTER);
            const auto place = [&](ofkit::backend::TextureId texture, int a) {
                ofSetColor(255, 255, 255, a);
                drawFitted(texture, static_cast<float>(c.width), static_cast<float>(c.height));
            };
            place(first, alpha);
            if (c.twoPictures) place(second, 255 - alpha);
            ofSetColor(255);
            ofSetRectMode(OF_RECTMODE_CORNER);
        };
        std::vector<Screen> direct;
        ofkit::glfw_gl::usePictureCache(false);
        for (int a : alphas) {
            alpha = a;
            ofkit::forceRedraw();
            ASSERT_TRUE(ofkit::runFrame());
            direct.push_back(grabCurrentWindow());
        }
        ofkit::glfw_gl::usePictureCache(true);
        for (std::size_t i = 0; i < direct.size(); ++i) {
            alpha = alphas[i];
            ofkit::forceRedraw();
            ASSERT_TRUE(ofkit::runFrame());
            const Screen cached = grabCurrentWindow();
            ASSERT_EQ(cached.width, screenWidth);
            long differing = 0;
            for (std::size_t k = 0; k < cached.rgb.size(); k += 3) {
                if (!std::equal(&cached.rgb[k], &cached.rgb[k] + 3, &direct[i].rgb[k])) ++differing;
            }
            EXPECT_EQ(differing, 0) << "pixels differ at alpha " << alphas[i];
        }
        ofkit::backend::freeTexture(first);
        ofkit::backend::freeTexture(second);
    }
}

// After each switch the drawing must span the new size: a stale projection or viewport would
// leave the far corner black or draw past it.
TEST_F(GlBackend, FullScreenSwitchesAndDrawingFollows) {
    auto window = open(OF_FULLSCREEN);
    const std::uint8_t white[4] = {255, 255, 255, 255};
    const ofkit::backend::TextureId texture = ofkit::backend::uploadTexture(white, 1, 1);
    ASSERT_NE(texture, 0u);
    auto app = std::make_shared<ProbeApp>();
    app->paint = [texture] {
        ofBackground(0, 255);
        ofkit::drawTexture(texture, 0, 0, static_cast<float>(ofGetWidth()) / 2, static_cast<float>(ofGetHeight()));
    };
    ofRunApp(window, app);

    struct Step {
        bool fullscreen;
        int width, height;
    };
    const Step steps[] = {{false, 1024, 768}, {false, 1024, 768}, {true, screenWidth, screenHeight},
                          {true, screenWidth, screenHeight}, {false, 1024, 768}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.fullscreen ? "full screen" : "window");
        ofSetFullscreen(s.fullscreen);
        EXPECT_EQ(ofkit::backend::isFullscreen(), s.fullscreen);
        EXPECT_EQ(ofGetWidth(), s.width);
        EXPECT_EQ(ofGetHeight(), s.height);
        // Two frames: a window switched before it ever swapped is drawn at its old size by Mesa's
        // software driver once, until a swap makes it read the size again.
        ASSERT_TRUE(ofkit::runFrame());
        ASSERT_TRUE(ofkit::runFrame());
        const Screen screen = grabCurrentWindow();
        ASSERT_EQ(screen.width, s.width);
        expectNear(screen.at(1, 1), {255, 255, 255}, "top left");
        expectNear(screen.at(s.width / 2 - 2, s.height - 2), {255, 255, 255}, "bottom, left half");
        expectNear(screen.at(s.width / 2 + 2, s.height - 2), {0, 0, 0}, "bottom, right half");
    }
    ofkit::backend::freeTexture(texture);
}

// A window switched to full screen before it ever swapped: Mesa's software driver draws the first
// frame into a back buffer of the windowed size. The picture of the display's first frames must
// still come out at the full-screen size and stay so through the skipped frames that follow.
TEST_F(GlBackend, StillPictureAfterSwitchBeforeFirstFrameHasTheNewSize) {
    auto window = open(OF_WINDOW);
    // 1000 x 700, no black texel: drawn 1280 x 896, centred, leaving 64 black rows above and below.
    const int width = 1000;
    const int height = 700;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(40 + i % 200);
    const ofkit::backend::TextureId texture = ofkit::backend::uploadTexture(rgba.data(), width, height);
    ASSERT_NE(texture, 0u);
    auto app = std::make_shared<ProbeApp>();
    app->paint = [texture] {
        ofBackground(0, 255);
        ofSetRectMode(OF_RECTMODE_CENTER);
        drawFitted(texture, width, height);
        ofSetRectMode(OF_RECTMODE_CORNER);
    };
    ofRunApp(window, app);
    ofSetFullscreen(true);
    ASSERT_EQ(ofGetWidth(), screenWidth);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ofkit::runFrame());
    const long shown = ofkit::presentedFrames();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(ofkit::runFrame());
    EXPECT_EQ(ofkit::presentedFrames(), shown) << "a still picture is drawn again";

    const Screen screen = grabCurrentWindow();
    ASSERT_EQ(screen.width, screenWidth);
    ASSERT_EQ(screen.height, screenHeight);
    long black = 0;
    long blackInPicture = 0;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            const Pixel p = screen.at(x, y);
            if (p.r != 0 || p.g != 0 || p.b != 0) continue;
            ++black;
            if (y >= 64 && y < screenHeight - 64) ++blackInPicture;
        }
    }
    EXPECT_EQ(black, 64L * 2 * screenWidth);
    EXPECT_EQ(blackInPicture, 0);
    ofkit::backend::freeTexture(texture);
}

// A picture of four coloured corners, blended smoothly between them, drawn over black in the
// middle of the screen, the same every frame; after 10 frames nothing more arrives from X.
std::shared_ptr<ProbeApp> startStillPicture(ofkit::backend::TextureId& texture) {
    auto window = open(OF_FULLSCREEN);
    const std::uint8_t corners[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    texture = ofkit::backend::uploadTexture(corners, 2, 2);
    auto app = std::make_shared<ProbeApp>();
    app->paint = [texture] {
        ofBackground(0, 255);
        ofkit::drawTexture(texture, 100, 100, static_cast<float>(ofGetWidth() - 200), static_cast<float>(ofGetHeight() - 200));
    };
    ofRunApp(window, app);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(ofkit::runFrame());
    return app;
}

// Skipped frames swap nothing, so the window keeps the picture last shown, to the pixel.
TEST_F(GlBackend, StillPictureStaysOnScreenThroughSkippedFrames) {
    ofkit::backend::TextureId texture = 0;
    auto app = startStillPicture(texture);
    ASSERT_NE(texture, 0u);
    const Screen first = grabCurrentWindow();
    ASSERT_EQ(first.width, screenWidth);
    expectNear(first.at(screenWidth / 2, screenHeight / 2), {128, 128, 128}, "middle of the picture");
    const long shown = ofkit::presentedFrames();
    for (int i = 0; i < 240; ++i) ASSERT_TRUE(ofkit::runFrame());  // 4 s at 60 frames a second
    EXPECT_EQ(ofkit::presentedFrames(), shown);
    EXPECT_TRUE(grabCurrentWindow() == first) << "the picture changed on screen";
    ofkit::backend::freeTexture(texture);
}

// Xvfb keeps no copy of a covered window (no compositor, no backing store): uncovering leaves the
// other window's pixels until the kit draws the frame again.
TEST_F(GlBackend, StillPictureIsDrawnAgainAfterBeingCovered) {
    ofkit::backend::TextureId texture = 0;
    auto app = startStillPicture(texture);
    ASSERT_NE(texture, 0u);
    const Screen before = grabCurrentWindow();
    const long shown = ofkit::presentedFrames();

    ASSERT_TRUE(x11test::coverAndUncover(screenWidth, screenHeight));
    ASSERT_FALSE(grabCurrentWindow() == before) << "the window kept its picture while covered: nothing to test";

    for (int i = 0; i < 30; ++i) ASSERT_TRUE(ofkit::runFrame());
    EXPECT_TRUE(grabCurrentWindow() == before) << "the picture was not drawn again";
    EXPECT_GT(ofkit::presentedFrames(), shown);
    ofkit::backend::freeTexture(texture);
}

TEST_F(GlBackend, TextureBeyondTheLimitIsRefused) {
    auto window = open(OF_WINDOW);
    const int side = ofkit::backend::textureLimits().maxTextureSide;
    const std::uint8_t pixel[4] = {0, 0, 0, 0};
    // Refused before the pixels are read, so one pixel of data is enough.
    EXPECT_EQ(ofkit::backend::uploadTexture(pixel, side + 1, 1), 0u);
    EXPECT_EQ(ofkit::backend::uploadTexture(pixel, 1, side + 1), 0u);
    EXPECT_EQ(ofkit::backend::uploadTexture(pixel, 0, 1), 0u);
}

class KeyRecorder : public ofBaseApp {
public:
    std::vector<int> keys;
    int frames = 0;
    void keyPressed(int key) override { keys.push_back(key); }
    void update() override {
        // Typed once the window is mapped and has the pointer; the bound keeps a lost key from
        // hanging the test (10 s at 60 frames a second).
        if (++frames == 3) typed = std::system("xdotool key q Q space Escape") == 0;
        if (frames > 600) ofkit::backend::requestClose();
    }
    bool typed = false;
};

// Keys come as characters (Shift applied), Escape ends the loop and is not delivered.
TEST_F(GlBackend, TypedKeysArriveAsCharactersAndEscapeEndsTheLoop) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    auto window = open(OF_FULLSCREEN);
    auto app = std::make_shared<KeyRecorder>();
    ofRunApp(window, app);
    EXPECT_EQ(ofRunMainLoop(), 0);
    ASSERT_TRUE(app->typed);
    EXPECT_LT(app->frames, 600) << "Escape did not end the loop";
    EXPECT_EQ(app->keys, (std::vector<int>{113, 81, 32}));
}

}  // namespace
