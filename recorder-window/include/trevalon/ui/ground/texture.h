// GPU textures for the GUI (the logo, later the preview), behind an interface so that the
// application object can be built without a GPU in tests.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recorder_support/result.h"

namespace trevalon::ui {

struct RgbaImage {
    int width = 0, height = 0;
    // RGBA with straight alpha (what the renderer blends), rows of width × 4 bytes
    std::vector<std::uint8_t> pixels;
};

class TextureApi {
  public:
    virtual ~TextureApi() = default;
    // Linear filtering, clamped edges, no mipmaps.
    virtual ImTextureID create(const RgbaImage& image) = 0;
    virtual void free(ImTextureID id) = 0;

    // The live preview's texture: storage for `width` × `height` pixels in RGBA or BGRA order,
    // reusing `reuse`'s id when given. None when the renderer has no such texture.
    virtual ImTextureID create_stream(std::uint32_t /*width*/, std::uint32_t /*height*/,
                                      bool /*bgra*/, ImTextureID /*reuse*/) {
        return nullptr;
    }
    // The whole picture, rows `stride` bytes apart; the caller has checked the buffer's size.
    virtual void upload_stream(ImTextureID /*id*/, const std::uint8_t* /*pixels*/,
                               std::uint64_t /*stride*/, std::uint32_t /*width*/,
                               std::uint32_t /*height*/, bool /*bgra*/) {}
};

// A texture that frees itself.
class Texture {
  public:
    Texture(TextureApi* api, ImTextureID id, int width, int height)
        : api_(api), id_(id), width_(width), height_(height) {}
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture() {
        if (api_ && id_) api_->free(id_);
    }
    ImTextureID id() const { return id_; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    TextureApi* api_;
    ImTextureID id_;
    int width_, height_;
};

// PNG bytes → RGBA with straight alpha (the logo, the window icon); the error is the
// decoder's text.
recorder_support::Result<RgbaImage, std::string> decode_png_rgba(const std::uint8_t* data,
                                                                 std::size_t size);

}  // namespace trevalon::ui
