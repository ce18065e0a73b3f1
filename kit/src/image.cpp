// Kit layer: images. A load decodes the file, uploads it as one RGBA texture no larger than the
// screen (or the texture limit) and keeps only the texture and the picture's own size; the decoded
// pixels are dropped at once. Copies share that immutable picture, so a copy costs a reference
// count whatever the size, and the texture goes when the last copy does. Left out: pixel access,
// mipmaps, load settings.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "backend.h"
#include "frame.h"
#include "graphics_state.h"
#include "imageio/decode.h"
#include "ofImage.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace ofkit {

struct Picture {
    int width = 0;
    int height = 0;
    backend::TextureId texture = 0;

    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() {
        if (texture != 0) ofkit::freeTexture(texture);
    }
};

namespace {

imageio::Limits textureBox() {
    const backend::TextureLimits t = backend::textureLimits();
    const auto bound = [](int screen, int side) {
        if (screen <= 0) return side;
        if (side <= 0) return screen;
        return std::min(screen, side);
    };
    return {bound(t.screenWidth, t.maxTextureSide), bound(t.screenHeight, t.maxTextureSide)};
}

std::shared_ptr<const Picture> loadPicture(const std::filesystem::path& fileName) {
    imageio::Decoded decoded;
    std::string error;
    try {
        // A relative name is found in the data folder, as the folder listing finds it.
        if (!imageio::decodeFile(ofToDataPath(fileName), textureBox(), decoded, error)) return nullptr;
        auto picture = std::make_shared<Picture>();
        picture->width = decoded.own.width;
        picture->height = decoded.own.height;
        picture->texture =
            backend::uploadTexture(decoded.rgba.data.get(), decoded.rgba.width, decoded.rgba.height);
        if (picture->texture == 0) return nullptr;
        return picture;
    } catch (const std::exception&) {
        return nullptr;  // out of memory on the way; the image stays empty like any failed load
    }
}

}  // namespace

}  // namespace ofkit

template <typename PixelType>
bool ofImage_<PixelType>::load(const std::filesystem::path& fileName) {
    // The old picture goes first, so a scan's decode does not overlap another's texture.
    picture.reset();
    picture = ofkit::loadPicture(fileName);
    if (!picture) {
        ofLogError("ofImage") << "loadImage(): couldn't load image from \"" << fileName.string() << "\"";
        return false;
    }
    return true;
}

template <typename PixelType>
void ofImage_<PixelType>::clear() {
    picture.reset();
}

template <typename PixelType>
bool ofImage_<PixelType>::isAllocated() const {
    return picture != nullptr;
}

template <typename PixelType>
float ofImage_<PixelType>::getWidth() const {
    return picture ? static_cast<float>(picture->width) : 0.0f;
}

template <typename PixelType>
float ofImage_<PixelType>::getHeight() const {
    return picture ? static_cast<float>(picture->height) : 0.0f;
}

template <typename PixelType>
void ofImage_<PixelType>::draw(float x, float y) const {
    if (!picture) return;
    ofkit::drawTexture(picture->texture, x, y, static_cast<float>(picture->width),
                       static_cast<float>(picture->height));
}

template class ofImage_<unsigned char>;
