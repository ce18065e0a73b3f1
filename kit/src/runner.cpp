// Kit layer: window creation, the hand-over of the application and the frame loop.
#include <cstdlib>
#include <vector>

#include "backend.h"
#include "frame.h"
#include "graphics_state.h"
#include "ofAppRunner.h"
#include "ofLog.h"
#include "runner.h"

namespace {

// State shared by window creation, the hand-over, each frame and shutdown. Once `ended` is set,
// runFrame runs no more frames until ofCreateWindow clears it again.
struct RunnerState {
    std::shared_ptr<ofAppBaseWindow> window;
    std::shared_ptr<ofBaseApp> app;
    std::vector<int> keys;
    bool ended = false;
};

RunnerState& rs() {
    static RunnerState s;
    return s;
}

}  // namespace

std::shared_ptr<ofAppBaseWindow> ofCreateWindow(const ofGLFWWindowSettings& settings) {
    // Any earlier run is torn down first (application, window, graphics state, frame count), so
    // that a second window starts from nothing. A window that cannot open ends the process with
    // status 1.
    ofkit::shutdown();
    ofkit::resetGraphicsState();
    ofkit::resetFrames();
    ofkit::backend::WindowConfig config;
    config.width = settings.getWidth();
    config.height = settings.getHeight();
    config.fullscreen = settings.windowMode != OF_WINDOW;
    config.title = settings.title;
    std::string error;
    if (!ofkit::backend::openWindow(config, error)) {
        ofLogError() << "Cannot open the window: " << error;
        std::exit(1);
    }
    rs().ended = false;
    rs().window = std::make_shared<ofAppBaseWindow>();
    return rs().window;
}

void ofRunApp(const std::shared_ptr<ofAppBaseWindow>& window, std::shared_ptr<ofBaseApp> app) {
    rs().window = window;
    rs().app = std::move(app);
    if (rs().app) rs().app->setup();
}

int ofRunMainLoop() {
    // Each pass runs one whole frame; the loop ends on the first frame that finds the window
    // closing.
    while (ofkit::runFrame()) {
    }
    ofkit::shutdown();
    return 0;
}

namespace ofkit {

bool runFrame() {
    RunnerState& s = rs();
    if (s.ended) return false;
    s.keys.clear();
    backend::pollEvents(s.keys);
    for (int key : s.keys) {
        // Escape only asks the backend to close, and the keys polled after it are dropped. The
        // shouldClose check below then ends the loop in this same frame, before update or draw.
        if (key == OF_KEY_ESC) {
            backend::requestClose();
            break;
        }
        if (s.app) s.app->keyPressed(key);
    }
    if (backend::shouldClose()) {
        s.ended = true;
        return false;
    }
    if (s.app) {
        s.app->update();
        s.app->draw();
    }
    endFrame();
    return true;
}

void shutdown() {
    RunnerState& s = rs();
    // The application goes first: its images free their textures while the context still exists.
    if (s.app) {
        s.app->exit();
        s.app.reset();
    }
    s.window.reset();
    // Marks the loop as ended, so a runFrame called after shutdown returns false at once.
    s.ended = true;
    backend::closeWindow();
}

}  // namespace ofkit
