// Program layer, entry: one full-screen window, the application, the kit's loop.
#include "ofApp.h"
#include "ofMain.h"

int main() {
    ofGLFWWindowSettings settings;
    settings.setSize(1024, 768);
    settings.windowMode = OF_FULLSCREEN;
    auto window = ofCreateWindow(settings);

    // make_shared value-initialises: storage is zeroed before the constructor runs.
    ofRunApp(window, std::make_shared<ofApp>());
    ofRunMainLoop();
    return 0;
}
