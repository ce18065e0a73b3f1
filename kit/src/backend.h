// Kit layer, internal: the seam between the backend-independent kit and a backend.
// Every backend (backends/glfw_gl, backends/headless) implements all of it; which one a program
// gets is decided at link time. Coordinates are window pixels, origin top left, y down.
#pragma once

#include <string>
#include <vector>

namespace ofkit::backend {

using TextureId = unsigned int;  // 0 is no texture

struct WindowConfig {
    int width = 1024;  // the windowed size
    int height = 768;
    bool fullscreen = false;
    std::string title;
};

// --- platform ---

// Opens the one window and starts the clock. On failure fills `error` with the cause.
bool openWindow(const WindowConfig& config, std::string& error);
void closeWindow();
bool shouldClose();
void requestClose();
// Appends the keys pressed since the last call, as characters (q 113, Q 81, space 32, Escape 27).
void pollEvents(std::vector<int>& keys);
// Seconds since openWindow, on a steady clock.
double elapsedSeconds();
void setFullscreen(bool fullscreen);
bool isFullscreen();
int windowWidth();
int windowHeight();
// Ends the frame and paces the loop to 60 frames a second. With `drawn`, the frame just drawn is
// shown; without, nothing was drawn and the screen keeps the frame shown last.
void present(bool drawn);
// True once after the window's contents were lost or its size changed (exposed, damaged, resized):
// the next frame must be drawn even if it equals the one shown.
bool takeRedrawRequest();

// --- renderer ---
// The kit calls clear and drawQuad only for a frame it is about to show, all of it at once.

// The largest picture worth uploading: the screen's size, and the texture side limit.
struct TextureLimits {
    int screenWidth;
    int screenHeight;
    int maxTextureSide;
};
TextureLimits textureLimits();

void clear(float r, float g, float b, float a);
// Uploads tightly packed RGBA8 rows, top row first. Returns 0 on failure.
TextureId uploadTexture(const unsigned char* rgba, int width, int height);
void freeTexture(TextureId texture);

struct Point {
    float x;
    float y;
};
// Draws the whole texture onto the quad whose corners are the texture's top-left, top-right,
// bottom-right and bottom-left, tinted by rgba (0-1), blended over what is there.
void drawQuad(TextureId texture, const Point corners[4], const float rgba[4]);

}  // namespace ofkit::backend
