// The status chip and the progress bar.
#include <algorithm>
#include <cmath>

#include "trevalon/ui/ground/repaint.h"
#include "widget_behaviour.h"

namespace trevalon::ui {

namespace {

// An 8 px symbol and the 8 px gap after it.
float icon_space(ChipIcon icon) {
    return icon.kind == ChipIcon::Kind::None ? 0 : 16;
}

// Must agree with the positions used in status_chip: 14 px at each end, the icon space, the caps,
// then 8 px and the detail. Caps of 60, a dot and a detail of 40 give 60 + 16 + 14 + 48 + 14 =
// 152.
float chip_width(const Galley& caps, const std::optional<Galley>& extra, ChipIcon icon) {
    float detail_part = extra ? extra->size.x + 8 : 0;
    return std::ceil(caps.size.x + icon_space(icon) + 14 + detail_part + 14);
}

std::optional<Galley> chip_detail(std::optional<std::string_view> detail, Color text) {
    // No detail differs from an empty one: an empty text still yields a galley and so takes the 8
    // px gap.
    if (!detail) return std::nullopt;
    return layout_text(*detail, font_for(FontFace::Mono, 13), text);
}

}  // namespace

// Uses the same fonts and sum as status_chip, so the result is the width the chip will ask for.
float status_chip_width(std::string_view label, std::optional<std::string_view> detail,
                        ChipIcon icon) {
    return chip_width(caps_text(label, 13, {}), chip_detail(detail, {}), icon);
}

void status_chip(std::string_view label, std::optional<std::string_view> detail, Color text,
                 Color fill, ChipIcon icon) {
    Galley caps = caps_text(label, 13, text);
    std::optional<Galley> extra = chip_detail(detail, text);
    float width = chip_width(caps, extra, icon);
    detail::Placed pl = detail::place("##chip", {width, 30}, false);
    if (!pl.visible) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float w = pl.max.x - pl.min.x, h = pl.max.y - pl.min.y;
    fill_cut_hexagon(dl, pl.min, pl.max, std::min({8.0f, w / 2, h / 2}), fill);
    float x = pl.min.x + 14, cy = detail::centre(pl).y;
    if (icon.kind == ChipIcon::Kind::Diamond) {
        const ImVec2 pts[4] = {{x + 4, cy - 4}, {x + 8, cy}, {x + 4, cy + 4}, {x, cy}};
        dl->AddConvexPolyFilled(pts, 4, icon.color.packed());
    } else if (icon.kind == ChipIcon::Kind::Dot) {
        dl->AddCircleFilled({x + 4, cy}, 4, icon.color.packed(), 16);
    }
    // Moves past the symbol, or by nothing when there is none, so the caps start at the left
    // margin.
    x += icon_space(icon);
    paint_galley(dl, {x, std::round(cy - caps.size.y / 2)}, caps);
    if (extra) paint_galley(dl, {x + caps.size.x + 8, std::round(cy - extra->size.y / 2)}, *extra);
}

// With a fraction it fills that share of the track; without one it runs slanted stripes to show
// work of unknown length.
void progress_bar(std::optional<float> fraction, float width, float height) {
    detail::Placed pl = detail::place("##progress", {width, height}, false);
    if (!pl.visible) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(pl.min, pl.max, true);
    fill_rect(dl, pl.min, pl.max, palette::kProgressTrack);
    if (fraction) {
        float f = std::clamp(*fraction, 0.0f, 1.0f);
        // std::clamp lets NaN through because its comparisons are all false, so this is checked
        // afterwards and shown as empty.
        if (std::isnan(f)) f = 0;
        fill_rect(dl, pl.min, {std::round(pl.min.x + (pl.max.x - pl.min.x) * f), pl.max.y},
                  palette::kGreen);
    } else {
        float t = static_cast<float>(ImGui::GetTime());
        // The stripes repeat every 20 px and travel 24 px a second, so wrapping at 20 causes no
        // visible jump: after 1 s the offset is 4.
        float offset = std::fmod(t * 24, 20.0f);
        float h = pl.max.y - pl.min.y;
        // Starts left of the bar by its height plus one period, so the slant leaves no hole at the
        // left edge; the clip rectangle cuts what sticks out. Each stripe is 10 px wide with 10 px
        // between.
        for (float x = pl.min.x - h - 20 + offset; x < pl.max.x; x += 20) {
            const ImVec2 pts[4] = {
                {x + h, pl.min.y}, {x + h + 10, pl.min.y}, {x + 10, pl.max.y}, {x, pl.max.y}};
            dl->AddConvexPolyFilled(pts, 4, palette::kGreen.packed());
        }
        // Moving stripes need a new frame each time; the filled bar stands still and asks for
        // none.
        request_frame();
    }
    dl->PopClipRect();
}

void spinner() {
    // Read before Dummy, which reserves the space and moves the cursor on.
    ImVec2 c = ImGui::GetCursorScreenPos();
    ImGui::Dummy({16, 16});
    // Six radians a second is roughly one turn a second; the arc drawn spans 4.2 of the 6.28
    // radians in a circle.
    float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo({c.x + 8, c.y + 8}, 6, t, t + 4.2f, 16);
    dl->PathStroke(palette::kWeak.packed(), 0, 2);
    // About 30 frames a second, a slower pace than the progress stripes request.
    request_frame_after(std::chrono::milliseconds(33));
}

}  // namespace trevalon::ui
