// Kit layer: window creation and the main loop.
// ofCreateWindow starts the kit (and its clock) and opens the window; if no window can be had it
// logs one error line naming the cause and ends the process with exit code 1. ofRunApp keeps the
// application and calls its setup once, at once. ofRunMainLoop runs frames (events, update, draw,
// present) until the window is closed or Escape is pressed.
#pragma once

#include <memory>
#include <string>

#include "ofBaseApp.h"

enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1, OF_GAME_MODE = 2 };

class ofWindowSettings {
public:
    virtual ~ofWindowSettings() = default;
    void setSize(int w, int h) {
        width = w;
        height = h;
        sizeSet = true;
    }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    bool isSizeSet() const { return sizeSet; }

    ofWindowMode windowMode = OF_WINDOW;
    std::string title = "Scan display";

private:
    int width = 1024;
    int height = 768;
    bool sizeSet = false;
};

class ofGLFWWindowSettings : public ofWindowSettings {};

class ofAppBaseWindow {
public:
    virtual ~ofAppBaseWindow() = default;
};

std::shared_ptr<ofAppBaseWindow> ofCreateWindow(const ofGLFWWindowSettings& settings);
void ofRunApp(const std::shared_ptr<ofAppBaseWindow>& window, std::shared_ptr<ofBaseApp> app);
int ofRunMainLoop();
