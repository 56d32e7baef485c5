// The fit-within-bounds rule of the stream capture.
#include "recorder_capture/target_size.h"

#include <algorithm>
#include <cmath>

namespace recorder_capture {

namespace {
// Fits a source into the maximum sides at one common scale, without enlarging it, and makes both
// sides even and at least 2.
std::uint32_t even_side(double v) {
    double r = std::round(v);  // halves away from zero
    r = std::clamp(r, 0.0, 4294967295.0);
    auto side = static_cast<std::uint32_t>(r) & ~1u;
    return side < 2 ? 2 : side;
}
}  // namespace

PictureSize target_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                        std::uint32_t max_height) {
    double w = std::max<double>(width, 2);
    double h = std::max<double>(height, 2);
    // For 2560x1600 within 1920x1080 the ratios are 0.75 and 0.675; the smaller one gives
    // 1728x1080.
    double scale =
        std::min({static_cast<double>(max_width) / w, static_cast<double>(max_height) / h, 1.0});
    return {even_side(w * scale), even_side(h * scale)};
}

}  // namespace recorder_capture
