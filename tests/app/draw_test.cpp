// Tests of the display application's drawing, through the headless backend's record: placement and
// scale, opacity per fade state, the empty-list rule and the colour left behind by every frame.
#include <filesystem>
#include <functional>

#include "app_harness.h"

using namespace apptest;

namespace {

// Draws a marker after the application's frame: its tint is the colour the frame left behind.
class ProbedApp : public ofApp {
public:
    void draw() override {
        ofApp::draw();
        if (probe.isAllocated()) probe.draw(0, 0);
    }
    ofImage probe;
};

}  // namespace

TEST(AppDraw, FitAndCentre) {
    const struct {
        int pictureW, pictureH, screenW, screenH;
        float left, top, right, bottom;
    } rows[] = {
        {400, 100, 800, 600, 0, 200, 800, 400},       // scale 2 by the width
        {200, 200, 800, 600, 100, 0, 700, 600},       // scale 3 by the height
        {400, 300, 800, 600, 0, 0, 800, 600},         // both ratios 2: the whole window
        {400, 300, 801, 601, -0.5f, -0.375f, 800.5f, 600.375f},  // centre (400, 300), rounded down
        {200, 200, 801, 601, 99.5f, -0.5f, 700.5f, 600.5f},
        {10, 5, 800, 600, 0, 100, 800, 500},  // small pictures are scaled up just the same
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.pictureW) + "x" + std::to_string(row.pictureH) + " in " +
                     std::to_string(row.screenW) + "x" + std::to_string(row.screenH));
        AppRun run;
        headless::setScreenSize(row.screenW, row.screenH);
        run.writeSettings(5, "255");
        run.addPicture("a.png", row.pictureW, row.pictureH);
        run.start();
        run.frame();  // the cut: the picture opaque, over its copy at alpha 0, which is not drawn

        const std::vector<headless::Quad>& quads = run.lastQuads();
        ASSERT_EQ(quads.size(), 1u);
        for (const headless::Quad& q : quads) {
            EXPECT_EQ(q.a, 1.0f);
            EXPECT_EQ(q.r, 1.0f);
            EXPECT_EQ(q.g, 1.0f);
            EXPECT_EQ(q.b, 1.0f);
            const float xs[4] = {row.left, row.right, row.right, row.left};
            const float ys[4] = {row.top, row.top, row.bottom, row.bottom};
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(q.x[i], xs[i], 1e-3) << "corner " << i;
                EXPECT_NEAR(q.y[i], ys[i], 1e-3) << "corner " << i;
            }
        }
    }
}

TEST(AppDraw, NothingForAnEmptyList) {
    AppRun run;
    run.writeSettings(5, "255");
    run.addPicture("a.png", 40, 30);
    ofApp* app = run.start();
    run.frame();
    ASSERT_EQ(run.lastQuads().size(), 1u);

    // The folder empties: the watcher announces nothing, so the picture stays until the list is
    // refreshed; refreshed empty, nothing is drawn although the incoming image still holds it.
    std::filesystem::remove(run.pathOf("a.png"));
    run.checkFrame();
    EXPECT_EQ(run.lastQuads().size(), 1u);
    app->refreshFileList();
    EXPECT_EQ(app->currentIndex, -1);
    EXPECT_FALSE(app->currentImage.isAllocated());
    ASSERT_TRUE(app->nextImage.isAllocated());
    ASSERT_EQ(app->alphaNext, 255);
    run.frames(2);
    EXPECT_TRUE(run.lastQuads().empty());
    ASSERT_EQ(headless::shown().clears.size(), 1u);
    EXPECT_EQ(headless::shown().clears[0].a, 1.0f);

    // A picture arriving later is brought in as the newest entry.
    run.addPicture("b.png", 20, 20);
    run.checkFrame();
    EXPECT_EQ(app->currentIndex, 0);
    ASSERT_EQ(run.lastQuads().size(), 1u);
    EXPECT_EQ(textureSize(run.lastQuads()[0].texture), std::make_pair(20, 20));
}

TEST(AppDraw, OpacityPerStateAndWhiteAtTheEndOfEveryFrame) {
    AppRun run;
    run.writeSettings(1, "25");
    const std::string probeFile = run.data / "probe.png";
    testsupport::writeFile(probeFile, testsupport::makePng(2, 2, testsupport::solid(2, 2, {0, 0, 255, 255})));
    ProbedApp* app = run.start<ProbedApp>();  // an empty folder: nothing to show yet
    ASSERT_TRUE(app->probe.load(probeFile));

    // The frames of: an empty list; the first transition (nothing to fade out); an idle picture; a
    // second transition; a fade to black; and after it.
    int checked = 0;
    auto checkFrames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            run.frame();
            const std::vector<headless::Quad>& quads = run.lastQuads();
            ASSERT_FALSE(quads.empty());
            const headless::Quad& last = quads.back();
            ASSERT_EQ(textureSize(last.texture), std::make_pair(2, 2));  // the probe
            EXPECT_EQ(last.r, 1.0f);
            EXPECT_EQ(last.g, 1.0f);
            EXPECT_EQ(last.b, 1.0f);
            EXPECT_EQ(last.a, 1.0f);

            // What the application drew: the picture on show at its alpha, then the incoming one
            // while its alpha is above 0; a quad at alpha 0 never reaches the screen.
            std::vector<float> alphas;
            for (std::size_t q = 0; q + 1 < quads.size(); ++q) alphas.push_back(quads[q].a * 255.0f);
            std::vector<float> expected;
            if (app->currentImage.isAllocated() && app->alphaCurrent > 0) expected.push_back(static_cast<float>(app->alphaCurrent));
            if (app->nextImage.isAllocated() && app->alphaNext > 0) expected.push_back(static_cast<float>(app->alphaNext));
            ASSERT_EQ(alphas.size(), expected.size());
            for (std::size_t q = 0; q < alphas.size(); ++q) EXPECT_NEAR(alphas[q], expected[q], 1e-3);
            ++checked;
        }
    };

    checkFrames(3);
    run.addPicture("a.png", 40, 30);
    headless::advanceTime(checkInterval + 1.0);
    checkFrames(25);
    EXPECT_FALSE(app->fading);
    run.addPicture("b.png", 20, 20);
    headless::advanceTime(checkInterval + 1.0);
    checkFrames(25);
    headless::pressKey(' ');
    checkFrames(15);
    EXPECT_FALSE(app->currentImage.isAllocated());
    EXPECT_EQ(checked, 68);
}

// Every frame of a fade changes the picture and is presented; once the fade has ended the same
// picture is presented once and then left on screen, frame after frame.
TEST(AppDraw, FadesArePresentedEveryFrameAStillPictureOnce) {
    AppRun run;
    run.writeSettings(5, "5");
    run.addPicture("a.png", 40, 30);
    ofApp* app = run.start();
    run.settle();
    run.addPicture("b.png", 20, 20);
    const auto presentedSince = [](std::size_t first) {
        std::vector<bool> presented;
        for (std::size_t i = first; i < headless::frames().size(); ++i) presented.push_back(headless::frames()[i].presented);
        return presented;
    };

    struct Step {
        const char* name;
        std::function<void()> start;
        int fadeUpdates;
    };
    const Step steps[] = {
        {"transition", [&] { run.checkFrame(); }, 101},
        {"fade to black", [&] {
             headless::pressKey(' ');
             run.frame();
         },
         51},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t first = headless::frames().size();
        step.start();
        ASSERT_TRUE(app->fading);
        EXPECT_EQ(1 + run.finishFade(), step.fadeUpdates);
        EXPECT_EQ(presentedSince(first), std::vector<bool>(step.fadeUpdates, true));

        const std::size_t still = headless::frames().size();
        run.frames(180);
        EXPECT_EQ(presentedSince(still), std::vector<bool>(180, false));
    }
    EXPECT_TRUE(run.lastQuads().empty());
}
