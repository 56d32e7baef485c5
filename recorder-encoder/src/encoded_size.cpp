// The encoded size from the first picture and the ceiling.
#include "recorder_encoder/encoded_size.h"

#include <algorithm>
#include <cmath>

namespace recorder_encoder {
namespace {

std::uint32_t even_side(std::uint32_t side, double scale) {
    auto v = static_cast<std::uint64_t>(std::round(side * scale));  // halves away from zero
    v &= ~std::uint64_t{1};
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, 2));
}

}  // namespace

PictureSize encoded_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                         std::uint32_t max_height) {
    if (width == 0 || height == 0) return {0, 0};
    double scale = std::min(
        {static_cast<double>(max_width) / width, static_cast<double>(max_height) / height, 1.0});
    return {even_side(width, scale), even_side(height, scale)};
}

}  // namespace recorder_encoder
