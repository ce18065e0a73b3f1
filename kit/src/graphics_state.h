// Kit layer, internal: what images need of the drawing state kept in graphics.cpp.
#pragma once

#include "backend.h"

namespace ofkit {

// Draws `texture` as a w x h rectangle at (x, y), placed by the rectangle mode, through the
// current matrix, in the current colour.
void drawTexture(backend::TextureId texture, float x, float y, float w, float h);

// Back to the starting state: white, corner mode, identity matrix, empty stack.
void resetGraphicsState();

}  // namespace ofkit
