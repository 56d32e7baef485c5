// Pictures already in memory: the opaque copy of 32-bit pixels, and a picture source over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recorder_support/image_view.h"
#include "recorder_support/result.h"

namespace recorder_capture {

// Copies `len` bytes of 32-bit pixels, every fourth byte (the alpha) set to 255, in one pass.
void copy_opaque(std::uint8_t* dest, const std::uint8_t* src, std::size_t len);

// An ImageSource over pixels already in memory.
class MemoryImage final : public recorder_support::ImageSource {
  public:
    explicit MemoryImage(recorder_support::ImageView view) : view_(view) {}
    std::uint32_t width() const override { return view_.width; }
    std::uint32_t height() const override { return view_.height; }
    std::uint64_t stride() const override { return view_.stride; }
    recorder_support::Result<recorder_support::ImageView, std::string> map() override {
        return view_;
    }
    // A copy: the caller's pixels may change.
    recorder_support::Result<recorder_support::SharedView, std::string> share() override;

  private:
    recorder_support::ImageView view_;
};

}  // namespace recorder_capture
