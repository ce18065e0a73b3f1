// Kit layer: one-level directory listing. Names are kept as the file system's bytes, so names that
// are not valid UTF-8 list like any other.
#include "ofDirectory.h"

#include <algorithm>

#include "ofLog.h"
#include "ofUtils.h"

namespace fs = std::filesystem;

namespace {

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// The part after the last period; a name whose only period is its first character has none.
std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

}  // namespace

ofDirectory::ofDirectory(const fs::path& path) {
    open(path);
}

void ofDirectory::open(const fs::path& path) {
    folder = path.string();
    names.clear();
}

void ofDirectory::allowExt(const std::string& extension) {
    extensions.push_back(lowerAscii(extension));
}

std::size_t ofDirectory::listDir() {
    names.clear();
    const std::string resolved = ofToDataPath(folder);
    std::error_code ec;
    if (!fs::is_directory(resolved, ec)) {
        ofLogError("ofDirectory") << "listDir:() source directory does not exist: \"" << resolved << "\"";
        return 0;
    }
    // Throws filesystem_error when the folder cannot be opened or read (access denied, removed
    // while being read); the caller decides what that means.
    for (const auto& entry : fs::directory_iterator(resolved)) {
        std::string name = entry.path().filename().string();
        if (!extensions.empty() &&
            std::find(extensions.begin(), extensions.end(), lowerAscii(extensionOf(name))) == extensions.end()) {
            continue;
        }
        names.push_back(std::move(name));
    }
    return names.size();
}

std::string ofDirectory::getPath(std::size_t i) const {
    const std::string& name = names.at(i);
    // Only "/" separates here: a backslash is part of a name, so a folder named "scans\" still
    // needs its separator, or its entries' paths would name its siblings ("scans\a.jpg").
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}
