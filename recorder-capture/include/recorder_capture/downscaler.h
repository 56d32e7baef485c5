// Bilinear downscaling of BGRX pictures into BGRA, the stand-in for the GPU video processor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recorder_capture/band_workers.h"
#include "recorder_support/image_view.h"
#include "recorder_support/result.h"

namespace recorder_capture {

class Downscaler {
  public:
    Downscaler();
    ~Downscaler();

    // Scales the top-left crop_width x crop_height of `source` into `target_width` x
    // `target_height` BGRA pixels at `dest` (rows of `dest_stride` bytes), alpha set to 255.
    // Horizontal bands of the target run on the downscaler's own threads, started once, at
    // the first call.
    recorder_support::Status<std::string> scale(const recorder_support::ImageView& source,
                                                std::uint32_t crop_width, std::uint32_t crop_height,
                                                std::uint8_t* dest, std::uint64_t dest_stride,
                                                std::uint32_t target_width,
                                                std::uint32_t target_height);

  private:
    std::unique_ptr<BandWorkers> workers_;
};

}  // namespace recorder_capture
