// The painted widgets and text helpers every panel uses. They keep no state between frames:
// ImGui keeps focus, hover and drag by the widget's id.
#pragma once

#include <imgui.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "trevalon/ui/look/fonts.h"
#include "trevalon/ui/look/palette.h"

namespace trevalon::ui {

struct Response {
    bool clicked = false;
    bool hovered = false;
    bool changed = false;
    bool focused = false;
};

// A laid-out line of text, not yet placed.
struct Galley {
    FontChoice font;
    std::string text;
    Color color;
    ImVec2 size;
};
Galley layout_text(std::string_view text, FontChoice font, Color color);
void paint_galley(ImDrawList* dl, ImVec2 pos, const Galley& galley);

struct ButtonStyle {
    Color fill;
    Color hover_fill;
    Color border;  // drawn only when corner_cut is 0
    Color text;
    float corner_cut = 0;
    float height = 34;

    static const ButtonStyle PRIMARY;
    static const ButtonStyle SECONDARY;
    static const ButtonStyle WARNING;
    ButtonStyle with_height(float h) const {
        ButtonStyle s = *this;
        s.height = h;
        return s;
    }
};

struct ChipIcon {
    enum class Kind { None, Diamond, Dot } kind = Kind::None;
    Color color;
    static ChipIcon none() { return {}; }
    static ChipIcon diamond(Color c) { return {Kind::Diamond, c}; }
    static ChipIcon dot(Color c) { return {Kind::Dot, c}; }
};

// Text helpers.
Galley caps_text(std::string_view text, float size, Color color);
Galley styled_text(std::string_view text, FontChoice font, Color color, float max_width);
void small_text(std::string_view text, Color color);
float small_text_width(std::string_view text);
void display_text(std::string_view text, float size);
void section_heading(std::string_view text);
void heading_band(std::string_view text);
void body_paragraph(std::string_view text);
void hint_paragraph(std::string_view text);
void colored_label(std::string_view text, Color color);
Response hint_label(std::string_view text);
float hint_label_width(std::string_view text);
void divider(Color color);

// Widgets. The text (or label) is also the widget's id: use "##" suffixes for duplicates.
Response theme_button(std::string_view text, const ButtonStyle& style, float min_width = 0);
// The width theme_button takes, known before it is drawn.
float theme_button_width(std::string_view text, float min_width = 0);
Response rec_button(bool recording, bool enabled, float width);
Response gain_slider(const char* id, float& db, float width);
Response level_meter(float peak, float rms, bool muted, float height);
Response mute_chip(const char* id, bool muted);
void status_chip(std::string_view label, std::optional<std::string_view> detail, Color text,
                 Color fill, ChipIcon icon);
float status_chip_width(std::string_view label, std::optional<std::string_view> detail,
                        ChipIcon icon);
void progress_bar(std::optional<float> fraction, float width, float height);
// A 16 px turning arc (this toolkit version has none); it asks for its next frame itself.
void spinner();

// The computations behind the widgets, without ImGui.
inline constexpr float kGainMinDb = -30;
inline constexpr float kGainMaxDb = 12;
// Pointer position t in [0, 1] of the rail → dB snapped to half decibels.
float gain_at(float t);
struct MeterSegment {
    float x0, x1;
    Color color;
};
std::array<MeterSegment, 8> meter_segments(float min_x, float max_x, float peak, float rms,
                                           bool muted);
// What a meter shows for these levels, its segments' colours: equal looks need no repaint.
using MeterLook = std::array<Color, 8>;
MeterLook meter_look(float peak, float rms, bool muted);
// The REC/STOP colours: fill at rest, fill hovered, glyph.
struct RecColors {
    Color fill, hover, glyph;
};
RecColors rec_colors(bool recording, bool enabled);

}  // namespace trevalon::ui
