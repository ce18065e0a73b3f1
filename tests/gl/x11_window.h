// Test support for the real-window tests: the kit's window as the X server holds it (what is on
// screen, not the GL back buffer), and another client's window put over it and taken away. Kept
// apart from the tests because Xlib's macros (None, Bool, Status) clash with GoogleTest's names.
#pragma once

#include <cstdint>
#include <vector>

namespace x11test {

struct Pixel {
    int r, g, b;
};

struct Screen {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Pixel at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    bool operator==(const Screen& o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

// The pixels of the window whose OpenGL context is current; empty when it cannot be read.
Screen grabCurrentWindow();

// Maps a white window of another X client over the screen's top-left width x height and takes it
// away again, as another program's window would come and go. False when the display cannot be opened.
bool coverAndUncover(int width, int height);

}  // namespace x11test
