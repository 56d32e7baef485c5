// Bilinear downscale through libyuv's SIMD scaler, one horizontal band of the target per
// thread: libswscale's packed-RGB path goes through YUV and costs 25 to 50 ms for 1440p to
// 1080p here, the former hand-written loops 7.4 ms, libyuv 4.6 ms on one thread.
#include "recorder_capture/downscaler.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include "recorder_capture/memory_image.h"

namespace recorder_capture {

namespace {

std::uint32_t helper_count() {
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores / 2, 1u, 4u) - 1;
}

bool fits_int(std::uint64_t v) {
    return v <= static_cast<std::uint64_t>(INT_MAX);
}

}  // namespace

Downscaler::Downscaler() = default;
Downscaler::~Downscaler() = default;

recorder_support::Status<std::string> Downscaler::scale(
    const recorder_support::ImageView& source, std::uint32_t crop_width, std::uint32_t crop_height,
    std::uint8_t* dest, std::uint64_t dest_stride, std::uint32_t target_width,
    std::uint32_t target_height) {
    if (crop_width > source.width || crop_height > source.height || crop_width == 0 ||
        crop_height == 0 || target_width == 0 || target_height == 0 || !fits_int(source.stride) ||
        !fits_int(dest_stride) || dest_stride < std::uint64_t{target_width} * 4) {
        return recorder_support::err(std::string("tailles de réduction invalides"));
    }
    // Started by the first picture that needs them: most captures never downscale.
    if (!workers_) workers_ = std::make_unique<BandWorkers>(helper_count());
    const std::uint32_t bands = workers_->bands();
    std::atomic<bool> failed{false};
    workers_->run([&](std::uint32_t k) {
        const std::uint32_t first = target_height * k / bands;
        const std::uint32_t end = target_height * (k + 1) / bands;
        if (first == end) return;
        int rc = libyuv::ARGBScaleClip(
            source.data, static_cast<int>(source.stride), static_cast<int>(crop_width),
            static_cast<int>(crop_height), dest, static_cast<int>(dest_stride),
            static_cast<int>(target_width), static_cast<int>(target_height), 0,
            static_cast<int>(first), static_cast<int>(target_width), static_cast<int>(end - first),
            libyuv::kFilterBilinear);
        if (rc != 0) {
            failed = true;
            return;
        }
        // X leaves the fourth byte undefined: opaque while the rows are still in cache.
        for (std::uint32_t y = first; y < end; ++y) {
            std::uint8_t* row = dest + dest_stride * y;
            copy_opaque(row, row, std::size_t{target_width} * 4);
        }
    });
    if (failed) return recorder_support::err(std::string("réduction libyuv refusée"));
    return recorder_support::ok_unit();
}

}  // namespace recorder_capture
