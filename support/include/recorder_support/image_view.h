// 32-bit pixels in CPU memory: a read-only view of where a grab left them, and a picture
// source read on demand, either mapped for the moment or read into memory that can be handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "recorder_support/result.h"

namespace platform::x11 {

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

// Copies `len` bytes of 32-bit pixels, every fourth byte (the alpha) set to 255, in one pass.
void copy_opaque(std::uint8_t* dest, const std::uint8_t* src, std::size_t len);

class ImageSource {
  public:
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual std::uint64_t stride() const = 0;  // row pitch of map() and copy_opaque()

    // The whole picture in memory, valid until the next read.
    virtual recorder_support::Result<ImageView, std::string> map() = 0;
    // What map() would give, read into memory of its own that stays unchanged while the
    // result's owner is held, so that it can be handed on without a copy. The fourth byte of
    // a pixel is whatever the source left there.
    virtual recorder_support::Result<SharedView, std::string> share() = 0;

  protected:
    ~ImageSource() = default;
};

// An ImageSource over pixels already in memory.
class MemoryImage final : public ImageSource {
  public:
    explicit MemoryImage(ImageView view) : view_(view) {}
    std::uint32_t width() const override { return view_.width; }
    std::uint32_t height() const override { return view_.height; }
    std::uint64_t stride() const override { return view_.stride; }
    recorder_support::Result<ImageView, std::string> map() override { return view_; }
    // A copy: the caller's pixels may change.
    recorder_support::Result<SharedView, std::string> share() override;

  private:
    ImageView view_;
};

}  // namespace platform::x11
