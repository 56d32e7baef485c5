// Text helpers that need no GUI: Unicode upper-casing and cutting a line to a width with "…".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace trevalon::ui {

inline constexpr std::string_view kEllipsis = "\u2026";

// Simple Unicode upper-casing per code point ("é" gives "É"); invalid bytes become U+FFFD.
std::string to_upper(std::string_view text);

// The text when `width_of(text)` ≤ max_width; otherwise its longest prefix of whole code
// points that fits with "…" after it (just "…" when nothing fits). A negative width is 0.
std::string elide_to_width(std::string_view text, float max_width,
                           const std::function<float(std::string_view)>& width_of);

}  // namespace trevalon::ui
