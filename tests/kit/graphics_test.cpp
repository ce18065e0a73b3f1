// Tests of the kit's drawing state on the headless backend: rectangle mode, the matrix stack,
// colour and background, as the final corners and rgba of the quads recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics_state.h"
#include "ofMain.h"
#include "ofkit/headless.h"

namespace {

namespace headless = ofkit::headless;

constexpr ofkit::backend::TextureId texture = 7;

struct Corners {
    float x[4];
    float y[4];
};

class Graphics : public ::testing::Test {
protected:
    void SetUp() override {
        headless::reset();
        headless::setScreenSize(800, 600);
        ofGLFWWindowSettings settings;
        settings.setSize(640, 480);
        settings.windowMode = OF_FULLSCREEN;
        window = ofCreateWindow(settings);
    }
    void TearDown() override { headless::reset(); }

    // The one quad drawn since the last call.
    headless::Quad lastQuad() {
        const auto& quads = headless::current().quads;
        EXPECT_EQ(quads.size(), 1u);
        headless::Quad q = quads.empty() ? headless::Quad{} : quads.back();
        headless::clearRecord();
        return q;
    }

    std::shared_ptr<ofAppBaseWindow> window;
};

void expectCorners(const headless::Quad& q, const Corners& want) {
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("corner " + std::to_string(i));
        EXPECT_FLOAT_EQ(q.x[i], want.x[i]);
        EXPECT_FLOAT_EQ(q.y[i], want.y[i]);
    }
}

// Corners run top-left, top-right, bottom-right, bottom-left.
TEST_F(Graphics, PlacementThroughRectModeAndMatrix) {
    struct Case {
        const char* name;
        void (*transform)();
        float x, y, w, h;
        Corners want;
    };
    const Case cases[] = {
        {"corner mode places the top-left corner", [] {}, 10, 20, 40, 30, {{10, 50, 50, 10}, {20, 20, 50, 50}}},
        {"centre mode centres on the point", [] { ofSetRectMode(OF_RECTMODE_CENTER); }, 100, 100, 40, 30,
         {{80, 120, 120, 80}, {85, 85, 115, 115}}},
        {"centre mode, odd size: half pixels stay", [] { ofSetRectMode(OF_RECTMODE_CENTER); }, 0, 0, 5, 3,
         {{-2.5f, 2.5f, 2.5f, -2.5f}, {-1.5f, -1.5f, 1.5f, 1.5f}}},
        // What the display does for a 400 x 100 picture in an 800 x 600 window.
        {"translate to the centre, scale 2, centre mode",
         [] {
             ofSetRectMode(OF_RECTMODE_CENTER);
             ofTranslate(400, 300, 0);
             ofScale(2, 2, 1);
         },
         0, 0, 400, 100, {{0, 800, 800, 0}, {200, 200, 400, 400}}},
        {"scale then translate: the translation is scaled",
         [] {
             ofScale(2, 3, 1);
             ofTranslate(10, 10, 0);
         },
         0, 0, 1, 1, {{20, 22, 22, 20}, {30, 30, 33, 33}}},
        {"translations add up", [] {
             ofTranslate(5, 6);
             ofTranslate(-2, 10);
         },
         0, 0, 1, 1, {{3, 4, 4, 3}, {16, 16, 17, 17}}},
        {"z moves and scales nothing",
         [] {
             ofTranslate(0, 0, 100);
             ofScale(1, 1, 5);
         },
         1, 2, 3, 4, {{1, 4, 4, 1}, {2, 2, 6, 6}}},
        {"pop restores what push saved",
         [] {
             ofTranslate(1, 1);
             ofPushMatrix();
             ofTranslate(50, 50);
             ofScale(4, 4);
             ofPopMatrix();
         },
         0, 0, 2, 2, {{1, 3, 3, 1}, {1, 1, 3, 3}}},
        {"nested pushes pop one level each",
         [] {
             ofPushMatrix();
             ofTranslate(10, 0);
             ofPushMatrix();
             ofTranslate(100, 0);
             ofPopMatrix();
         },
         0, 0, 1, 1, {{10, 11, 11, 10}, {0, 0, 1, 1}}},
        {"an unmatched pop changes nothing",
         [] {
             ofTranslate(7, 8);
             ofPopMatrix();
         },
         0, 0, 1, 1, {{7, 8, 8, 7}, {8, 8, 9, 9}}},
        {"a negative scale mirrors", [] { ofScale(-1, 1); }, 10, 0, 5, 1, {{-10, -15, -15, -10}, {0, 0, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ofkit::resetGraphicsState();
        c.transform();
        ofkit::drawTexture(texture, c.x, c.y, c.w, c.h);
        const headless::Quad q = lastQuad();
        EXPECT_EQ(q.texture, texture);
        expectCorners(q, c.want);
    }
}

TEST_F(Graphics, ColourTintsQuadsClampedToBytes) {
    struct Case {
        const char* name;
        void (*set)();
        float r, g, b, a;
    };
    const Case cases[] = {
        {"starts opaque white", [] {}, 1, 1, 1, 1},
        {"rgba", [] { ofSetColor(255, 255, 255, 128); }, 1, 1, 1, 128 / 255.0f},
        {"alpha 1", [] { ofSetColor(10, 20, 30, 1); }, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1 / 255.0f},
        {"grey is opaque", [] {
             ofSetColor(0, 0, 0, 5);
             ofSetColor(200);
         },
         200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1},
        {"out of range clamps", [] { ofSetColor(300, -5, 128, 999); }, 1, 0, 128 / 255.0f, 1},
        {"grey out of range clamps", [] { ofSetColor(-1); }, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ofkit::resetGraphicsState();
        c.set();
        ofkit::drawTexture(texture, 0, 0, 1, 1);
        const headless::Quad q = lastQuad();
        EXPECT_FLOAT_EQ(q.r, c.r);
        EXPECT_FLOAT_EQ(q.g, c.g);
        EXPECT_FLOAT_EQ(q.b, c.b);
        EXPECT_FLOAT_EQ(q.a, c.a);
    }
}

// A clear covers the whole frame, so it takes the place of everything drawn before it.
TEST_F(Graphics, BackgroundClearsToGreyAndAlphaClamped) {
    const struct {
        void (*clear)();
        float grey, alpha;
    } cases[] = {
        {[] { ofBackground(0, 255); }, 0, 1},
        {[] { ofBackground(51); }, 51 / 255.0f, 1},
        {[] { ofBackground(300, -4); }, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grey);
        ofkit::drawTexture(texture, 0, 0, 1, 1);
        c.clear();
        const auto& clears = headless::current().clears;
        ASSERT_EQ(clears.size(), 1u);
        EXPECT_FLOAT_EQ(clears[0].r, c.grey);
        EXPECT_FLOAT_EQ(clears[0].g, c.grey);
        EXPECT_FLOAT_EQ(clears[0].b, c.grey);
        EXPECT_FLOAT_EQ(clears[0].a, c.alpha);
        EXPECT_TRUE(headless::current().quads.empty());
    }
}

TEST_F(Graphics, RectModeIsKeptUntilChanged) {
    EXPECT_EQ(ofGetRectMode(), OF_RECTMODE_CORNER);
    ofSetRectMode(OF_RECTMODE_CENTER);
    EXPECT_EQ(ofGetRectMode(), OF_RECTMODE_CENTER);
    ofSetColor(1, 2, 3, 4);
    ofkit::drawTexture(texture, 0, 0, 2, 2);
    EXPECT_EQ(ofGetRectMode(), OF_RECTMODE_CENTER);
    ofSetRectMode(OF_RECTMODE_CORNER);
    EXPECT_EQ(ofGetRectMode(), OF_RECTMODE_CORNER);
}

// A new start of the kit must not inherit colour, mode or a transform from an earlier run.
TEST_F(Graphics, NewWindowStartsFromDefaultState) {
    ofSetRectMode(OF_RECTMODE_CENTER);
    ofSetColor(1, 2, 3, 4);
    ofPushMatrix();
    ofTranslate(100, 100);
    ofGLFWWindowSettings settings;
    window = ofCreateWindow(settings);
    ofPopMatrix();  // unmatched now: the stack was emptied
    ofkit::drawTexture(texture, 0, 0, 2, 2);
    const headless::Quad q = lastQuad();
    expectCorners(q, {{0, 2, 2, 0}, {0, 0, 2, 2}});
    EXPECT_FLOAT_EQ(q.r, 1);
    EXPECT_FLOAT_EQ(q.a, 1);
}

}  // namespace
