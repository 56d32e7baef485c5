// Where the window's panels sit: top and bottom bars, the close-after-upload banner, one
// side panel or none, and the central area; computed from the window's size and state.
#pragma once

#include <optional>

namespace trevalon::ui {

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    float right() const { return x + w; }
    float bottom() const { return y + h; }
    bool operator==(const Rect&) const = default;
};

struct LayoutInput {
    float width = 0, height = 0;
    bool take_in_progress = false;
    bool has_session = false;
    bool close_after_upload = false;  // the quit state that closes when the upload ends
};

struct FrameLayout {
    Rect top, bottom;
    std::optional<Rect> banner;  // above the bottom bar
    std::optional<Rect> left;    // sources and settings, outside a take
    std::optional<Rect> right;   // players and markers, during a session take
    Rect central;
    float notice_right = 0, notice_bottom = 0;  // the notice stack's bottom-right corner
    bool take_border = false;
};

inline constexpr float kTopHeight = 56;
inline constexpr float kBottomHeight = 76;
inline constexpr float kBannerHeight = 64;
inline constexpr float kLeftWidth = 320;
inline constexpr float kRightWidth = 340;

FrameLayout compute_layout(const LayoutInput& in);

}  // namespace trevalon::ui
