// Kit layer: colour, rectangle mode and the matrix stack, shared by every backend. The transform is
// 2D affine: the program draws flat quads with no camera, so z moves and scales nothing. Clears and
// quads go into the frame record (frame.cpp), not straight to the backend.
#include <algorithm>
#include <vector>

#include "backend.h"
#include "frame.h"
#include "graphics_state.h"
#include "ofGraphics.h"

namespace {

// x' = a*x + c*y + tx ; y' = b*x + d*y + ty
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    ofkit::backend::Point apply(float x, float y) const { return {a * x + c * y + tx, b * x + d * y + ty}; }
};

struct GraphicsState {
    int color[4] = {255, 255, 255, 255};
    ofRectMode rectMode = OF_RECTMODE_CORNER;
    Affine matrix;
    std::vector<Affine> stack;
};

GraphicsState& gs() {
    static GraphicsState s;
    return s;
}

int clampByte(int v) {
    return std::clamp(v, 0, 255);
}

}  // namespace

void ofBackground(int brightness, int alpha) {
    const float v = static_cast<float>(clampByte(brightness)) / 255.0f;
    ofkit::recordClear(v, v, v, static_cast<float>(clampByte(alpha)) / 255.0f);
}

void ofSetColor(int r, int g, int b, int a) {
    int* c = gs().color;
    c[0] = clampByte(r);
    c[1] = clampByte(g);
    c[2] = clampByte(b);
    c[3] = clampByte(a);
}

void ofSetColor(int gray) {
    ofSetColor(gray, gray, gray, 255);
}

void ofSetRectMode(ofRectMode mode) {
    gs().rectMode = mode;
}

ofRectMode ofGetRectMode() {
    return gs().rectMode;
}

void ofPushMatrix() {
    gs().stack.push_back(gs().matrix);
}

void ofPopMatrix() {
    // An unmatched pop leaves the transform alone rather than reading past the stack.
    if (gs().stack.empty()) return;
    gs().matrix = gs().stack.back();
    gs().stack.pop_back();
}

void ofTranslate(float x, float y, float /*z*/) {
    Affine& m = gs().matrix;
    m.tx += m.a * x + m.c * y;
    m.ty += m.b * x + m.d * y;
}

void ofScale(float x, float y, float /*z*/) {
    Affine& m = gs().matrix;
    m.a *= x;
    m.b *= x;
    m.c *= y;
    m.d *= y;
}

int ofGetWidth() {
    return ofkit::backend::windowWidth();
}

int ofGetHeight() {
    return ofkit::backend::windowHeight();
}

void ofSetFullscreen(bool fullscreen) {
    if (ofkit::backend::isFullscreen() == fullscreen) return;
    ofkit::backend::setFullscreen(fullscreen);
    ofkit::forceRedraw();
}

namespace ofkit {

void drawTexture(backend::TextureId texture, float x, float y, float w, float h) {
    const int* c = gs().color;
    // Blended at alpha 0 a quad changes no pixel, yet software OpenGL pays a full blend for it.
    if (c[3] == 0) return;
    if (gs().rectMode == OF_RECTMODE_CENTER) {
        x -= w / 2;
        y -= h / 2;
    }
    const Affine& m = gs().matrix;
    recordQuad({texture,
                {m.apply(x, y), m.apply(x + w, y), m.apply(x + w, y + h), m.apply(x, y + h)},
                {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f}});
}

void resetGraphicsState() {
    gs() = GraphicsState{};
}

}  // namespace ofkit
