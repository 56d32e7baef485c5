/*
 * Scales colours by a factor, with or without their alpha, rounding to nearest and clamping to a
 * byte.
 */
#include "trevalon/ui/palette.h"

#include <algorithm>
#include <cmath>

namespace trevalon::ui {

namespace {

std::uint8_t scale(std::uint8_t c, float factor) {
    // 101 at 0.5 gives 50.5 + 0.5, so 51; 200 at 1.5 stops at 255.
    float v = std::clamp(static_cast<float>(c) * factor + 0.5f, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(std::floor(v));
}

}  // namespace

Color dim(Color c, float factor) {
    return {scale(c.r, factor), scale(c.g, factor), scale(c.b, factor), scale(c.a, factor)};
}

Color dim_rgb(Color c, float factor, std::uint8_t alpha) {
    return {scale(c.r, factor), scale(c.g, factor), scale(c.b, factor), alpha};
}

}  // namespace trevalon::ui
