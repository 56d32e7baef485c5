// 32-bit pixels in CPU memory: a read-only view of where a grab left them, and a picture
// source read on demand, either mapped for the moment or read into memory that can be handed on.
// The screen grabs deliver them, the capture reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recorder_support/result.h"

namespace recorder_support {

struct ImageView {
    const std::uint8_t* data = nullptr;
    std::uint64_t stride = 0;  // bytes from one row to the next
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Pixels that nobody writes again while `owner` is held.
struct SharedView {
    ImageView view;
    std::shared_ptr<const void> owner;
};

class ImageSource {
  public:
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual std::uint64_t stride() const = 0;  // row pitch of map() and share()

    // The whole picture in memory, valid until the next read.
    virtual Result<ImageView, std::string> map() = 0;
    // What map() would give, read into memory of its own that stays unchanged while the
    // result's owner is held, so that it can be handed on without a copy. The fourth byte of
    // a pixel is whatever the source left there.
    virtual Result<SharedView, std::string> share() = 0;

  protected:
    ~ImageSource() = default;
};

}  // namespace recorder_support
