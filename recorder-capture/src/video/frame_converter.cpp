// Crop, optional downscale with a one-time fallback to full size, hand-over to the slot.
#include "recorder_capture/frame_converter.h"

#include <algorithm>

#include "recorder_capture/downscaler.h"
#include "recorder_capture/memory_image.h"
#include "recorder_support/log.h"

namespace recorder_capture {

namespace {

constexpr const char* kTarget = "recorder_capture::wgc";

class PlainDownscale final : public Downscale {
  public:
    recorder_support::Status<std::string> run(const recorder_support::ImageView& source,
                                              PictureSize crop, std::uint8_t* dest,
                                              std::uint64_t dest_stride,
                                              PictureSize target) override {
        return scaler_.scale(source, crop.width, crop.height, dest, dest_stride, target.width,
                             target.height);
    }

  private:
    Downscaler scaler_;
};

std::uint32_t crop_side(std::int32_t content, std::uint32_t surface) {
    auto c = static_cast<std::uint32_t>(std::max<std::int32_t>(content, 1));
    return std::min(c, surface);
}

}  // namespace

std::unique_ptr<Downscale> make_bilinear_downscale() {
    return std::make_unique<PlainDownscale>();
}

FrameConverter::FrameConverter(PictureSize target, std::unique_ptr<Downscale> downscale)
    : target_(target), downscale_(std::move(downscale)) {}

recorder_support::Status<std::string> FrameConverter::convert(
    const recorder_support::ImageView& surface, std::int32_t content_width,
    std::int32_t content_height, FrameSlot& slot, recorder_support::Instant taken_at) {
    MemoryImage source(surface);
    return convert(source, content_width, content_height, slot, taken_at);
}

recorder_support::Status<std::string> FrameConverter::convert(
    recorder_support::ImageSource& surface, std::int32_t content_width, std::int32_t content_height,
    FrameSlot& slot, recorder_support::Instant taken_at) {
    PictureSize crop{crop_side(content_width, surface.width()),
                     crop_side(content_height, surface.height())};

    if (downscale_ && (target_.width < crop.width || target_.height < crop.height)) {
        auto mapped = surface.map();
        if (!mapped) return recorder_support::err(mapped.error());
        std::uint64_t stride = std::uint64_t{target_.width} * 4;
        // Scaled straight into the slot's buffer; the same pixels again are nothing new.
        auto done = slot.store_with(
            target_.width, target_.height, stride, stride * target_.height, taken_at,
            [&](std::uint8_t* dest) {
                return downscale_->run(*mapped, crop, dest, stride, target_);
            },
            true);
        if (done.ok()) return recorder_support::ok_unit();
        recorder_support::log::warn(kTarget, "réduction GPU indisponible (" + done.error() +
                                                 ") : copie pleine taille, l'encodeur réduira");
        downscale_.reset();
    }

    PictureSize copy{crop.width & ~1u, crop.height & ~1u};
    if (copy.width < 2 || copy.height < 2) return recorder_support::ok_unit();
    const std::uint64_t stride = surface.stride();
    if (stride < std::uint64_t{copy.width} * 4) return recorder_support::ok_unit();
    if (!slot.active()) return recorder_support::ok_unit();
    // The grab itself becomes the picture: the encoder and the preview read it where the
    // server wrote it.
    auto shared = surface.share();
    if (!shared) return recorder_support::err(shared.error());
    std::size_t len = std::size_t{copy.width} * 4 + stride * (copy.height - 1);
    // Damage also comes from drawing the same pixels again (a window showing its own
    // preview repaints): such a picture is nothing new, and the reader finds nothing.
    if (slot.shows(copy.width, copy.height, stride, shared->view.data, len))
        return recorder_support::ok_unit();
    slot.store_shared(
        copy.width, copy.height, stride,
        std::make_shared<const PixelBuffer>(shared->view.data, len, std::move(shared->owner)),
        taken_at);
    return recorder_support::ok_unit();
}

}  // namespace recorder_capture
