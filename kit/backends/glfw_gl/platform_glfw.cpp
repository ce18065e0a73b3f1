// Kit layer, GLFW/OpenGL backend, platform half: the one GLFW window on the primary monitor, its
// keys, full screen, the kit's clock and frame pacing. Drawing is renderer_gl.cpp's.
// Leaves out: several windows, mouse input, key releases, monitors other than the primary one.
#include <GLFW/glfw3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "glfw_gl.h"
#include "ofLog.h"

namespace ofkit::glfw_gl {
namespace {

using Clock = std::chrono::steady_clock;

// The cap holds where vertical sync does not throttle: Xvfb with Mesa's llvmpipe, some remote
// desktops and drivers with sync forced off would otherwise draw hundreds of frames a second, and
// fades are counted in frames.
constexpr Clock::duration framePeriod = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));

struct Rect {
    int x = 0;
    int y = 0;
    int width = 1024;
    int height = 768;
};

struct PlatformState {
    GLFWwindow* window = nullptr;
    bool fullscreen = false;
    Rect windowed;  // where the window goes when full screen is left
    Size windowSize{0, 0};
    Size framebuffer{0, 0};
    Size swapped{0, 0};  // the framebuffer's size at the last swap, or when the context was made current
    Size monitor{0, 0};
    std::vector<int> keys;  // pressed since the last poll, as characters
    bool opened = false;    // the clock runs from the first open on
    Clock::time_point start{};
    Clock::time_point nextFrame{};  // the earliest time the next present may return
    // Frames to draw whatever their record: the window lost its contents or changed size, or the
    // frame last shown may have gone to a back buffer of the old size.
    int redrawFrames = 0;
    bool opening = false;
    std::string openError;  // GLFW's first message while opening
};

PlatformState& ps() {
    static PlatformState s;
    return s;
}

void onError(int /*code*/, const char* description) {
    PlatformState& s = ps();
    if (s.opening) {
        if (s.openError.empty()) s.openError = description ? description : "unknown GLFW error";
        return;
    }
    ofLogError("GLFW") << (description ? description : "unknown error");
}

// Printable keys come through the char callback, which applies Shift and the keyboard layout
// (q 113, Shift+q 81); the key callback sees only layout-free key codes, so it reports just the
// keys that have no character.
void onChar(GLFWwindow* /*window*/, unsigned int codepoint) {
    ps().keys.push_back(static_cast<int>(codepoint));
}

void onKey(GLFWwindow* /*window*/, int key, int /*scancode*/, int action, int /*mods*/) {
    if (action == GLFW_RELEASE) return;
    switch (key) {
        case GLFW_KEY_ESCAPE: ps().keys.push_back(27); break;
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER: ps().keys.push_back(13); break;
        case GLFW_KEY_TAB: ps().keys.push_back(9); break;
        case GLFW_KEY_BACKSPACE: ps().keys.push_back(8); break;
        case GLFW_KEY_DELETE: ps().keys.push_back(127); break;
        default: break;
    }
}

void onWindowSize(GLFWwindow* /*window*/, int width, int height) {
    ps().windowSize = {width, height};
}

// After a resize, a frame at the new size; present() adds the one that follows a frame drawn at a
// stale size.
void requestRedraw() {
    if (ps().redrawFrames < 1) ps().redrawFrames = 1;
}

void onFramebufferSize(GLFWwindow* /*window*/, int width, int height) {
    ps().framebuffer = {width, height};
    requestRedraw();
}

// X11 sends Expose when a part of the window was uncovered or mapped; without a compositor (Xvfb,
// a bare X server) those pixels are gone and only a new frame brings them back. GLFW calls this
// from glfwPollEvents.
void onRefresh(GLFWwindow* /*window*/) {
    requestRedraw();
}

// X11 applies a resize without a window manager at once, so asking the server gives the new size
// before its ConfigureNotify arrives; with a window manager the callbacks above catch up later.
void querySizes() {
    PlatformState& s = ps();
    glfwGetWindowSize(s.window, &s.windowSize.width, &s.windowSize.height);
    glfwGetFramebufferSize(s.window, &s.framebuffer.width, &s.framebuffer.height);
}

const GLFWvidmode* primaryMode(GLFWmonitor** monitor) {
    *monitor = glfwGetPrimaryMonitor();
    return *monitor ? glfwGetVideoMode(*monitor) : nullptr;
}

// The windowed rectangle at its remembered size, centred on the monitor.
Rect centred(GLFWmonitor* monitor, const GLFWvidmode* mode, int width, int height) {
    int mx = 0;
    int my = 0;
    glfwGetMonitorPos(monitor, &mx, &my);
    Rect r;
    r.width = width;
    r.height = height;
    r.x = mx + (mode->width - width) / 2;
    r.y = my + (mode->height - height) / 2;
    if (r.x < mx) r.x = mx;
    if (r.y < my) r.y = my;
    return r;
}

// GLFW stays initialised after a window closes, for the rest of the process: glfwTerminate
// unloads libGL and with it Mesa's driver, which keeps memory that only its own globals point to
// (after drawing a texture with llvmpipe), so leak checkers report it as lost; a later
// ofCreateWindow would also load it all again. Destroying the window already gives back the
// monitor's video mode. After a failed start GLFW is shut down, so a new attempt starts clean.
void destroyWindow(bool terminate) {
    PlatformState& s = ps();
    if (s.window) {
        glfwMakeContextCurrent(s.window);
        stopRenderer();
        glfwDestroyWindow(s.window);
        s.window = nullptr;
    }
    if (terminate) glfwTerminate();
    s.keys.clear();
    s.redrawFrames = 0;
    s.windowSize = s.framebuffer = s.swapped = s.monitor = Size{0, 0};
    s.fullscreen = false;
}

}  // namespace

Size monitorSize() {
    return ps().monitor;
}

Size framebufferSize() {
    return ps().framebuffer;
}

bool backBufferHasFramebufferSize() {
    const PlatformState& s = ps();
    return s.framebuffer.width == s.swapped.width && s.framebuffer.height == s.swapped.height;
}

}  // namespace ofkit::glfw_gl

namespace ofkit::backend {

using glfw_gl::ps;

bool openWindow(const WindowConfig& config, std::string& error) {
    closeWindow();
    auto& s = ps();
    s.opening = true;
    s.openError.clear();
    auto fail = [&](const char* fallback) {
        error = s.openError.empty() ? fallback : s.openError;
        glfw_gl::destroyWindow(true);
        s.opening = false;
        return false;
    };

    glfwSetErrorCallback(glfw_gl::onError);
    // Without a display GLFW names the cause itself ("X11: The DISPLAY environment variable is
    // missing"), which is the line the user needs.
    if (!glfwInit()) return fail("GLFW could not start");

    GLFWmonitor* monitor = nullptr;
    const GLFWvidmode* mode = glfw_gl::primaryMode(&monitor);
    if (!mode) return fail("no monitor found");
    s.monitor = {mode->width, mode->height};
    s.windowed = glfw_gl::centred(monitor, mode, config.width, config.height);

    glfwDefaultWindowHints();
    // GLFW iconifies a full-screen window when it loses focus; without a window manager nothing
    // would ever restore it.
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    // Matching the current mode makes full screen a borderless window on X11, with no mode switch.
    glfwWindowHint(GLFW_RED_BITS, mode->redBits);
    glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
    glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
    glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
    if (config.fullscreen) {
        s.window = glfwCreateWindow(mode->width, mode->height, config.title.c_str(), monitor, nullptr);
    } else {
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        s.window = glfwCreateWindow(s.windowed.width, s.windowed.height, config.title.c_str(), nullptr, nullptr);
        if (s.window) {
            glfwSetWindowPos(s.window, s.windowed.x, s.windowed.y);
            glfwShowWindow(s.window);
        }
    }
    if (!s.window) return fail("no window or OpenGL context could be created");
    s.fullscreen = config.fullscreen;

    glfwMakeContextCurrent(s.window);
    // A request only: Mesa's software renderer under Xvfb ignores it, hence the cap in present().
    glfwSwapInterval(1);
    glfwSetCharCallback(s.window, glfw_gl::onChar);
    glfwSetKeyCallback(s.window, glfw_gl::onKey);
    glfwSetWindowSizeCallback(s.window, glfw_gl::onWindowSize);
    glfwSetFramebufferSizeCallback(s.window, glfw_gl::onFramebufferSize);
    glfwSetWindowRefreshCallback(s.window, glfw_gl::onRefresh);
    glfw_gl::querySizes();
    s.swapped = s.framebuffer;

    std::string rendererError;
    if (!glfw_gl::startRenderer(rendererError)) {
        s.openError = rendererError;
        return fail("OpenGL cannot draw");
    }

    s.opening = false;
    s.opened = true;
    s.start = glfw_gl::Clock::now();
    s.nextFrame = s.start;
    return true;
}

void closeWindow() {
    if (!ps().window) return;
    glfw_gl::destroyWindow(false);
}

bool shouldClose() {
    return !ps().window || glfwWindowShouldClose(ps().window);
}

void requestClose() {
    if (ps().window) glfwSetWindowShouldClose(ps().window, GLFW_TRUE);
}

void pollEvents(std::vector<int>& keys) {
    auto& s = ps();
    if (!s.window) return;
    glfwPollEvents();
    keys.insert(keys.end(), s.keys.begin(), s.keys.end());
    s.keys.clear();
}

double elapsedSeconds() {
    const auto& s = ps();
    if (!s.opened) return 0;
    return std::chrono::duration<double>(glfw_gl::Clock::now() - s.start).count();
}

void setFullscreen(bool fullscreen) {
    auto& s = ps();
    if (!s.window || fullscreen == s.fullscreen) return;
    GLFWmonitor* monitor = nullptr;
    const GLFWvidmode* mode = glfw_gl::primaryMode(&monitor);
    if (!mode) return;  // GLFW has logged why
    s.monitor = {mode->width, mode->height};
    if (fullscreen) {
        // Remember the window as the user left it, to come back to it.
        glfwGetWindowPos(s.window, &s.windowed.x, &s.windowed.y);
        glfwGetWindowSize(s.window, &s.windowed.width, &s.windowed.height);
        glfwSetWindowMonitor(s.window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    } else {
        const glfw_gl::Rect& r = s.windowed;
        glfwSetWindowMonitor(s.window, nullptr, r.x, r.y, r.width, r.height, GLFW_DONT_CARE);
    }
    s.fullscreen = fullscreen;
    glfw_gl::querySizes();
    glfw_gl::requestRedraw();
}

bool isFullscreen() {
    return ps().fullscreen;
}

int windowWidth() {
    return ps().windowSize.width;
}

int windowHeight() {
    return ps().windowSize.height;
}

bool takeRedrawRequest() {
    auto& s = ps();
    if (s.redrawFrames == 0) return false;
    --s.redrawFrames;
    return true;
}

void present(bool drawn) {
    auto& s = ps();
    if (!s.window) return;
    if (drawn) {
        glfw_gl::checkErrors();
        // Drawn into a back buffer that may still have had the old size: unchanged frames would
        // leave it so, and the swap makes the driver take the new size for the next one.
        if (!glfw_gl::backBufferHasFramebufferSize()) glfw_gl::requestRedraw();
        glfwSwapBuffers(s.window);
        s.swapped = s.framebuffer;
    }

    // Sleep to the next 1/60 s mark of a fixed schedule, so oversleeping one frame does not slow
    // the average. Where vertical sync already blocked in the swap there is nothing left to wait;
    // a skipped frame always sleeps, as nothing blocked.
    const auto now = glfw_gl::Clock::now();
    if (now < s.nextFrame) {
        std::this_thread::sleep_until(s.nextFrame);
        s.nextFrame += glfw_gl::framePeriod;
    } else if (now - s.nextFrame > glfw_gl::framePeriod) {
        // A slow frame (a large picture loading): start the schedule afresh instead of rushing
        // through frames to catch up.
        s.nextFrame = now + glfw_gl::framePeriod;
    } else {
        s.nextFrame += glfw_gl::framePeriod;
    }
}

}  // namespace ofkit::backend
