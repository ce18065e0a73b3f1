// Kit layer, internal: the frame loop in steps, for backends that drive it from outside (headless).
#pragma once

namespace ofkit {

// One frame: poll events (Escape ends the loop, other keys go to keyPressed), update, draw,
// present. Returns false once the loop has ended (window closed or Escape), without running a frame.
bool runFrame();

// Drops the application and the window state, so that a test can start the kit again.
void shutdown();

}  // namespace ofkit
