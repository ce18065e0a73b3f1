// Kit layer: images. A load decodes the file (JPEG or PNG, told by its first bytes, not its name)
// and readies a texture; copies share the decoded picture and its texture, which never change.
#pragma once

#include <filesystem>
#include <memory>

namespace ofkit {
struct Picture;
}

template <typename PixelType>
class ofImage_ {
public:
    // On failure logs "loadImage(): couldn't load image from \"<path>\"" under the module "ofImage"
    // and leaves the image empty.
    bool load(const std::filesystem::path& fileName);
    void clear();
    bool isAllocated() const;

    // The picture's own size in pixels, whatever size its texture was reduced to.
    float getWidth() const;
    float getHeight() const;

    // Draws at the picture's own size, placed by the rectangle mode, tinted by the current colour,
    // through the current matrix.
    void draw(float x, float y) const;

private:
    std::shared_ptr<const ofkit::Picture> picture;
};

extern template class ofImage_<unsigned char>;
using ofImage = ofImage_<unsigned char>;
