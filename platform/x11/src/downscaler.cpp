// libswscale behind the downscale: fast bilinear (full bilinear costs twice as much for no
// visible gain at these ratios), one cached context per size pair.
#include "platform/x11/downscaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

namespace platform::x11 {

Downscaler::~Downscaler() {
    sws_freeContext(context_);
}

recorder_support::Status<std::string> Downscaler::scale(
    const ImageView& source, std::uint32_t crop_width, std::uint32_t crop_height,
    std::uint8_t* dest, std::uint64_t dest_stride, std::uint32_t target_width,
    std::uint32_t target_height) {
    if (crop_width > source.width || crop_height > source.height || crop_width == 0 ||
        crop_height == 0 || target_width == 0 || target_height == 0) {
        return recorder_support::err(std::string("tailles de réduction invalides"));
    }
    // BGR0 in, BGRA out: swscale fills the alpha the grab left undefined.
    context_ = sws_getCachedContext(context_, static_cast<int>(crop_width),
                                    static_cast<int>(crop_height), AV_PIX_FMT_BGR0,
                                    static_cast<int>(target_width), static_cast<int>(target_height),
                                    AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (context_ == nullptr) {
        return recorder_support::err(fmt::format("contexte swscale {}x{} vers {}x{} impossible",
                                                 crop_width, crop_height, target_width,
                                                 target_height));
    }
    const std::uint8_t* src_planes[4] = {source.data, nullptr, nullptr, nullptr};
    int src_strides[4] = {static_cast<int>(source.stride), 0, 0, 0};
    std::uint8_t* dst_planes[4] = {dest, nullptr, nullptr, nullptr};
    int dst_strides[4] = {static_cast<int>(dest_stride), 0, 0, 0};
    int rows = sws_scale(context_, src_planes, src_strides, 0, static_cast<int>(crop_height),
                         dst_planes, dst_strides);
    if (rows != static_cast<int>(target_height)) {
        return recorder_support::err(
            fmt::format("sws_scale a produit {} lignes sur {}", rows, target_height));
    }
    return recorder_support::ok_unit();
}

}  // namespace platform::x11
