// Kit layer, GLFW/OpenGL backend, renderer half: clears, RGBA8 textures and blended textured quads
// in window pixels. Fixed-function OpenGL 2.0 (a compatibility context, GLFW's default): it runs
// alike on Mesa's software renderer and on real drivers and needs no loader beyond <GL/gl.h>,
// whose OpenGL 1.1 entry points libGL exports directly.
// Leaves out: mipmaps, shaders, depth, anything but 2D quads.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

#include "backend.h"
#include "glfw_gl.h"
#include "ofLog.h"

namespace ofkit::glfw_gl {
namespace {

// A picture drawn again at another alpha (a fade) is filtered once, into a framebuffer-sized texture
// that then maps one texel onto each pixel. With software OpenGL the filtering of a large picture
// is most of a fade frame's cost. The filtering is done in the back buffer itself and copied out,
// since only the window's own rasterization gives the very colours of a direct draw.
struct PictureCache {
    bool available = false;  // the back buffer keeps alpha, which a translucent picture needs
    bool enabled = true;
    GLuint texture = 0;
    Size size{0, 0};  // of the texture: the framebuffer's size when it was filled
    // What the texture holds: this texture's quad at these corners, drawn for this window size
    // into a framebuffer of `size`.
    backend::TextureId source = 0;
    backend::Point corners[4]{};
    Size window{0, 0};
    // The frame so far: only a quad drawn straight after the clear can fill the cache, which
    // needs the back buffer to itself and then clears it again.
    bool onlyCleared = false;
    float clear[4]{};
};

struct RendererState {
    bool ready = false;
    int maxTextureSide = 0;
    Size projected{-1, -1};   // the window size the projection was built for
    Size viewport{-1, -1};    // the framebuffer size the viewport was set for
    bool errorLogged = false;
    PictureCache cache;
};

RendererState& rs() {
    static RendererState s;
    return s;
}

// Full screen switches and window resizes can happen anywhere in a frame (a key handler calls
// ofSetFullscreen before update and draw), so the mapping is checked before each clear and quad.
void followWindow() {
    RendererState& s = rs();
    const Size window{backend::windowWidth(), backend::windowHeight()};
    const Size fb = framebufferSize();
    if (fb.width != s.viewport.width || fb.height != s.viewport.height) {
        glViewport(0, 0, fb.width, fb.height);
        s.viewport = fb;
    }
    if (window.width != s.projected.width || window.height != s.projected.height) {
        // Window pixels, origin top left, y down; the viewport scales them to the framebuffer.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, window.width > 0 ? window.width : 1, window.height > 0 ? window.height : 1, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        s.projected = window;
    }
}

const char* glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "?";
}

void dropCache(PictureCache& c) {
    if (c.texture) glDeleteTextures(1, &c.texture);
    c.texture = 0;
    c.size = {0, 0};
    c.source = 0;
}

bool holds(const PictureCache& c, backend::TextureId texture, const backend::Point corners[4], Size window, Size fb) {
    if (c.source != texture || c.window.width != window.width || c.window.height != window.height) return false;
    if (c.size.width != fb.width || c.size.height != fb.height) return false;
    for (int i = 0; i < 4; ++i) {
        if (c.corners[i].x != corners[i].x || c.corners[i].y != corners[i].y) return false;
    }
    return true;
}

bool cacheable(const float rgba[4], Size window, Size fb) {
    return window.width > 0 && window.height > 0 && fb.width > 0 && fb.height > 0 && rgba[0] == 1.0f &&
           rgba[1] == 1.0f && rgba[2] == 1.0f;
}

void texturedQuad(const backend::Point corners[4], const float st[4][2]) {
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        glTexCoord2f(st[i][0], st[i][1]);
        glVertex2f(corners[i].x, corners[i].y);
    }
    glEnd();
}

// Texture rows were uploaded top row first, so t = 0 is the picture's top edge.
const float wholeTexture[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Draws the quad untinted and unblended over a transparent clear, copies the back buffer into the
// cache texture and clears again with the frame's colour.
void fillCache(PictureCache& c, backend::TextureId texture, const backend::Point corners[4], Size window, Size fb) {
    if (c.size.width != fb.width || c.size.height != fb.height) {
        dropCache(c);
        glGenTextures(1, &c.texture);
        glBindTexture(GL_TEXTURE_2D, c.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fb.width, fb.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        c.size = fb;
    }
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4f(1, 1, 1, 1);
    texturedQuad(corners, wholeTexture);
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, c.texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, fb.width, fb.height);
    glClearColor(c.clear[0], c.clear[1], c.clear[2], c.clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    c.source = texture;
    std::copy(corners, corners + 4, c.corners);
    c.window = window;
}

}  // namespace

void usePictureCache(bool use) {
    rs().cache.enabled = use;
}

bool startRenderer(std::string& error) {
    RendererState& s = rs();
    s = RendererState{};
    const GLubyte* version = glGetString(GL_VERSION);
    if (!version) {
        error = "OpenGL gives no version: no usable context";
        return false;
    }
    int major = 0;
    int minor = 0;
    // Non-power-of-two textures without an extension, and GL_CLAMP_TO_EDGE, come with 2.0.
    if (std::sscanf(reinterpret_cast<const char*>(version), "%d.%d", &major, &minor) != 2 || major < 2) {
        error = std::string("OpenGL 2.0 or later is needed; this context offers ") + glText(GL_VERSION) + " (" +
                glText(GL_RENDERER) + ")";
        return false;
    }
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    s.maxTextureSide = maxSide;

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The quad's colour tints the texture: white with alpha a draws the picture at opacity a.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Rows arrive tightly packed; the default of 4 would skew any width not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    s.cache = PictureCache{};
    GLint alphaBits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
    s.cache.available = alphaBits >= 8;
    while (glGetError() != GL_NO_ERROR) {
    }
    s.ready = true;
    return true;
}

void stopRenderer() {
    RendererState& s = rs();
    if (s.ready) dropCache(s.cache);
    s.ready = false;
}

void checkErrors() {
    RendererState& s = rs();
    if (!s.ready) return;
    GLenum first = GL_NO_ERROR;
    // Bounded: a lost context may report errors without end.
    for (int i = 0; i < 16; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    if (first != GL_NO_ERROR && !s.errorLogged) {
        s.errorLogged = true;
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(first));
        ofLogError("OpenGL") << "error " << code << " while drawing; later errors are not reported";
    }
}

}  // namespace ofkit::glfw_gl

namespace ofkit::backend {

using glfw_gl::rs;

TextureLimits textureLimits() {
    const glfw_gl::Size monitor = glfw_gl::monitorSize();
    return {monitor.width, monitor.height, rs().ready ? rs().maxTextureSide : 0};
}

void clear(float r, float g, float b, float a) {
    if (!rs().ready) return;
    glfw_gl::followWindow();
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glfw_gl::PictureCache& c = rs().cache;
    c.onlyCleared = true;
    c.clear[0] = r;
    c.clear[1] = g;
    c.clear[2] = b;
    c.clear[3] = a;
}

TextureId uploadTexture(const unsigned char* rgba, int width, int height) {
    auto& s = rs();
    if (!s.ready || !rgba || width <= 0 || height <= 0 || width > s.maxTextureSide || height > s.maxTextureSide) {
        return 0;
    }
    glfw_gl::checkErrors();  // so that an earlier fault is not taken for this upload's

    // The proxy asks the driver whether it would take the texture, without allocating it.
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    if (proxyWidth == 0) {
        ofLogError("OpenGL") << "a " << width << "x" << height << " texture is more than the driver takes";
        return 0;
    }

    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // One level only: without mipmaps the texture is complete with these filters.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const GLenum e = glGetError();
    glBindTexture(GL_TEXTURE_2D, 0);
    if (e != GL_NO_ERROR) {
        glDeleteTextures(1, &id);
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(e));
        ofLogError("OpenGL") << "cannot upload a " << width << "x" << height << " texture: error " << code;
        return 0;
    }
    return id;
}

void freeTexture(TextureId texture) {
    // After the context is gone its textures went with it; a GL call now would have no context.
    if (!rs().ready || texture == 0) return;
    // Its name may come back for another picture.
    if (rs().cache.source == texture) rs().cache.source = 0;
    const GLuint id = texture;
    glDeleteTextures(1, &id);
}

void drawQuad(TextureId texture, const Point corners[4], const float rgba[4]) {
    auto& s = rs();
    if (!s.ready) return;
    glfw_gl::followWindow();
    glfw_gl::PictureCache& c = s.cache;
    const bool first = c.onlyCleared;
    c.onlyCleared = false;
    if (texture != 0 && c.available && c.enabled && glfw_gl::cacheable(rgba, s.projected, s.viewport)) {
        const bool held = glfw_gl::holds(c, texture, corners, s.projected, s.viewport);
        // A copy out of a back buffer that still has the old size would hold a wrong picture for
        // as long as the picture stays; such a frame is drawn straight and is followed by another.
        const bool fill = !held && first && glfw_gl::backBufferHasFramebufferSize();
        if (fill) glfw_gl::fillCache(c, texture, corners, s.projected, s.viewport);
        if (held || fill) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, c.texture);
            glColor4f(rgba[0], rgba[1], rgba[2], rgba[3]);
            // Texel (i, j) under pixel (i, j), counted from the bottom row as the copy stored them.
            float st[4][2];
            for (int i = 0; i < 4; ++i) {
                st[i][0] = corners[i].x / static_cast<float>(s.projected.width);
                st[i][1] = (static_cast<float>(s.projected.height) - corners[i].y) / static_cast<float>(s.projected.height);
            }
            glfw_gl::texturedQuad(corners, st);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_TEXTURE_2D);
            return;
        }
    }
    if (texture != 0) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    glColor4f(rgba[0], rgba[1], rgba[2], rgba[3]);
    glfw_gl::texturedQuad(corners, glfw_gl::wholeTexture);
    if (texture != 0) {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
}

}  // namespace ofkit::backend
