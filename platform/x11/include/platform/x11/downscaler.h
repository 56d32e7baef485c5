// Downscaling of BGRA pictures with libswscale, the stand-in for the GPU video processor.
#pragma once

#include <cstdint>
#include <string>

#include "platform/x11/image_view.h"
#include "recorder_support/result.h"

struct SwsContext;

namespace platform::x11 {

class Downscaler {
  public:
    Downscaler() = default;
    Downscaler(const Downscaler&) = delete;
    Downscaler& operator=(const Downscaler&) = delete;
    ~Downscaler();

    // Scales the top-left crop_width x crop_height of `source` into `target_width` x
    // `target_height` BGRA pixels at `dest` (rows of `dest_stride` bytes), alpha set to 255.
    // The scaling context (sliced over a few threads) is kept while the sizes stay the same.
    recorder_support::Status<std::string> scale(const ImageView& source, std::uint32_t crop_width,
                                                std::uint32_t crop_height, std::uint8_t* dest,
                                                std::uint64_t dest_stride,
                                                std::uint32_t target_width,
                                                std::uint32_t target_height);

  private:
    bool make_context(std::uint32_t crop_width, std::uint32_t crop_height,
                      std::uint32_t target_width, std::uint32_t target_height);

    SwsContext* context_ = nullptr;
    std::uint32_t sizes_[4] = {0, 0, 0, 0};  // crop and target sizes of context_
};

}  // namespace platform::x11
