// The theme button, the REC/STOP button and the mute chip.
#include <algorithm>
#include <cmath>
#include <string>

#include "widget_behaviour.h"

namespace trevalon::ui {

namespace p = palette;

// The 8 here against the 0 in the two styles below picks the shape in theme_button: a cut hexagon
// with no border drawn, or a rectangle with one.
const ButtonStyle ButtonStyle::PRIMARY{p::kRed, p::kRedHover, p::kTransparent, p::kInk, 8, 34};
const ButtonStyle ButtonStyle::SECONDARY{
    p::kTransparent, p::kHoverFill, p::kBorder, p::kText, 0, 34};
const ButtonStyle ButtonStyle::WARNING{
    p::kTransparent, p::kWarningHover, p::kWarningBorder, p::kWarningText, 0, 34};

namespace {

// Only the part before "##" is shown; the whole text is the id.
Galley button_label(std::string_view text, Color color) {
    return layout_text(text.substr(0, text.find("##")), font_for(FontFace::SemiBold, 14), color);
}

// Adds 16 px on each side of the label and rounds up: a 50.3 px label needs 83 px unless min_width
// is larger.
float button_width(const Galley& label, float min_width) {
    return std::ceil(std::max(label.size.x + 32, min_width));
}

}  // namespace

// Measures through the same helpers as theme_button, so a panel can reserve the exact width
// beforehand. The colour plays no part in it.
float theme_button_width(std::string_view text, float min_width) {
    return button_width(button_label(text, {}), min_width);
}

// The label is laid out first because its width sizes the button; colours are settled after place
// has told whether the button is enabled and hovered.
Response theme_button(std::string_view text, const ButtonStyle& style, float min_width) {
    Galley label = button_label(text, style.text);
    // The view may lack a terminator, and place takes a C string.
    std::string id(text);
    float width = button_width(label, min_width);
    detail::Placed pl = detail::place(id.c_str(), {width, style.height}, true);
    if (!pl.visible) return pl.response;

    float f = pl.enabled ? 1.0f : 0.4f;
    Color fill = dim(pl.enabled && pl.response.hovered ? style.hover_fill : style.fill, f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float h = pl.max.y - pl.min.y, w = pl.max.x - pl.min.x;
    if (style.corner_cut > 0) {
        // Limited to half of each side, so that the cuts cannot meet and cross on a small button.
        fill_cut_hexagon(dl, pl.min, pl.max, std::min({style.corner_cut, w / 2, h / 2}), fill);
    } else {
        fill_rect(dl, pl.min, pl.max, fill);
        stroke_rect_inside(dl, pl.min, pl.max, dim(style.border, f));
    }
    if (pl.response.focused) focus_outline(dl, pl.min, pl.max);
    ImVec2 c = detail::centre(pl);
    // Changing the colour now leaves the measured size valid.
    label.color = dim(style.text, f);
    paint_galley(dl, {std::round(c.x - label.size.x / 2), std::round(c.y - label.size.y / 2)},
                 label);
    return pl.response;
}

// A disabled button gets the same faded fill for both states, so hovering cannot change it.
RecColors rec_colors(bool recording, bool enabled) {
    RecColors c = recording ? RecColors{p::kText, p::kWhite, p::kDeep}
                            : RecColors{p::kRed, p::kRedHover, p::kInk};
    if (enabled) return c;
    Color fill = dim(c.fill, 0.4f);
    return {fill, fill, dim(c.glyph, 0.4f)};
}

Response rec_button(bool recording, bool enabled, float width) {
    // The disabled state must surround place, which reads it from the item flags. It ends before
    // the early return below, so the begin and end calls stay paired.
    if (!enabled) ImGui::BeginDisabled();
    detail::Placed pl = detail::place("##rec", {width, 48}, true);
    if (!enabled) ImGui::EndDisabled();
    if (!pl.visible) return pl.response;

    // These shapes are painted straight to the draw list, so the fading for a disabled button
    // comes from rec_colors.
    RecColors colors = rec_colors(recording, enabled);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float w = pl.max.x - pl.min.x, h = pl.max.y - pl.min.y;
    Color fill = enabled && pl.response.hovered ? colors.hover : colors.fill;
    fill_cut_hexagon(dl, pl.min, pl.max, std::min({w / 2, 14.0f, h / 2}), fill);
    if (pl.response.focused) focus_outline(dl, pl.min, pl.max);

    Galley text = caps_text(recording ? "STOP" : "REC", 20, colors.glyph);
    ImVec2 c = detail::centre(pl);
    // Centres symbol and text as one block: 12 px of symbol, a 12 px gap, then the text at x0 +
    // 24. With 40 px of text the block is 64 wide and starts 32 left of the centre.
    float x0 = std::round(c.x - (text.size.x + 24) / 2), y = std::round(c.y);
    if (recording)
        fill_rect(dl, {x0, y - 6}, {x0 + 12, y + 6}, colors.glyph);
    else
        dl->AddCircleFilled({x0 + 6, y}, 6, colors.glyph.packed(), 24);
    paint_galley(dl, {x0 + 24, std::round(y - text.size.y / 2)}, text);
    return pl.response;
}

// Shows the state it is given and does not flip it; the caller acts on clicked.
Response mute_chip(const char* id, bool muted) {
    Galley text = layout_text(muted ? "Coupé" : "Muet", font_for(FontFace::Regular, 12),
                              muted ? p::kAmber : p::kWeak);
    // The id comes from the caller rather than the text, so it stays the same when the wording,
    // and with it the width, changes with the state.
    detail::Placed pl = detail::place(id, {std::ceil(text.size.x + 16), 24}, true);
    if (!pl.visible) return pl.response;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The muted tint wins over the hover fill, so a muted chip does not react visibly to the
    // pointer.
    Color fill = muted ? p::kAmberTint : (pl.response.hovered ? p::kHoverFill : p::kTransparent);
    fill_rect(dl, pl.min, pl.max, fill);
    stroke_rect_inside(dl, pl.min, pl.max, muted ? p::kAmber : p::kBorder);
    if (pl.response.focused) focus_outline(dl, pl.min, pl.max);
    ImVec2 c = detail::centre(pl);
    paint_galley(dl, {std::round(c.x - text.size.x / 2), std::round(c.y - text.size.y / 2)}, text);
    return pl.response;
}

}  // namespace trevalon::ui
