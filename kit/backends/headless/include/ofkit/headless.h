// Kit layer, headless backend: the controls and the record a test uses. No window, no OpenGL.
// The window size, the screen size and the clock are the test's to set; keys are queued by the
// test; every clear, texture upload and free, and quad drawn is recorded frame by frame, and so is
// whether the kit presented each frame or skipped it.
#pragma once

#include <vector>

namespace ofkit::headless {

struct Clear {
    float r, g, b, a;  // 0-1
};

struct Quad {
    unsigned texture;
    float x[4];  // corners after the matrix: top-left, top-right, bottom-right, bottom-left
    float y[4];
    float r, g, b, a;  // 0-1
};

struct Upload {
    unsigned texture;
    int width;
    int height;
};

// What one frame drew, between two presents. A skipped frame drew nothing: the screen keeps the
// frame presented before it.
struct Frame {
    std::vector<Clear> clears;
    std::vector<Quad> quads;
    bool presented = true;
};

// Back to a fresh state: no window, clock at 0, no keys, empty record, screen 1920 x 1080,
// texture limit 16384, windowed size 1024 x 768.
void reset();

void setScreenSize(int width, int height);    // the size full screen takes
void setWindowedSize(int width, int height);  // the size a window takes
void setMaxTextureSide(int side);
bool isWindowOpen();

void setTime(double seconds);
void advanceTime(double seconds);

void pressKey(int key);        // delivered at the next frame
void requestClose();           // as if the window's close button was pressed
void expose();                 // as if the window was uncovered: its contents are lost

// Runs one frame of the kit's loop. False once the loop has ended.
bool stepFrame();

// The record. The frame in progress (drawn since the last present) is `current()`; what the screen
// shows is `shown()`, the last frame presented (empty before any).
const std::vector<Frame>& frames();
const Frame& shown();
const Frame& current();
const std::vector<Upload>& uploads();
const std::vector<unsigned>& frees();
int liveTextures();
void clearRecord();

}  // namespace ofkit::headless
