// Kit layer, internal: the frame as data. Drawing calls add to the frame's record (its clear and its
// quads); at the end of the frame the record goes to the backend only when it differs from the one
// last shown, or the screen has lost it. Left out: partial redraws; a changed frame is drawn whole.
#pragma once

#include <vector>

#include "backend.h"

namespace ofkit {

struct RecordedQuad {
    backend::TextureId texture;
    backend::Point corners[4];
    float rgba[4];
};

struct FrameRecord {
    bool cleared = false;
    float clear[4] = {0, 0, 0, 0};
    std::vector<RecordedQuad> quads;
    int width = 0;  // the window's size when the frame ended
    int height = 0;
};

// A clear covers everything drawn before it in the frame, so it replaces it in the record.
void recordClear(float r, float g, float b, float a);
void recordQuad(const RecordedQuad& quad);

// The frame drawn so far, not yet presented.
const FrameRecord& pendingFrame();
void discardPendingFrame();

// Ends the frame: draws and shows it when it changed, else only keeps the pace.
void endFrame();
// The next frame is drawn and shown whatever its record (the window changed mode).
void forceRedraw();
// Frees a texture; a frame on screen that used it cannot be compared any more, since its name may
// come back for another picture.
void freeTexture(backend::TextureId texture);
// Frames shown (drawn and swapped) since the window opened.
long presentedFrames();
// Nothing shown yet: for a new window.
void resetFrames();

}  // namespace ofkit
