// Kit layer: one-level directory listing. Names are kept as the file system's bytes, so names that
// are not valid UTF-8 list like any other.
#include "ofDirectory.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "ofLog.h"
#include "ofUtils.h"

namespace fs = std::filesystem;

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The part after the last period; a name whose only period is its first character has none.
const char* extensionOf(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot == nullptr || dot == name ? "" : dot + 1;
}

// `extension` compared without regard to ASCII letter case with `lower`, which is in lower case.
bool sameExtension(const char* extension, const std::string& lower) {
    std::size_t i = 0;
    for (; extension[i] != 0 && i < lower.size(); ++i) {
        if (lowerAscii(extension[i]) != lower[i]) return false;
    }
    return extension[i] == 0 && i == lower.size();
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

[[noreturn]] void throwListingError(const std::string& folder) {
    throw fs::filesystem_error("listDir", folder, std::error_code(errno, std::generic_category()));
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
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
    extensions.push_back(std::move(lower));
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
    // while being read); the caller decides what that means. Read with readdir, not a
    // directory_iterator, which builds a path object for every entry of a large folder.
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(resolved.c_str()));
    if (!dir) throwListingError(resolved);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) throwListingError(resolved);
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (!extensions.empty()) {
            const char* extension = extensionOf(name);
            const auto allowed = [extension](const std::string& lower) { return sameExtension(extension, lower); };
            if (std::none_of(extensions.begin(), extensions.end(), allowed)) continue;
        }
        names.emplace_back(name);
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
