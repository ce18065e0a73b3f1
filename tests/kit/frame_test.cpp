// Tests of the frame record on the headless backend: a frame equal to the one on screen is skipped,
// whatever forces a redraw does so exactly once, and a quad at alpha 0 never reaches the backend.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ofMain.h"
#include "ofkit/headless.h"
#include "test_support.h"

namespace {

namespace headless = ofkit::headless;

// Black, then its picture (if any) at its alpha values, one quad for each, every frame alike.
class StillApp : public ofBaseApp {
public:
    void draw() override {
        ofBackground(0, 255);
        for (int alpha : alphas) {
            ofSetColor(255, 255, 255, alpha);
            if (picture.isAllocated()) picture.draw(0, 0);
        }
        ofSetColor(255);
    }
    ofImage picture;
    std::vector<int> alphas{255};
};

class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        headless::reset();
        // The window and full screen the same size: only the switch itself tells them apart.
        headless::setScreenSize(1024, 768);
        ofGLFWWindowSettings settings;
        settings.setSize(1024, 768);
        settings.windowMode = OF_FULLSCREEN;
        auto window = ofCreateWindow(settings);
        app = std::make_shared<StillApp>();
        ofRunApp(window, app);
    }
    void TearDown() override { headless::reset(); }

    std::string picture(const std::string& name, testsupport::Rgba colour) {
        const std::string path = dir / name;
        testsupport::writeFile(path, testsupport::makePng(8, 6, testsupport::solid(8, 6, colour)));
        return path;
    }

    // Runs n frames and gives which of them were presented.
    std::vector<bool> run(int n) {
        std::vector<bool> presented;
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(headless::stepFrame());
            presented.push_back(headless::frames().back().presented);
        }
        return presented;
    }

    testsupport::TempDir dir;
    std::shared_ptr<StillApp> app;
};

std::vector<bool> onceThenSkipped(int n) {
    std::vector<bool> v(n, false);
    v[0] = true;
    return v;
}

TEST_F(Frames, AStillFrameIsPresentedOnceThenSkipped) {
    ASSERT_TRUE(app->picture.load(picture("a.png", {200, 40, 40, 255})));
    EXPECT_EQ(run(120), onceThenSkipped(120));
    for (std::size_t i = 1; i < headless::frames().size(); ++i) {
        EXPECT_TRUE(headless::frames()[i].clears.empty());
        EXPECT_TRUE(headless::frames()[i].quads.empty());
    }
    ASSERT_EQ(headless::shown().quads.size(), 1u);
    EXPECT_EQ(headless::shown().quads[0].a, 1.0f);
}

// Each of these leaves the frame's record as it was, yet the screen must be drawn again, once.
TEST_F(Frames, WhatForcesOnePresentedFrame) {
    const struct {
        const char* name;
        std::function<void(StillApp&)> act;
    } cases[] = {
        {"full screen off", [](StillApp&) { ofSetFullscreen(false); }},
        {"full screen on", [](StillApp&) { ofSetFullscreen(true); }},
        {"window exposed", [](StillApp&) { headless::expose(); }},
        // The old texture's name comes back for the new picture, with the same size and corners.
        {"new texture", [this](StillApp& a) { ASSERT_TRUE(a.picture.load(picture("b.png", {40, 200, 40, 255}))); }},
    };
    ASSERT_TRUE(app->picture.load(picture("a.png", {200, 40, 40, 255})));
    const unsigned firstTexture = headless::uploads().at(0).texture;
    run(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.act(*app);
        EXPECT_EQ(run(4), onceThenSkipped(4));
        ASSERT_EQ(headless::shown().quads.size(), 1u);
        EXPECT_EQ(headless::shown().quads[0].texture, firstTexture);
    }
    EXPECT_EQ(headless::uploads().size(), 2u);
}

TEST_F(Frames, ATintOrPlaceChangePresentsTheFrame) {
    ASSERT_TRUE(app->picture.load(picture("a.png", {200, 40, 40, 255})));
    run(2);
    app->alphas = {254};
    EXPECT_EQ(run(3), onceThenSkipped(3));
    headless::setScreenSize(1280, 1024);  // the window grows; the quad stays where it was
    EXPECT_EQ(run(3), onceThenSkipped(3));
}

TEST_F(Frames, AQuadAtAlphaZeroIsNotDrawnWhileTranslucentOnesAre) {
    ASSERT_TRUE(app->picture.load(picture("a.png", {200, 40, 40, 255})));
    app->alphas = {0, 100, 0, 200};
    run(1);
    const std::vector<headless::Quad>& quads = headless::shown().quads;
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_FLOAT_EQ(quads[0].a, 100 / 255.0f);
    EXPECT_FLOAT_EQ(quads[1].a, 200 / 255.0f);
}

}  // namespace
