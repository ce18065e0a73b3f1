// Test of the display application's end: Escape ends the kit's loop, which lets go of the
// application, and with it of its pictures' textures, while the window is still open.
#include "app_harness.h"

using namespace apptest;

namespace {

// A base listed before ofApp is destroyed after ofApp and its images: it sees what they left.
struct AfterApp {
    ~AfterApp() {
        windowOpen = headless::isWindowOpen();
        liveTextures = headless::liveTextures();
    }
    static inline bool windowOpen = false;
    static inline int liveTextures = -1;
};

struct WatchedApp : AfterApp, ofApp {};

}  // namespace

TEST(AppExit, EscapeFreesThePicturesTexturesBeforeTheWindowCloses) {
    AppRun run;
    run.writeSettings(5, "5");
    run.addPicture("a.png", 40, 30);
    run.addPicture("b.png", 40, 30);
    ofApp* app = run.start<WatchedApp>();
    run.settle();
    run.addPicture("c.png", 40, 30);
    run.checkFrame();
    run.frames(60);  // fading in: both images hold a picture
    ASSERT_TRUE(app->fading);
    ASSERT_EQ(headless::liveTextures(), 2);

    headless::pressKey(OF_KEY_ESC);
    EXPECT_EQ(ofRunMainLoop(), 0);
    EXPECT_TRUE(AfterApp::windowOpen);
    EXPECT_EQ(AfterApp::liveTextures, 0);
    EXPECT_FALSE(headless::isWindowOpen());
}
