// Program layer, display application: the one ofApp the kit runs. It wires the settings and the
// watcher together, keeps its own copy of the file list and a list position, and fades pictures.
#pragma once

#include <string>
#include <vector>

#include "AppSettings.h"
#include "ScanDirWatcher.h"
#include "ofMain.h"

class ofApp : public ofBaseApp {
public:
    void setup() override;
    void update() override;
    void draw() override;
    void keyPressed(int key) override;

    void onNewFile(std::string& path);
    void refreshFileList();
    void startTransition(const std::string& path);
    void updateFade();
    void startFadeOut();

    ScanDirWatcher watcher;
    AppSettings appSettings;
    std::string scanDirPath;
    std::vector<std::string> fileList;
    int currentIndex = 0;  // -1: the list is empty
    ofImage currentImage;
    ofImage nextImage;
    int alphaCurrent = 0;
    int alphaNext = 0;
    float fadeSpeed = 0.0f;
    bool fading = false;
    bool clearAfterFade = false;
    bool fullscreen = false;
};
