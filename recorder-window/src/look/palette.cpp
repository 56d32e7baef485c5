/*
 * Converts premultiplied colours to the straight alpha ImGui expects, packs them for drawing, and
 * dims them.
 */
#include "trevalon/ui/look/palette.h"

#include <algorithm>
#include <cmath>

namespace trevalon::ui {

namespace {

std::uint8_t scale(std::uint8_t c, float factor) {
    float v = std::clamp(static_cast<float>(c) * factor + 0.5f, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(std::floor(v));
}

std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
    // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives 16384 / 128 = 128. The cap covers
    // a channel above its alpha, and a must not be 0, which straight_alpha handles first.
    return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2u) / a));
}

}  // namespace

Color straight_alpha(Color c) {
    if (c.a == 255) return c;
    if (c.a == 0) return {0, 0, 0, 0};
    return {unpremultiply(c.r, c.a), unpremultiply(c.g, c.a), unpremultiply(c.b, c.a), c.a};
}

std::uint32_t Color::packed() const {
    Color s = straight_alpha(*this);
    return std::uint32_t{s.r} | std::uint32_t{s.g} << 8 | std::uint32_t{s.b} << 16 |
           std::uint32_t{s.a} << 24;
}

// Alpha is scaled with the channels, so the colour stays premultiplied and fades without changing
// hue, rounding aside.
Color dim(Color c, float factor) {
    return {scale(c.r, factor), scale(c.g, factor), scale(c.b, factor), scale(c.a, factor)};
}

Color dim_rgb(Color c, float factor, std::uint8_t alpha) {
    return {scale(c.r, factor), scale(c.g, factor), scale(c.b, factor), alpha};
}

}  // namespace trevalon::ui
