// Turns one delivered capture surface into the slot's latest picture: crop to the content,
// downscale to the target size when it is larger, make each side even. At full size the
// surface's own grab is the picture; a downscale writes straight into the slot's buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recorder_capture/frame_slot.h"
#include "recorder_capture/target_size.h"
#include "recorder_support/image_view.h"
#include "recorder_support/result.h"

namespace recorder_capture {

// What the converter needs of the video processor; Downscaler in production
// (the factory keeps its first name).
class Downscale {
  public:
    virtual ~Downscale() = default;
    // Writes target-size pixels with alpha 255 at `dest`.
    virtual recorder_support::Status<std::string> run(const recorder_support::ImageView& source,
                                                      PictureSize crop, std::uint8_t* dest,
                                                      std::uint64_t dest_stride,
                                                      PictureSize target) = 0;
};

std::unique_ptr<Downscale> make_bilinear_downscale();

class FrameConverter {
  public:
    FrameConverter(PictureSize target, std::unique_ptr<Downscale> downscale);

    // Stores the converted picture in `slot`, as taken at `taken_at`; an error costs this
    // picture only.
    recorder_support::Status<std::string> convert(
        recorder_support::ImageSource& surface, std::int32_t content_width,
        std::int32_t content_height, FrameSlot& slot,
        recorder_support::Instant taken_at = recorder_support::now());
    recorder_support::Status<std::string> convert(
        const recorder_support::ImageView& surface, std::int32_t content_width,
        std::int32_t content_height, FrameSlot& slot,
        recorder_support::Instant taken_at = recorder_support::now());

    bool downscale_enabled() const { return downscale_ != nullptr; }

  private:
    PictureSize target_;
    std::unique_ptr<Downscale> downscale_;  // gone for good after its first failure
};

}  // namespace recorder_capture
