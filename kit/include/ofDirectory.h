// Kit layer: one-level directory listing with an optional extension filter.
// Entry paths are the folder path as given, "/" unless it already ends in "/", and the entry name
// as the file system gives it (bytes, no re-encoding). A relative folder is listed inside
// the data folder. Entries keep the file system's order; "." and ".." are left out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

class ofDirectory {
public:
    ofDirectory() = default;
    explicit ofDirectory(const std::filesystem::path& path);

    void open(const std::filesystem::path& path);

    // Adds an extension, without its period, to the allowed set (stored in lower case). With an
    // empty set every entry is kept.
    void allowExt(const std::string& extension);

    // Drops any earlier listing and enumerates the folder. A missing folder, or a path that names
    // something other than a folder, logs an error under the module "ofDirectory" and keeps nothing.
    // A folder that exists but cannot be enumerated throws std::filesystem::filesystem_error.
    std::size_t listDir();

    std::size_t size() const { return names.size(); }
    std::string getPath(std::size_t i) const;
    std::string getName(std::size_t i) const { return names.at(i); }
    std::string path() const { return folder; }

private:
    std::string folder;
    std::vector<std::string> extensions;
    std::vector<std::string> names;
};
