// Tests of the kit's runner on the headless backend: window creation and sizes, full-screen
// switching, the order of the application's handlers, keys between frames, Escape and closing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ofMain.h"
#include "ofkit/headless.h"

namespace {

namespace headless = ofkit::headless;

// Records every handler call in order.
class TraceApp : public ofBaseApp {
public:
    explicit TraceApp(std::vector<std::string>& trace) : trace(trace) {}
    void setup() override { trace.push_back("setup"); }
    void update() override {
        trace.push_back("update");
        ++updates;
        if (closeAfter > 0 && updates == closeAfter) headless::requestClose();
    }
    void draw() override { trace.push_back("draw"); }
    void keyPressed(int key) override { trace.push_back("key " + std::to_string(key)); }
    void exit() override { trace.push_back("exit"); }

    int closeAfter = 0;  // requests close in that update; 0: never
    int updates = 0;

private:
    std::vector<std::string>& trace;
};

using Trace = std::vector<std::string>;

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        headless::reset();
        headless::setScreenSize(1920, 1080);
    }
    void TearDown() override { headless::reset(); }

    std::shared_ptr<ofAppBaseWindow> open(ofWindowMode mode = OF_FULLSCREEN, int w = 1024, int h = 768) {
        ofGLFWWindowSettings settings;
        settings.setSize(w, h);
        settings.windowMode = mode;
        return ofCreateWindow(settings);
    }

    // Hands a TraceApp to the kit, keeping only a weak reference, as main does.
    std::weak_ptr<TraceApp> start(int closeAfter = 0) {
        auto window = open();
        auto app = std::make_shared<TraceApp>(trace);
        app->closeAfter = closeAfter;
        std::weak_ptr<TraceApp> weak = app;
        ofRunApp(window, std::move(app));
        return weak;
    }

    Trace trace;
};

TEST_F(Runner, WindowModesAndSizes) {
    struct Case {
        const char* name;
        ofWindowMode mode;
        int w, h;
        bool fullscreen;
        int width, height;
    };
    const Case cases[] = {
        {"full screen takes the screen's size", OF_FULLSCREEN, 1024, 768, true, 1920, 1080},
        {"game mode is full screen too", OF_GAME_MODE, 1024, 768, true, 1920, 1080},
        {"a window takes the settings' size", OF_WINDOW, 1024, 768, false, 1024, 768},
        {"another size", OF_WINDOW, 640, 480, false, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = open(c.mode, c.w, c.h);
        ASSERT_TRUE(window);
        EXPECT_TRUE(headless::isWindowOpen());
        EXPECT_EQ(ofGetWidth(), c.width);
        EXPECT_EQ(ofGetHeight(), c.height);
    }
}

TEST_F(Runner, SettingsDefaults) {
    ofGLFWWindowSettings settings;
    EXPECT_FALSE(settings.isSizeSet());
    EXPECT_EQ(settings.windowMode, OF_WINDOW);
    settings.setSize(1024, 768);
    EXPECT_TRUE(settings.isSizeSet());
    EXPECT_EQ(settings.getWidth(), 1024);
    EXPECT_EQ(settings.getHeight(), 768);
    EXPECT_EQ(OF_WINDOW, 0);
    EXPECT_EQ(OF_FULLSCREEN, 1);
    EXPECT_EQ(OF_GAME_MODE, 2);
}

// Leaving full screen gives the window its settings' size; asking for the current mode is a no-op.
TEST_F(Runner, FullScreenSwitchesBetweenScreenAndWindowSizes) {
    auto window = open(OF_FULLSCREEN, 1024, 768);
    struct Step {
        bool fullscreen;
        int width, height;
    };
    const Step steps[] = {{true, 1920, 1080}, {false, 1024, 768}, {false, 1024, 768}, {true, 1920, 1080}, {false, 1024, 768}};
    for (const Step& s : steps) {
        ofSetFullscreen(s.fullscreen);
        EXPECT_EQ(ofGetWidth(), s.width);
        EXPECT_EQ(ofGetHeight(), s.height);
    }
}

TEST_F(Runner, SetupRunsOnceAtHandOverBeforeAnyFrame) {
    start();
    EXPECT_EQ(trace, Trace{"setup"});
    EXPECT_TRUE(headless::stepFrame());
    EXPECT_TRUE(headless::stepFrame());
    EXPECT_EQ(trace, (Trace{"setup", "update", "draw", "update", "draw"}));
    EXPECT_EQ(headless::frames().size(), 2u);
}

TEST_F(Runner, KeysPressedBetweenFramesComeBeforeTheNextUpdate) {
    start();
    headless::pressKey('q');
    headless::pressKey('Q');
    EXPECT_EQ(trace, Trace{"setup"});  // nothing is delivered outside a frame
    ASSERT_TRUE(headless::stepFrame());
    headless::pressKey(' ');
    ASSERT_TRUE(headless::stepFrame());
    ASSERT_TRUE(headless::stepFrame());
    EXPECT_EQ(trace, (Trace{"setup", "key 113", "key 81", "update", "draw", "key 32", "update", "draw", "update", "draw"}));
}

// Keys before Escape are delivered; Escape and what follows it are not, and no further frame runs.
TEST_F(Runner, EscapeEndsTheLoopWithoutBeingDelivered) {
    start();
    ASSERT_TRUE(headless::stepFrame());
    trace.clear();
    headless::pressKey('q');
    headless::pressKey(OF_KEY_ESC);
    headless::pressKey(' ');
    EXPECT_FALSE(headless::stepFrame());
    EXPECT_EQ(trace, Trace{"key 113"});
    EXPECT_FALSE(headless::stepFrame());
    EXPECT_EQ(trace, Trace{"key 113"});
}

// The main loop returns once the window is asked to close, calls exit and lets go of the
// application, whose only owner is the kit.
TEST_F(Runner, MainLoopRunsUntilCloseThenReleasesTheApplication) {
    auto app = start(3);
    EXPECT_EQ(ofRunMainLoop(), 0);
    EXPECT_EQ(trace, (Trace{"setup", "update", "draw", "update", "draw", "update", "draw", "exit"}));
    EXPECT_TRUE(app.expired());
    EXPECT_FALSE(headless::isWindowOpen());
}

TEST_F(Runner, MainLoopEndsOnEscape) {
    auto app = start();
    headless::pressKey(OF_KEY_ESC);
    EXPECT_EQ(ofRunMainLoop(), 0);
    EXPECT_EQ(trace, (Trace{"setup", "exit"}));
    EXPECT_TRUE(app.expired());
}

TEST_F(Runner, MainLoopWithoutWindowReturnsAtOnce) {
    EXPECT_EQ(ofRunMainLoop(), 0);
}

// A new window starts the kit afresh: the earlier application ends, and the clock restarts.
TEST_F(Runner, NewWindowReleasesTheEarlierApplicationAndRestartsTheClock) {
    auto first = start();
    headless::setTime(12.5);
    EXPECT_FLOAT_EQ(ofGetElapsedTimef(), 12.5f);
    auto window = open();
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(trace, (Trace{"setup", "exit"}));
    EXPECT_FLOAT_EQ(ofGetElapsedTimef(), 0.0f);
    headless::advanceTime(0.25);
    EXPECT_FLOAT_EQ(ofGetElapsedTimef(), 0.25f);
}

// The full-screen switch asked for inside a key handler is in force for that frame's update and
// draw, as the display's q key relies on.
TEST_F(Runner, FullScreenSwitchInAKeyHandlerHoldsForThatFrame) {
    struct SwitchApp : ofBaseApp {
        std::vector<int> drawnWidths;
        void keyPressed(int) override { ofSetFullscreen(false); }
        void draw() override { drawnWidths.push_back(ofGetWidth()); }
    };
    auto window = open(OF_FULLSCREEN);
    auto app = std::make_shared<SwitchApp>();
    ofRunApp(window, app);
    ASSERT_TRUE(headless::stepFrame());
    headless::pressKey('q');
    ASSERT_TRUE(headless::stepFrame());
    EXPECT_EQ(app->drawnWidths, (std::vector<int>{1920, 1024}));
}

}  // namespace
