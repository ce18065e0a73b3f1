// Kit layer: the data folder and the kit's clock.
#pragma once

#include <filesystem>
#include <string>

// A relative name resolves inside the data folder ("data" beside the executable), an absolute one
// is returned unchanged, and the empty name gives the data folder itself. `absolute` is accepted for
// the kit's signature. The data folder is absolute unless neither the executable's folder nor the
// working directory can be found; then it is the relative "data", and a name that already begins
// with it is returned unchanged, so that resolving a path twice names the same file.
std::string ofToDataPath(const std::filesystem::path& path, bool absolute = false);

// Replaces the data folder (tests, tools). A relative root is made absolute against the working
// directory once, here.
void ofSetDataPathRoot(const std::filesystem::path& root);

// Seconds since the kit started (the window was created), single precision, from the backend's
// steady clock.
float ofGetElapsedTimef();
