// Tests of the display application: fade steps per speed, keys during and between fades, and new
// files arriving in the middle of a fade.
#include <algorithm>
#include <utility>

#include "app_harness.h"

using namespace apptest;

namespace {

// alphaCurrent and alphaNext after each update of one fade.
using Trace = std::vector<std::pair<int, int>>;

Trace traceFade(AppRun& run) {
    Trace trace;
    while (run.app->fading && trace.size() < 2000) {
        run.frame();
        trace.emplace_back(run.app->alphaCurrent, run.app->alphaNext);
    }
    return trace;
}

struct FadeRow {
    const char* speed;  // as written in settings.json
    int outStep;        // alphaCurrent falls by this much per update, down to 0
    int outSteps;
    int inStep;  // alphaNext rises by this much per update, up to 255
    int inSteps;
    int updatesPerTransition;
    int updatesPerFadeToBlack;
};

// The update that lands on 0 also takes the first fade-in step.
Trace expectedTransition(const FadeRow& row) {
    Trace trace;
    for (int i = 1; i < row.outSteps; ++i) trace.emplace_back(255 - row.outStep * i, 0);
    for (int k = 1; k <= row.inSteps; ++k) trace.emplace_back(0, std::min(255, row.inStep * k));
    return trace;
}

Trace expectedFadeToBlack(const FadeRow& row) {
    Trace trace;
    for (int i = 1; i <= row.outSteps; ++i) trace.emplace_back(std::max(0, 255 - row.outStep * i), 0);
    return trace;
}

}  // namespace

TEST(AppFade, StepsPerSpeed) {
    const FadeRow rows[] = {
        {"5", 5, 51, 5, 51, 101, 51},
        {"2.5", 3, 85, 2, 128, 212, 85},
        {"1", 1, 255, 1, 255, 509, 255},
        {"10", 10, 26, 10, 26, 51, 26},
        {"255", 255, 1, 255, 1, 1, 1},
        {"1e30", 255, 1, 255, 1, 1, 1},  // a cut like 255, with no overflow on the way
        {"1e39", 255, 1, 255, 1, 1, 1},  // beyond a float: the settings hold the largest one
    };
    for (const FadeRow& row : rows) {
        SCOPED_TRACE(std::string("fadeSpeed ") + row.speed);
        AppRun run;
        run.writeSettings(5, row.speed);
        run.addPicture("a.png", 4, 3);
        ofApp* app = run.start();
        ASSERT_TRUE(app->fading);

        const Trace transition = traceFade(run);
        EXPECT_EQ(static_cast<int>(transition.size()), row.updatesPerTransition);
        EXPECT_EQ(transition, expectedTransition(row));
        EXPECT_TRUE(app->currentImage.isAllocated());
        EXPECT_EQ(app->alphaCurrent, 0);
        EXPECT_EQ(app->alphaNext, 255);

        headless::pressKey(' ');
        run.frame();
        ASSERT_TRUE(app->clearAfterFade || row.updatesPerFadeToBlack == 1);
        Trace toBlack{{app->alphaCurrent, app->alphaNext}};
        const Trace rest = traceFade(run);
        toBlack.insert(toBlack.end(), rest.begin(), rest.end());
        EXPECT_EQ(static_cast<int>(toBlack.size()), row.updatesPerFadeToBlack);
        EXPECT_EQ(toBlack, expectedFadeToBlack(row));
        EXPECT_FALSE(app->clearAfterFade);
        EXPECT_FALSE(app->currentImage.isAllocated());
    }
}

TEST(AppFade, SpeedBelowOneIsOneWithANotice) {
    // The value as given, to the float's full precision: 0.9999999 must not read as 1.
    const std::pair<const char*, const char*> rows[] = {
        {"0", "0"}, {"-3", "-3"}, {"0.5", "0.5"}, {"0.9999999", "0.999999881"}};
    for (const auto& [written, logged] : rows) {
        SCOPED_TRACE(std::string("fadeSpeed ") + written);
        AppRun run;
        run.writeSettings(5, written);
        run.addPicture("a.png", 4, 3);
        ofApp* app = run.start();

        const std::string notice = noticeLine(std::string("Fade speed ") + logged + " is below 1, using 1.");
        EXPECT_EQ(std::count(run.log.lines().begin(), run.log.lines().end(), notice), 1)
            << ::testing::PrintToString(run.log.lines());
        EXPECT_EQ(app->fadeSpeed, 1.0f);
        EXPECT_EQ(expectedTransition({written, 1, 255, 1, 255, 509, 255}), traceFade(run));
    }

    AppRun run;
    run.writeSettings(5, "1");
    run.start();
    for (const std::string& line : run.log.lines()) EXPECT_EQ(line.find("Fade speed"), std::string::npos) << line;
}

TEST(AppKeys, IgnoredWhileAFadeRuns) {
    AppRun run;
    run.writeSettings(5, "5");
    run.addPicture("a.png", 4, 3);
    ofApp* app = run.start();
    ASSERT_TRUE(app->fading);

    // A transition: q, Q and space change nothing, and it still takes its 101 updates.
    int updates = 0;
    for (int key : {'q', 'Q', ' ', 'q'}) {
        headless::pressKey(key);
        run.frame();
        ++updates;
    }
    EXPECT_TRUE(app->fullscreen);
    EXPECT_EQ(ofGetWidth(), screenWidth);
    EXPECT_FALSE(app->clearAfterFade);
    updates += run.finishFade();
    EXPECT_EQ(updates, 101);
    EXPECT_TRUE(app->currentImage.isAllocated());

    // A fade to black: the same.
    headless::pressKey(' ');
    run.frame();
    ASSERT_TRUE(app->clearAfterFade);
    headless::pressKey('Q');
    run.frame();
    headless::pressKey(' ');
    run.frame();
    EXPECT_TRUE(app->fullscreen);
    EXPECT_EQ(ofGetWidth(), screenWidth);
    EXPECT_EQ(3 + run.finishFade(), 51);
}

TEST(AppKeys, QTogglesFullScreen) {
    AppRun run;
    run.writeSettings(5, "5");
    ofApp* app = run.start(OF_WINDOW);  // set-up switches to full screen itself; nothing to show: idle
    ASSERT_FALSE(app->fading);
    ASSERT_TRUE(app->fullscreen);
    ASSERT_EQ(ofGetWidth(), screenWidth);

    const struct {
        int key;
        bool fullscreen;
    } presses[] = {{'q', false}, {'q', true}, {'Q', false}, {'Q', true}, {'Q', false}, {'a', false}, {'q', true}};
    for (const auto& press : presses) {
        headless::pressKey(press.key);
        run.frame();
        EXPECT_EQ(app->fullscreen, press.fullscreen) << "after key " << press.key;
        EXPECT_EQ(ofGetWidth(), press.fullscreen ? screenWidth : windowedWidth);
        EXPECT_EQ(ofGetHeight(), press.fullscreen ? screenHeight : windowedHeight);
        EXPECT_FALSE(app->fading);
    }
}

TEST(AppKeys, SpaceFadesThePictureToBlack) {
    AppRun run;
    run.writeSettings(5, "5");
    run.addPicture("a.png", 40, 30);
    ofApp* app = run.start();
    run.settle();
    ASSERT_EQ(run.lastQuads().size(), 1u);  // the picture opaque; its copy below at alpha 0 is not drawn

    headless::pressKey(' ');
    run.frame();
    EXPECT_TRUE(app->fading);
    EXPECT_TRUE(app->clearAfterFade);
    ASSERT_EQ(run.lastQuads().size(), 1u);
    EXPECT_FLOAT_EQ(run.lastQuads()[0].a, 250 / 255.0f);
    EXPECT_EQ(textureSize(run.lastQuads()[0].texture), std::make_pair(40, 30));

    run.finishFade();
    EXPECT_FALSE(app->currentImage.isAllocated());
    EXPECT_EQ(app->alphaNext, 0);
    run.frames(3);
    EXPECT_TRUE(run.lastQuads().empty());

    // With nothing on show, space still runs a whole fade to black, keys ignored meanwhile.
    headless::pressKey(' ');
    run.frame();
    headless::pressKey('q');
    run.frame();
    EXPECT_TRUE(app->fullscreen);
    EXPECT_EQ(2 + run.finishFade(), 51);
    EXPECT_TRUE(run.lastQuads().empty());
}

TEST(AppFade, NewFileDuringFadeToBlackEndsInTheClear) {
    AppRun run;
    run.writeSettings(1, "5");  // keep 1: each new file is the one brought in
    run.addPicture("a.png", 40, 30);
    ofApp* app = run.start();
    run.settle();

    headless::pressKey(' ');
    run.frames(10);
    ASSERT_EQ(app->alphaCurrent, 205);
    run.addPicture("b.png", 20, 20);
    run.checkFrame();
    EXPECT_EQ(app->alphaCurrent, 250);  // restarted, and its first step taken
    EXPECT_TRUE(app->clearAfterFade);
    EXPECT_EQ(app->nextImage.getWidth(), 20.0f);

    EXPECT_EQ(1 + run.finishFade(), 51);
    EXPECT_FALSE(app->clearAfterFade);
    EXPECT_FALSE(app->currentImage.isAllocated());
    EXPECT_TRUE(app->nextImage.isAllocated());
    EXPECT_EQ(app->alphaNext, 0);
    run.frames(5);
    EXPECT_TRUE(run.lastQuads().empty());

    // The next transition: black while it fades "out", then the new picture fades in.
    run.addPicture("c.png", 10, 40);
    run.checkFrame();
    EXPECT_TRUE(run.lastQuads().empty());
    run.finishFade();
    ASSERT_FALSE(run.lastQuads().empty());
    EXPECT_EQ(textureSize(run.lastQuads().back().texture), std::make_pair(10, 40));
    EXPECT_FLOAT_EQ(run.lastQuads().back().a, 1.0f);
}

TEST(AppFade, NewFileWhileFadingInBringsThePreviousPictureBack) {
    AppRun run;
    run.writeSettings(1, "5");
    run.addPicture("a.png", 40, 30);
    ofApp* app = run.start();
    run.settle();

    run.addPicture("b.png", 20, 20);
    run.checkFrame();
    run.frames(59);
    ASSERT_EQ(app->alphaCurrent, 0);
    ASSERT_EQ(app->alphaNext, 50);
    ASSERT_EQ(textureSize(run.lastQuads().back().texture), std::make_pair(20, 20));

    run.addPicture("c.png", 10, 40);
    run.checkFrame();
    ASSERT_EQ(run.lastQuads().size(), 1u);
    EXPECT_EQ(textureSize(run.lastQuads()[0].texture), std::make_pair(40, 30));
    EXPECT_FLOAT_EQ(run.lastQuads()[0].a, 250 / 255.0f);
    EXPECT_EQ(app->alphaNext, 0);

    EXPECT_EQ(1 + run.finishFade(), 101);
    EXPECT_EQ(textureSize(run.lastQuads().back().texture), std::make_pair(10, 40));
    EXPECT_FLOAT_EQ(run.lastQuads().back().a, 1.0f);
}
