// The window's named colours and colour dimming; alpha is stored premultiplied.
#pragma once

#include <cstdint>

namespace trevalon::ui {

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
    // ImGui's packed form (R in the low byte) of straight_alpha(*this): what every colour
    // handed to the toolkit goes through.
    std::uint32_t packed() const;
};

// ImGui's renderer blends straight alpha: each colour channel ÷ alpha (rounded, at most 255)
// makes the blend on screen equal the premultiplied one. Transparent stays all zero.
Color straight_alpha(Color premultiplied);

// Each stored channel, alpha included: floor(clamp(c × f + 0.5, 0, 255)).
Color dim(Color c, float factor);
// Colour channels × f as above, alpha replaced (the level meter's peak mark).
Color dim_rgb(Color c, float factor, std::uint8_t alpha);

namespace palette {
inline constexpr Color kTransparent{0, 0, 0, 0};
inline constexpr Color kDeep{22, 13, 16};
inline constexpr Color kCardFill{29, 18, 22};
inline constexpr Color kHoverFill{42, 26, 31};
inline constexpr Color kRowSeparator{46, 30, 35};
inline constexpr Color kCardBorder{53, 35, 42};
inline constexpr Color kTrack{58, 35, 41};
inline constexpr Color kBorder{61, 40, 48};
inline constexpr Color kText{243, 233, 234};
inline constexpr Color kBody{230, 214, 218};
inline constexpr Color kWeak{184, 162, 168};
inline constexpr Color kDim{143, 122, 128};
inline constexpr Color kRed{255, 59, 92};
inline constexpr Color kRedHover{255, 87, 115};
inline constexpr Color kInk{26, 11, 15};
inline constexpr Color kGreen{63, 212, 166};
inline constexpr Color kTeal{47, 163, 154};
inline constexpr Color kAmber{255, 209, 102};
inline constexpr Color kAmberTint{42, 32, 22};
inline constexpr Color kProgressTrack{42, 59, 57};
inline constexpr Color kWarningHover{58, 44, 24};
inline constexpr Color kWarningBorder{107, 84, 38};
inline constexpr Color kWarningText{255, 227, 163};
inline constexpr Color kMint{127, 230, 204};
inline constexpr Color kRose{255, 143, 162};
inline constexpr Color kWhite{255, 255, 255};
// Window layout only.
inline constexpr Color kBannerFill{42, 32, 22};
inline constexpr Color kBannerLine{90, 69, 32};
inline constexpr Color kNoticeStroke{74, 50, 58};
inline constexpr Color kSelection{58, 29, 37};
}  // namespace palette

}  // namespace trevalon::ui
