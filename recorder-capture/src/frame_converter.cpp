// Crop, optional downscale with a one-time fallback to full size, copy into the slot.
#include "recorder_capture/frame_converter.h"

#include <algorithm>

#include "platform/x11/downscaler.h"
#include "recorder_support/log.h"

namespace recorder_capture {

namespace {

// Log target passed with the converter's warnings.
constexpr const char* kTarget = "recorder_capture::wgc";

// Adapter that puts the platform downscaler behind the Downscale interface, so FrameConverter
// depends on run() alone. It passes the crop and target on unchanged and returns the scaler's
// status as it is.
class SwscaleDownscale final : public Downscale {
  public:
    recorder_support::Status<std::string> run(const platform::x11::ImageView& source,
                                              PictureSize crop, std::uint8_t* dest,
                                              std::uint64_t dest_stride,
                                              PictureSize target) override {
        return scaler_.scale(source, crop.width, crop.height, dest, dest_stride, target.width,
                             target.height);
    }

  private:
    platform::x11::Downscaler scaler_;
};

// The lower bound is applied while the value is still signed, because a negative size cast first
// would become huge. Content -5 gives 1, and content 1920 on a 1280 surface gives 1280. A surface
// side of 0 still gives 0.
std::uint32_t crop_side(std::int32_t content, std::uint32_t surface) {
    auto c = static_cast<std::uint32_t>(std::max<std::int32_t>(content, 1));
    return std::min(c, surface);
}

}  // namespace

std::unique_ptr<Downscale> make_swscale_downscale() {
    return std::make_unique<SwscaleDownscale>();
}

FrameConverter::FrameConverter(PictureSize target, std::unique_ptr<Downscale> downscale)
    : target_(target), downscale_(std::move(downscale)) {}

recorder_support::Status<std::string> FrameConverter::convert(
    const platform::x11::ImageView& surface, std::int32_t content_width,
    std::int32_t content_height, FrameSlot& slot) {
    PictureSize crop{crop_side(content_width, surface.width),
                     crop_side(content_height, surface.height)};
    platform::x11::ImageView source = surface;
    // Clearing the low bit rounds a full-size copy down to even sides: 1367x769 becomes 1366x768.
    // The downscaler still gets the unrounded crop.
    PictureSize copy{crop.width & ~1u, crop.height & ~1u};

    // One side over the target is enough to scale, and the result then has exactly the target's
    // size.
    if (downscale_ && (target_.width < crop.width || target_.height < crop.height)) {
        std::uint64_t stride = std::uint64_t{target_.width} * 4;
        scaled_.resize(stride * target_.height);
        auto done = downscale_->run(surface, crop, scaled_.data(), stride, target_);
        if (done.ok()) {
            source = {scaled_.data(), stride, target_.width, target_.height};
            copy = target_;
        } else {
            recorder_support::log::warn(kTarget, "réduction GPU indisponible (" + done.error() +
                                                     ") : copie pleine taille, l'encodeur réduira");
            // Dropping the scaler makes the fallback permanent, so the warning is logged once.
            // source and copy still describe the surface, so this same frame goes out at full
            // size.
            downscale_.reset();
            scaled_ = {};
        }
    }

    // Too small a picture counts as success but stores nothing, so the slot keeps its previous
    // one. It also keeps height - 1 below from wrapping.
    if (copy.width < 2 || copy.height < 2) return recorder_support::ok_unit();
    if (source.stride < std::uint64_t{copy.width} * 4) return recorder_support::ok_unit();
    // The last row counts only its visible bytes, since a source may end without padding there.
    // For 4x2 with a stride of 32 that is 16 + 32 = 48 bytes, not 64.
    std::size_t len = std::size_t{copy.width} * 4 + source.stride * (copy.height - 1);
    slot.store(copy.width, copy.height, source.stride, source.data, len);
    return recorder_support::ok_unit();
}

}  // namespace recorder_capture
