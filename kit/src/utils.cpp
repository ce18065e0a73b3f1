// Kit layer: the data folder and the kit's clock.
#include "ofUtils.h"

#include <system_error>

#include "backend.h"

namespace fs = std::filesystem;

namespace {

// "data" beside the executable; found once, through /proc since argv[0] may be relative or absent.
std::string& dataRoot() {
    static std::string root = [] {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        fs::path folder = ec ? fs::current_path(ec) : exe.parent_path();
        return (folder / "data").string();
    }();
    return root;
}

}  // namespace

std::string ofToDataPath(const fs::path& path, bool /*absolute*/) {
    if (path.is_absolute()) return path.string();
    const std::string& root = dataRoot();
    if (path.empty()) return root;
    std::string text = path.string();
    // A data folder that had to stay relative (neither the executable's folder nor the working
    // directory could be found) begins the paths resolved in it: such a path is resolved already,
    // and resolving it again would name another file (data/data/scans/a.jpg).
    if (text.compare(0, root.size(), root) == 0 && (text.size() == root.size() || text[root.size()] == '/')) {
        return text;
    }
    return root + "/" + text;
}

void ofSetDataPathRoot(const fs::path& root) {
    std::error_code ec;
    fs::path absolute = fs::absolute(root, ec);
    std::string text = (ec ? root : absolute).string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    dataRoot() = text;
}

float ofGetElapsedTimef() {
    return static_cast<float>(ofkit::backend::elapsedSeconds());
}
