// Kit layer, GLFW/OpenGL backend, internal: what the platform half (platform_glfw.cpp) and the
// renderer half (renderer_gl.cpp) ask of each other. Nothing outside this backend includes it.
#pragma once

#include <string>

namespace ofkit::glfw_gl {

struct Size {
    int width;
    int height;
};

// --- platform_glfw.cpp ---

// The primary monitor's current video mode (0 x 0 without a window).
Size monitorSize();
// The drawable's size in pixels; differs from the window size on scaled (HiDPI) outputs.
Size framebufferSize();
// Whether the back buffer is known to have framebufferSize(): the size has not changed since the
// context was made current or since the last swap. Mesa's software driver (drisw) takes a new
// drawable size only then, so a frame drawn after a switch and before the next swap may land in a
// back buffer of the old size, while GLFW, asked or told, already gives the new one.
bool backBufferHasFramebufferSize();

// --- renderer_gl.cpp ---

// Called with the new context current. Fails (filling `error`) when the context cannot draw
// what this renderer needs.
bool startRenderer(std::string& error);
// Called while the context is still current, just before it goes away.
void stopRenderer();
// Off draws every quad straight from its picture, as the reference the cache is compared with.
void usePictureCache(bool use);
// Logs the first OpenGL error of the run, once; called at the end of every frame.
void checkErrors();

}  // namespace ofkit::glfw_gl
