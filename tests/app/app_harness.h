// Tests of the display application: one run of the program on the headless backend, with a data
// folder, a scan folder and pictures made by the test. Time moves only when a test moves it, so a
// folder check happens exactly where a test asks for one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ofApp.h"
#include "ofMain.h"
#include "ofkit/headless.h"
#include "test_support.h"

namespace apptest {

namespace headless = ofkit::headless;

constexpr int screenWidth = 800;
constexpr int screenHeight = 600;
constexpr int windowedWidth = 1024;  // what the program asks for; the kit's size out of full screen
constexpr int windowedHeight = 768;
constexpr float checkInterval = 2.0f;

class AppRun {
public:
    AppRun() {
        headless::reset();
        headless::setScreenSize(screenWidth, screenHeight);
        ofSetDataPathRoot(data.path());
        std::filesystem::create_directory(scanDir);
    }

    ~AppRun() {
        // The kit holds the application; drop it while the backend's record still exists.
        headless::reset();
    }

    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    // settings.json naming the scan folder; `fadeSpeed` is written as given, a JSON number.
    void writeSettings(int keep, const std::string& fadeSpeed) {
        testsupport::writeFile(data / "settings.json",
                               "{\"scanDirPath\": \"" + scanDir + "\", \"scanDirCheckDurationSecf\": 2.0, " +
                                   "\"numScanFilesToKeep\": " + std::to_string(keep) + ", \"fadeSpeed\": " +
                                   fadeSpeed + "}");
    }

    // A solid PNG, newer than every picture written before it. The entry time is the later of birth
    // and last write, so the write times lie in the future to decide the order alone.
    std::string addPicture(const std::string& name, int w, int h, testsupport::Rgba colour = {200, 40, 40, 255}) {
        const std::string path = pathOf(name);
        testsupport::writeFile(path, testsupport::makePng(w, h, testsupport::solid(w, h, colour)));
        stamp(path);
        return path;
    }

    // A file with a picture's name that no decoder accepts.
    std::string addUnloadable(const std::string& name) {
        const std::string path = pathOf(name);
        testsupport::writeFile(path, "not a picture at all");
        stamp(path);
        return path;
    }

    std::string pathOf(const std::string& name) const { return scanDir + "/" + name; }

    // As main does it: the full-screen window, then the application, handed over with its set-up.
    template <typename App = ofApp>
    App* start(ofWindowMode mode = OF_FULLSCREEN) {
        ofGLFWWindowSettings settings;
        settings.setSize(windowedWidth, windowedHeight);
        settings.windowMode = mode;
        auto window = ofCreateWindow(settings);
        auto created = std::make_shared<App>();
        App* raw = created.get();
        app = raw;
        ofRunApp(window, std::move(created));
        return raw;
    }

    void frame() { ASSERT_TRUE(headless::stepFrame()); }

    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    // One frame in which the watcher checks the folder.
    void checkFrame() {
        headless::advanceTime(checkInterval + 1.0);
        frame();
    }

    // Frames until the running fade ends; the number of updates it took (0 when none ran).
    int finishFade(int limit = 2000) {
        int updates = 0;
        while (app->fading && updates < limit) {
            frame();
            ++updates;
        }
        EXPECT_FALSE(app->fading) << "the fade did not end within " << limit << " updates";
        return updates;
    }

    // The start with pictures, settled: the set-up transition and the first check's one both done.
    void settle() {
        finishFade();
        checkFrame();
        finishFade();
    }

    // What the screen shows: the last frame presented (later ones, unchanged, were skipped).
    const std::vector<headless::Quad>& lastQuads() const { return headless::shown().quads; }

    testsupport::TempDir data;
    std::string scanDir = data / "scans";
    testsupport::LogCapture log;
    ofApp* app = nullptr;

private:
    void stamp(const std::string& path) {
        testsupport::setWriteTime(path, nextTime);
        nextTime += 10;
    }

    std::int64_t nextTime = static_cast<std::int64_t>(std::time(nullptr)) + 1000000;
};

// The size of the picture uploaded as `texture`, or {0, 0}. A freed name comes back for a later
// upload, so the latest upload under it counts.
inline std::pair<int, int> textureSize(unsigned texture) {
    const auto& uploads = headless::uploads();
    for (auto upload = uploads.rbegin(); upload != uploads.rend(); ++upload) {
        if (upload->texture == texture) return {upload->width, upload->height};
    }
    return {0, 0};
}

inline std::string noticeLine(const std::string& message) {
    return "[notice ] " + message;
}

inline std::string errorLine(const std::string& message) {
    return "[ error ] " + message;
}

}  // namespace apptest
