// Kit layer, headless backend: the seam without a window or OpenGL, for tests. It keeps the state
// a real window would have (size, full-screen flag, close flag), takes time and keys from the test,
// and records what the kit draws. It adds recording and control, never behaviour.
#include "ofkit/headless.h"

#include <algorithm>
#include <deque>

#include "backend.h"
#include "frame.h"
#include "runner.h"

namespace ofkit::headless {
namespace {

// One state for the whole process, replaced wholesale by reset(); live holds the texture names
// uploaded and not yet freed, while uploads and frees are the history since the last clearRecord.
struct HeadlessState {
    bool open = false;
    bool closeRequested = false;
    bool fullscreen = false;
    int screenWidth = 1920;
    int screenHeight = 1080;
    int windowedWidth = 1024;
    int windowedHeight = 768;
    int maxTextureSide = 16384;
    double time = 0;
    std::deque<int> keys;
    std::vector<Frame> frames;
    Frame drawing;  // what the kit drew of a frame it is about to present
    // Backing storage for current(): the reference it returns is overwritten on the next call.
    Frame pendingView;
    bool redraw = false;
    std::vector<Upload> uploads;
    std::vector<unsigned> frees;
    std::vector<unsigned> live;
};

HeadlessState& hs() {
    static HeadlessState s;
    return s;
}

// Splits each corner into the separate x and y arrays and the colour into r, g, b, a.
Quad toQuad(unsigned texture, const backend::Point corners[4], const float rgba[4]) {
    Quad q{};
    q.texture = texture;
    for (int i = 0; i < 4; ++i) {
        q.x[i] = corners[i].x;
        q.y[i] = corners[i].y;
    }
    q.r = rgba[0];
    q.g = rgba[1];
    q.b = rgba[2];
    q.a = rgba[3];
    return q;
}

}  // namespace

// The kit is shut down before the state is replaced, so anything recorded during the shutdown is
// discarded too.
void reset() {
    ofkit::shutdown();
    ofkit::resetFrames();
    hs() = HeadlessState{};
}

void setScreenSize(int width, int height) {
    hs().screenWidth = width;
    hs().screenHeight = height;
}

void setWindowedSize(int width, int height) {
    hs().windowedWidth = width;
    hs().windowedHeight = height;
}

void setMaxTextureSide(int side) {
    hs().maxTextureSide = side;
}

bool isWindowOpen() {
    return hs().open;
}

void setTime(double seconds) {
    hs().time = seconds;
}

void advanceTime(double seconds) {
    hs().time += seconds;
}

void pressKey(int key) {
    hs().keys.push_back(key);
}

void requestClose() {
    hs().closeRequested = true;
}

bool stepFrame() {
    return ofkit::runFrame();
}

void expose() {
    hs().redraw = true;
}

const std::vector<Frame>& frames() {
    return hs().frames;
}

// Searches from the newest frame backwards, passing over skipped frames; with no presented frame
// it returns a static empty one.
const Frame& shown() {
    static const Frame none{};
    const auto& f = hs().frames;
    const auto last = std::find_if(f.rbegin(), f.rend(), [](const Frame& frame) { return frame.presented; });
    return last == f.rend() ? none : *last;
}

// Rebuilt from the kit's pending record on each call, so it holds at most one clear, the record's.
const Frame& current() {
    // The kit keeps the frame in progress; it reaches this backend only when presented.
    const FrameRecord& record = pendingFrame();
    Frame& view = hs().pendingView;
    view = Frame{};
    if (record.cleared) view.clears.push_back({record.clear[0], record.clear[1], record.clear[2], record.clear[3]});
    for (const RecordedQuad& q : record.quads) view.quads.push_back(toQuad(q.texture, q.corners, q.rgba));
    return view;
}

const std::vector<Upload>& uploads() {
    return hs().uploads;
}

const std::vector<unsigned>& frees() {
    return hs().frees;
}

int liveTextures() {
    return static_cast<int>(hs().live.size());
}

// The live list is kept, so liveTextures still counts textures uploaded before the record was
// cleared.
void clearRecord() {
    hs().frames.clear();
    hs().drawing = Frame{};
    discardPendingFrame();
    hs().uploads.clear();
    hs().frees.clear();
}

}  // namespace ofkit::headless

namespace ofkit::backend {

using ofkit::headless::hs;

// Always succeeds; the config's size becomes the windowed size even when opening full screen, and
// the clock restarts at 0.
bool openWindow(const WindowConfig& config, std::string& /*error*/) {
    auto& s = hs();
    s.open = true;
    s.closeRequested = false;
    s.fullscreen = config.fullscreen;
    s.windowedWidth = config.width;
    s.windowedHeight = config.height;
    s.time = 0;
    return true;
}

void closeWindow() {
    hs().open = false;
}

// True before any window was opened as well as after a close.
bool shouldClose() {
    return !hs().open || hs().closeRequested;
}

void requestClose() {
    hs().closeRequested = true;
}

// Appends the queued keys in press order and empties the queue, so each key is delivered once.
void pollEvents(std::vector<int>& keys) {
    auto& s = hs();
    keys.insert(keys.end(), s.keys.begin(), s.keys.end());
    s.keys.clear();
}

double elapsedSeconds() {
    return hs().time;
}

void setFullscreen(bool fullscreen) {
    hs().fullscreen = fullscreen;
}

bool isFullscreen() {
    return hs().fullscreen;
}

// Full screen takes the screen size, otherwise the windowed size, so toggling fullscreen changes
// the size at once.
int windowWidth() {
    return hs().fullscreen ? hs().screenWidth : hs().windowedWidth;
}

int windowHeight() {
    return hs().fullscreen ? hs().screenHeight : hs().windowedHeight;
}

// The frame is recorded even when skipped, with presented false, and drawing starts empty for the
// next frame.
void present(bool drawn) {
    auto& s = hs();
    s.drawing.presented = drawn;
    s.frames.push_back(std::move(s.drawing));
    s.drawing = headless::Frame{};
}

// Reports an expose once: the flag is cleared as it is read.
bool takeRedrawRequest() {
    auto& s = hs();
    const bool redraw = s.redraw;
    s.redraw = false;
    return redraw;
}

TextureLimits textureLimits() {
    return {hs().screenWidth, hs().screenHeight, hs().maxTextureSide};
}

void clear(float r, float g, float b, float a) {
    hs().drawing.clears.push_back({r, g, b, a});
}

// Invalid input returns 0 and records nothing. Example: with live {1, 3} the search stops at 2.
TextureId uploadTexture(const unsigned char* rgba, int width, int height) {
    auto& s = hs();
    if (!rgba || width <= 0 || height <= 0 || width > s.maxTextureSide || height > s.maxTextureSide) return 0;
    // The lowest free name, as OpenGL drivers hand them out: a freed name comes back.
    TextureId id = 1;
    while (std::find(s.live.begin(), s.live.end(), id) != s.live.end()) ++id;
    s.uploads.push_back({id, width, height});
    s.live.push_back(id);
    return id;
}

// Every call is recorded, even for 0 or a name not live; all matching live entries are removed.
void freeTexture(TextureId texture) {
    auto& s = hs();
    s.frees.push_back(texture);
    s.live.erase(std::remove(s.live.begin(), s.live.end(), texture), s.live.end());
}

void drawQuad(TextureId texture, const Point corners[4], const float rgba[4]) {
    hs().drawing.quads.push_back(headless::toQuad(texture, corners, rgba));
}

}  // namespace ofkit::backend
