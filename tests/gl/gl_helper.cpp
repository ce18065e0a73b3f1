// Test helper for the GLFW/OpenGL backend, run as a child process by the tests (and by hand to
// measure frame pacing).
//   gl_helper open      opens the full-screen window, runs one frame, exits 0
//   gl_helper pace N    runs N frames, each a blended texture over the whole screen at an alpha one
//                       step from the last, as the display draws during a fade (an unchanged frame
//                       would not be drawn at all), and prints the frame rate it reached
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend.h"
#include "graphics_state.h"
#include "ofMain.h"

namespace {

class FrameCounter : public ofBaseApp {
public:
    explicit FrameCounter(int frames) : limit(frames) {}
    void setup() override {
        if (limit <= 1) return;
        std::vector<unsigned char> pixels(1024 * 1024 * 4, 200);
        texture = ofkit::backend::uploadTexture(pixels.data(), 1024, 1024);
    }
    void draw() override {
        ofBackground(0);
        if (texture) {
            ofSetColor(255, 255, 255, 1 + drawn % 255);
            ofkit::drawTexture(texture, 0, 0, static_cast<float>(ofGetWidth()), static_cast<float>(ofGetHeight()));
        }
        if (++drawn >= limit) ofkit::backend::requestClose();
    }
    void exit() override { ofkit::backend::freeTexture(texture); }
    int drawn = 0;

private:
    int limit;
    ofkit::backend::TextureId texture = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gl_helper open | pace N\n");
        return 2;
    }
    const bool pace = std::strcmp(argv[1], "pace") == 0;
    const int frames = pace && argc > 2 ? std::atoi(argv[2]) : 1;

    ofGLFWWindowSettings settings;
    settings.setSize(1024, 768);
    settings.windowMode = OF_FULLSCREEN;
    auto window = ofCreateWindow(settings);

    auto app = std::make_shared<FrameCounter>(frames);
    ofRunApp(window, app);
    const auto start = std::chrono::steady_clock::now();
    ofRunMainLoop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pace) std::printf("%d frames in %.3f s: %.2f fps\n", app->drawn, seconds, app->drawn / seconds);
    return 0;
}
