// The gain slider and the segmented level meter.
#include <algorithm>
#include <cmath>

#include "widget_behaviour.h"

namespace trevalon::ui {

namespace p = palette;

// Maps a position along the rail, 0 to 1, to -30 to 12 dB in half-decibel steps; outside positions
// stick to the ends. For 0.7 the raw -0.6 becomes -0.5.
float gain_at(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return std::round((t * 42 - 30) * 2) / 2;
}

// Takes the value from the drag, then the arrows, clamps it, writes it to db and paints last, so
// the handle shows this frame's value.
Response gain_slider(const char* id, float& db, float width) {
    detail::Placed pl = detail::place(id, {width, 20}, true, ImGuiButtonFlags_PressedOnClick);
    float received = db;
    float value = db;
    if (pl.visible || pl.id != 0) {
        float x0 = pl.min.x + 2, x1 = pl.max.x - 2;
        ImGuiContext& g = *GImGui;
        // The x1 > x0 test guards the division. It also fails for the zero rectangle that place
        // leaves on a clipped slider, where x0 is 2 and x1 is -2.
        if (pl.enabled && g.ActiveId == pl.id && g.IO.MouseDown[0] && x1 > x0)
            value = gain_at((g.IO.MousePos.x - x0) / (x1 - x0));
        if (pl.enabled && pl.has_focus) {
            int right = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow)) ? 1 : 0;
            int left = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow)) ? 1 : 0;
            // The arrows adjust the value rather than move the focus.
            if (right || left) ImGui::NavMoveRequestCancel();
            // Adds half a decibel without snapping to the grid: -0.3 becomes 0.2. Both arrows at
            // once cancel out.
            value += 0.5f * static_cast<float>(right - left);
        }
    }
    value = std::clamp(value, kGainMinDb, kGainMaxDb);
    db = value;
    // An incoming db outside the limits is also reported as changed, since the clamp moved it.
    pl.response.changed = value != received;
    if (!pl.visible) return pl.response;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    float x0 = pl.min.x + 2, x1 = pl.max.x - 2;
    float y = std::round((pl.min.y + pl.max.y) / 2);
    // The inverse of gain_at. For 0 dB on a rail from 2 to 198 this is 30/42 of 196, plus 2, so
    // 142.
    float h = std::round((value + 30) / 42 * (x1 - x0) + x0);
    ImVec2 rail_min{x0, y - 2}, rail_max{x1, y + 2};
    snap_rect(rail_min, rail_max);
    fill_rect(dl, rail_min, rail_max, p::kTrack);
    fill_rect(dl, rail_min, {h, rail_max.y}, pl.enabled ? p::kRed : p::kDim);
    fill_rect(dl, {h - 2, y - 8}, {h + 2, y + 8}, p::kText);
    bool dragging = GImGui->ActiveId == pl.id;
    if (pl.response.focused)
        stroke_rect_inside(dl, {h - 4, y - 10}, {h + 4, y + 10}, p::kTeal);
    else if (pl.response.hovered || dragging)
        stroke_rect_inside(dl, {h - 4, y - 10}, {h + 4, y + 10}, p::kWeak);
    return pl.response;
}

namespace {

constexpr float kSilence = 0.000001f;

// Decibels relative to 1, floored at -60: 0.5 gives about -6. A negative level would give NaN, so
// callers compare with kSilence first.
float level_db(float a) {
    return std::max(20 * std::log10(a), -60.0f);
}

int segments_for(float a) {
    // Written as a negation so that NaN counts as silence too.
    if (!(a > kSilence)) return 0;
    // Each segment covers 7.5 dB and a started one counts: 0.1 is -20 dB, 40/7.5 is 5.33, so 6
    // segments.
    return static_cast<int>(std::ceil(std::clamp((level_db(a) + 60) / 60, 0.0f, 1.0f) * 8));
}

}  // namespace

std::array<MeterSegment, 8> meter_segments(float min_x, float max_x, float peak, float rms,
                                           bool muted) {
    std::array<MeterSegment, 8> out{};
    // The 14 is seven gaps of 2 px. A width of 100 gives 10.75, floored to 10, and the last
    // segment takes the remainder, from 84 to 100.
    float w = std::floor((max_x - min_x - 14) * 0.125f);
    for (int i = 0; i < 8; ++i) {
        out[i].x0 = min_x + static_cast<float>(i) * (w + 2);
        out[i].x1 = i == 7 ? max_x : out[i].x0 + w;
        out[i].color = p::kTrack;
    }
    if (muted) return out;
    Color top = peak > kSilence && level_db(peak) >= -0.5f ? p::kRed : p::kAmber;
    int lit = segments_for(rms);
    int mark = segments_for(peak);
    for (int i = 0; i < 7; ++i) {
        // The colour follows the segment's lower edge in decibels: index 5 starts at -22.5 and is
        // green, index 6 at exactly -15 and is amber.
        Color own = (1.0f - static_cast<float>(i) / 8) * -60 < -15 ? p::kGreen : p::kAmber;
        if (i < lit)
            out[i].color = own;
        else if (i == mark - 1)
            out[i].color = dim_rgb(own, 0.45f, 115);
    }
    // The last segment is handled apart because its colour depends on the peak, red from -0.5 dB
    // up.
    if (lit == 8)
        out[7].color = top;
    else if (mark == 8)
        out[7].color = dim_rgb(top, 0.45f, 115);
    return out;
}

MeterLook meter_look(float peak, float rms, bool muted) {
    MeterLook look{};
    auto segments = meter_segments(0, 100, peak, rms, muted);
    // The colours do not depend on the positions, so the 0 to 100 range passed above has no effect
    // here.
    for (std::size_t i = 0; i < look.size(); ++i) look[i] = segments[i].color;
    return look;
}

Response level_meter(float peak, float rms, bool muted, float height) {
    float width = ImGui::GetContentRegionAvail().x;
    // Not interactive, so place registers it with id 0 and several meters can share this text.
    detail::Placed pl = detail::place("##meter", {width, height}, false);
    if (!pl.visible) return pl.response;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(pl.min, pl.max, true);
    for (const MeterSegment& s : meter_segments(pl.min.x, pl.max.x, peak, rms, muted))
        fill_rect(dl, {s.x0, pl.min.y}, {s.x1, pl.max.y}, s.color);
    dl->PopClipRect();
    return pl.response;
}

}  // namespace trevalon::ui
