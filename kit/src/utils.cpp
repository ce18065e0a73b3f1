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
    if (path.empty()) return dataRoot();
    return dataRoot() + "/" + path.string();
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
