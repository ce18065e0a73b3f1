// Kit layer: the frame record and the decision to show a frame or skip it, shared by every backend.
// Skipping is what makes a still picture cheap: with software OpenGL (Mesa's llvmpipe) a full-screen
// blended quad costs a core, and a swap copies the whole window. A skipped frame swaps nothing, so
// the window keeps the picture last shown; a frame that is shown is drawn whole, since the back
// buffer holds nothing defined after a swap.
#include "frame.h"

#include <algorithm>
#include <utility>

namespace ofkit {
namespace {

struct FrameState {
    FrameRecord pending;
    FrameRecord shown;
    bool anyShown = false;
    bool forced = false;
    long presented = 0;
};

FrameState& fs() {
    static FrameState s;
    return s;
}

bool sameQuad(const RecordedQuad& a, const RecordedQuad& b) {
    if (a.texture != b.texture) return false;
    for (int i = 0; i < 4; ++i) {
        if (a.corners[i].x != b.corners[i].x || a.corners[i].y != b.corners[i].y || a.rgba[i] != b.rgba[i]) return false;
    }
    return true;
}

bool sameFrame(const FrameRecord& a, const FrameRecord& b) {
    if (a.cleared != b.cleared || a.width != b.width || a.height != b.height) return false;
    if (a.cleared && !std::equal(a.clear, a.clear + 4, b.clear)) return false;
    return std::equal(a.quads.begin(), a.quads.end(), b.quads.begin(), b.quads.end(), sameQuad);
}

}  // namespace

void recordClear(float r, float g, float b, float a) {
    FrameRecord& f = fs().pending;
    f.quads.clear();
    f.cleared = true;
    f.clear[0] = r;
    f.clear[1] = g;
    f.clear[2] = b;
    f.clear[3] = a;
}

void recordQuad(const RecordedQuad& quad) {
    fs().pending.quads.push_back(quad);
}

const FrameRecord& pendingFrame() {
    return fs().pending;
}

void discardPendingFrame() {
    fs().pending.cleared = false;
    fs().pending.quads.clear();
}

void endFrame() {
    FrameState& s = fs();
    s.pending.width = backend::windowWidth();
    s.pending.height = backend::windowHeight();
    // Taken every frame, so that damage reported during a shown frame does not linger.
    const bool damaged = backend::takeRedrawRequest();
    const bool draw = damaged || s.forced || !s.anyShown || !sameFrame(s.pending, s.shown);
    if (draw) {
        const FrameRecord& f = s.pending;
        if (f.cleared) backend::clear(f.clear[0], f.clear[1], f.clear[2], f.clear[3]);
        for (const RecordedQuad& q : f.quads) backend::drawQuad(q.texture, q.corners, q.rgba);
        std::swap(s.shown, s.pending);
        s.anyShown = true;
        s.forced = false;
        ++s.presented;
    }
    backend::present(draw);
    discardPendingFrame();
}

void forceRedraw() {
    fs().forced = true;
}

void freeTexture(backend::TextureId texture) {
    if (texture == 0) return;
    FrameState& s = fs();
    const auto uses = [texture](const RecordedQuad& q) { return q.texture == texture; };
    if (std::any_of(s.shown.quads.begin(), s.shown.quads.end(), uses)) s.forced = true;
    backend::freeTexture(texture);
}

long presentedFrames() {
    return fs().presented;
}

void resetFrames() {
    fs() = FrameState{};
}

}  // namespace ofkit
