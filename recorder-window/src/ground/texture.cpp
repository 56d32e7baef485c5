/*
 * Decodes an image held in memory into an owned RGBA image through stb_image, or returns an error
 * text.
 */
#include "trevalon/ui/ground/texture.h"

#include <stb_image.h>

#include <limits>

namespace trevalon::ui {

recorder_support::Result<RgbaImage, std::string> decode_png_rgba(const std::uint8_t* data,
                                                                 std::size_t size) {
    // stb_image takes the length as an int, so a larger size is refused before the cast could
    // change its value.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return recorder_support::err(std::string("image trop grande"));
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, STBI_rgb_alpha);
    if (pixels == nullptr) {
        const char* reason = stbi_failure_reason();
        return recorder_support::err(std::string(reason ? reason : "image illisible"));
    }
    // STBI_rgb_alpha makes stb_image return four bytes per pixel whatever the source holds, so a 2
    // × 3 image copies 24 bytes. The copy must come before the free below.
    RgbaImage image{w, h, std::vector<std::uint8_t>(pixels, pixels + std::size_t(w) * h * 4)};
    stbi_image_free(pixels);
    return image;
}

}  // namespace trevalon::ui
