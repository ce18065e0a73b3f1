// Kit layer: the application base class whose handlers the kit's loop calls: setup once at the
// hand-over, then per frame keyPressed (one call per key press since the last frame), update and
// draw, and exit when the loop ends.
#pragma once

enum { OF_KEY_ESC = 27 };

class ofBaseApp {
public:
    virtual ~ofBaseApp() = default;
    virtual void setup() {}
    virtual void update() {}
    virtual void draw() {}
    virtual void exit() {}
    virtual void keyPressed(int key) { (void)key; }
};
