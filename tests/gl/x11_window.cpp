// Test support: reads the kit's window back from the X server and covers it with another client's
// window. See x11_window.h.
#include "x11_window.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// GLFW's X11 accessors, declared here: <GLFW/glfw3native.h> also pulls in XRandR's headers.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace x11test {

Screen grabCurrentWindow() {
    Screen screen;
    GLFWwindow* current = glfwGetCurrentContext();
    Display* display = glfwGetX11Display();
    if (!current || !display) return screen;
    const Window window = glfwGetX11Window(current);
    // The swap's image went out on this same connection; the round trip puts it before the read.
    XSync(display, False);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return screen;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return screen;
    screen.width = attributes.width;
    screen.height = attributes.height;
    screen.rgb.reserve(static_cast<std::size_t>(screen.width) * screen.height * 3);
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // A 24-bit TrueColor visual, as Xvfb's screen is: 8 bits each, red highest.
            screen.rgb.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
            screen.rgb.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
            screen.rgb.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return screen;
}

bool coverAndUncover(int width, int height) {
    Display* other = XOpenDisplay(nullptr);
    if (!other) return false;
    XSetWindowAttributes attributes{};
    // No window manager runs to place it; override-redirect maps it at once, on top.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(other, DefaultScreen(other));
    const Window cover = XCreateWindow(other, DefaultRootWindow(other), 0, 0, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(other, cover);
    XSync(other, False);
    XUnmapWindow(other, cover);
    XDestroyWindow(other, cover);
    XSync(other, False);
    XCloseDisplay(other);
    return true;
}

}  // namespace x11test
