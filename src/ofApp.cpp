// Program layer, display application: set-up, the list position, the fade state machine, drawing
// and keys.
#include "ofApp.h"

#include <iomanip>
#include <limits>

namespace {

// The ASCII codes of 'q', 'Q' and the space bar, compared with the key codes the runner passes in.
constexpr int keyLowerQ = 113;
constexpr int keyUpperQ = 81;
constexpr int keySpace = 32;

// Centred on the window, scaled to fit it with the aspect ratio kept, at the given opacity.
void drawFitted(const ofImage& image, int alpha) {
    const float w = image.getWidth();
    const float h = image.getHeight();
    const float widthRatio = static_cast<float>(ofGetWidth()) / w;
    const float heightRatio = static_cast<float>(ofGetHeight()) / h;
    // The smaller ratio, so the whole picture fits. For a 1024x768 window and a 2048x1024 picture,
    // the ratios are 0.5 and 0.75, so the scale is 0.5 and the picture is drawn at 1024x512.
    const float scale = heightRatio > widthRatio ? widthRatio : heightRatio;

    ofSetColor(255, 255, 255, alpha);
    ofPushMatrix();
    ofTranslate(static_cast<float>(ofGetWidth() / 2), static_cast<float>(ofGetHeight() / 2), 0);
    ofScale(scale, scale, 1);
    // Drawn at the translated origin. Since setup sets the centre rectangle mode, this puts the
    // picture's middle at the window's middle.
    image.draw(0, 0);
    ofPopMatrix();
}

}  // namespace

void ofApp::setup() {
    fullscreen = true;
    ofSetFullscreen(fullscreen);

    if (appSettings.load("settings.json")) {
        ofLogNotice() << "Settings loaded.";
    } else {
        ofLogError() << "Failed to load settings.";
    }

    ofSetRectMode(OF_RECTMODE_CENTER);

    scanDirPath = appSettings.getScanDirPath();
    // The watcher takes its folder, check interval and keep count from the settings, which load
    // has already filled, with defaults where needed.
    watcher.setup(scanDirPath, appSettings.getScanDirCheckDurationSecf(), appSettings.getNumScanFilesToKeep());

    fadeSpeed = appSettings.getFadeSpeed();
    // Alpha steps are whole numbers: below 1 a fade-in never advances and every key stays ignored.
    if (!(fadeSpeed >= 1.0f)) {
        ofLogNotice() << "Fade speed " << std::setprecision(std::numeric_limits<float>::max_digits10) << fadeSpeed
                      << " is below 1, using 1.";
        fadeSpeed = 1.0f;
    }

    ofAddListener(watcher.newFileEvent, this, &ofApp::onNewFile, 200);

    fileList = watcher.getFileList();
    alphaCurrent = 255;
    alphaNext = 0;
    fading = false;
    if (fileList.empty()) {
        currentIndex = 0;
    } else {
        // Starts at the newest file, the last in the watcher's oldest-first list, and fades it in.
        currentIndex = static_cast<int>(fileList.size()) - 1;
        startTransition(fileList[currentIndex]);
    }
}

void ofApp::onNewFile(std::string& path) {
    ofLogNotice() << "New file detected: " << path;
    refreshFileList();
}

void ofApp::refreshFileList() {
    fileList = watcher.getFileList();
    // -1 converts to the largest size, so an empty-list position always moves.
    if (static_cast<std::size_t>(currentIndex) >= fileList.size()) {
        currentIndex = static_cast<int>(fileList.size()) - 1;
    }
    if (currentIndex == -1) {
        currentImage.clear();
    } else {
        startTransition(fileList[currentIndex]);
    }
}

void ofApp::startTransition(const std::string& path) {
    // Starts with the current picture fully shown and the next one hidden. updateFade first lowers
    // the current picture, then raises the next one.
    alphaCurrent = 255;
    alphaNext = 0;
    fading = true;
    nextImage.load(path);
}

void ofApp::updateFade() {
    // Phase one. With a speed of 5, alpha goes 255, 250 and so on down to 0 in 51 frames. Phase
    // two then raises alphaNext from 0 to 255 in another 51 frames, after which the next picture
    // becomes the current one.
    if (alphaCurrent > 0) {
        // Compared before the cast, so a huge speed never converts an out-of-range float to int.
        const float faded = static_cast<float>(alphaCurrent) - fadeSpeed;
        alphaCurrent = faded <= 0.0f ? 0 : static_cast<int>(faded);
    }
    if (alphaCurrent != 0) return;

    // A fade-out begun by the space bar ends here, once the current picture is gone. The next
    // picture is never raised.
    if (clearAfterFade) {
        clearAfterFade = false;
        fading = false;
        currentImage.clear();
        return;
    }

    const float risen = static_cast<float>(alphaNext) + fadeSpeed;
    if (risen >= 255.0f) {
        alphaNext = 255;
        fading = false;
        currentImage = nextImage;
    } else {
        alphaNext = static_cast<int>(risen);
    }
}

void ofApp::startFadeOut() {
    fading = true;
    clearAfterFade = true;
    // Keeping alphaNext at 0 keeps draw from showing the next picture while the current one fades
    // out.
    alphaNext = 0;
    alphaCurrent = 255;
}

void ofApp::keyPressed(int key) {
    // Every key is ignored while a fade is running.
    if (fading) return;
    if (key == keyLowerQ || key == keyUpperQ) {
        fullscreen = !fullscreen;
        ofSetFullscreen(fullscreen);
    }
    if (key == keySpace) {
        startFadeOut();
    }
}

void ofApp::update() {
    watcher.update();
    if (fading) updateFade();
}

void ofApp::draw() {
    ofBackground(0, 255);
    if (!fileList.empty() && currentIndex != -1) {
        if (currentImage.isAllocated()) drawFitted(currentImage, alphaCurrent);
        if (nextImage.isAllocated() && alphaNext > 0) drawFitted(nextImage, alphaNext);
    }
    // Resets the colour to opaque white, so the last picture's alpha does not carry over to later
    // drawing.
    ofSetColor(255);
}
