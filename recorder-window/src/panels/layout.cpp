/*
 * Splits the window into top and bottom bars, an optional banner above the bottom bar, an optional
 * side panel and the central area; sizes are clamped so that a tiny or negative window gives empty
 * rectangles, not negative ones.
 */
#include "trevalon/ui/panels/layout.h"

#include <algorithm>

namespace trevalon::ui {

FrameLayout compute_layout(const LayoutInput& in) {
    FrameLayout out;
    float w = std::max(in.width, 0.0f), h = std::max(in.height, 0.0f);
    out.top = {0, 0, w, std::min(kTopHeight, h)};
    float bottom_h = std::min(kBottomHeight, std::max(h - out.top.h, 0.0f));
    out.bottom = {0, h - bottom_h, w, bottom_h};
    float middle_bottom = out.bottom.y;
    if (in.close_after_upload) {
        float banner_h = std::min(kBannerHeight, std::max(middle_bottom - out.top.h, 0.0f));
        out.banner = Rect{0, middle_bottom - banner_h, w, banner_h};
        middle_bottom = out.banner->y;
    }
    float middle_h = std::max(middle_bottom - out.top.h, 0.0f);
    float x0 = 0, x1 = w;
    // A take without a session gets neither side panel, so the central area keeps the full width.
    if (in.take_in_progress && in.has_session) {
        float side = std::min(kRightWidth, w);
        out.right = Rect{w - side, out.top.h, side, middle_h};
        x1 = out.right->x;
    } else if (!in.take_in_progress) {
        float side = std::min(kLeftWidth, w);
        out.left = Rect{0, out.top.h, side, middle_h};
        x0 = side;
    }
    out.central = {x0, out.top.h, std::max(x1 - x0, 0.0f), middle_h};
    out.notice_right = w - 16;
    // For h = 800 this is 708, or 644 with the banner.
    out.notice_bottom = h - (in.close_after_upload ? 156 : 92);
    out.take_border = in.take_in_progress;
    return out;
}

}  // namespace trevalon::ui
