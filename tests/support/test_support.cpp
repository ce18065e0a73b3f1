/*
 * Builds the scratch state that the watcher and loader tests need: a temporary folder removed with
 * its contents, a log sink that collects formatted lines, whole-file reads and writes, exact time
 * stamps, and small PNG and JPEG files encoded in memory from an Rgba pixel list. TempDir and
 * LogCapture are scoped: each destructor undoes what its constructor set, so each object must
 * outlive the code that uses its folder or its lines. runAsUnprivileged forks, so its body runs on
 * a copy of the process and reports back only through its exit code.
 */
#include "test_support.h"

#include <fcntl.h>
#include <png.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "ofUtils.h"

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "scantest-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only rights,
    // hence the chmod below.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    // Readable by others, so a test may look at it as an unprivileged user.
    ::chmod(root.c_str(), 0755);
}

TempDir::~TempDir() {
    // Every step reports through ec, so the destructor never throws, even when the folder is
    // already gone.
    std::error_code ec;
    // Give back rights a test took away, or removal stops at that folder.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symbolic links are passed over, so a link that leads out of the folder never changes
        // rights elsewhere.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(root.c_str(), 0755);
    fs::remove_all(root, ec);
}

LogCapture::LogCapture() {
    // The sink keeps this, so the destructor must clear the sink before the vector goes away.
    ofkit::setLogSink([this](ofLogLevel level, const std::string& module, const std::string& message) {
        captured.push_back(ofkit::formatLogLine(level, module, message));
    });
}

LogCapture::~LogCapture() {
    ofkit::setLogSink(nullptr);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, not an exception.
    s << in.rdbuf();
    return s.str();
}

void setRelativeDataRoot(const fs::path& scratch) {
    const fs::path previous = fs::current_path();
    const fs::path gone = scratch / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    // Removing the folder while it is the working directory leaves the process without one that
    // can be found; previous is read before this step, while it still exists.
    fs::remove(gone);
    ofSetDataPathRoot("data");
    fs::current_path(previous);
}

void setWriteTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed for " + path);
}

std::vector<Rgba> solid(int w, int h, Rgba colour) {
    return std::vector<Rgba>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), colour);
}

std::string makePng(int w, int h, const std::vector<Rgba>& pixels, PngFormat format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = format == PngFormat::Rgba ? PNG_FORMAT_RGBA : format == PngFormat::Rgb ? PNG_FORMAT_RGB
                                                                                        : PNG_FORMAT_GRAY;
    const int channels = static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format));
    // Rows are packed at w x h x channels bytes; grey keeps only the red value, and RGB drops
    // alpha.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(w) * h * channels);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Rgba& p = pixels[i];
        unsigned char* o = &buffer[i * channels];
        if (channels == 1) {
            o[0] = p.r;
        } else {
            o[0] = p.r;
            o[1] = p.g;
            o[2] = p.b;
            if (channels == 4) o[3] = p.a;
        }
    }
    png_alloc_size_t size = 0;
    // The first call, with no buffer, only reports the encoded size; the second writes into a
    // string of that size, which is then trimmed to what was written.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, buffer.data(), 0, nullptr))
        throw std::runtime_error("png size failed");
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, buffer.data(), 0, nullptr))
        throw std::runtime_error(std::string("png write failed: ") + image.message);
    out.resize(size);
    return out;
}

std::string makeJpeg(int w, int h, const std::vector<Rgba>& pixels, int quality, bool progressive, bool gray) {
    tjhandle handle = tjInitCompress();
    if (!handle) throw std::runtime_error("tjInitCompress failed");
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        rgb[i * 3] = pixels[i].r;
        rgb[i * 3 + 1] = pixels[i].g;
        rgb[i * 3 + 2] = pixels[i].b;
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    // A pitch of 0 takes w x 3 as the row length; colour is subsampled 4:2:0 unless grey is asked
    // for.
    const int rc = tjCompress2(handle, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, gray ? TJSAMP_GRAY : TJSAMP_420,
                               quality, flags);
    std::string out;
    if (rc == 0) out.assign(reinterpret_cast<char*>(jpeg), size);
    // The message belongs to the handle, so it is copied before tjDestroy; the output buffer is
    // freed on both paths.
    std::string error = rc == 0 ? "" : tjGetErrorStr2(handle);
    tjFree(jpeg);
    tjDestroy(handle);
    if (rc != 0) throw std::runtime_error("jpeg write failed: " + error);
    return out;
}

int runAsUnprivileged(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        const uid_t uid = nobody ? nobody->pw_uid : 65534;
        const gid_t gid = nobody ? nobody->pw_gid : 65534;
        // The groups go first and the user last, because once the user has changed, the process
        // may no longer be able to change its groups. A process that is not root runs the body
        // unchanged.
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) _exit(125);
        // _exit skips the exit handlers and stream flushing that belong to the parent's copy.
        _exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
