// Text helpers: laid-out lines (galleys) and the labels the panels add.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/look/text_fit.h"
#include "trevalon/ui/look/theme.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

namespace {

// Measures without a wrap limit and does not call note_text, so it suits trial widths.
float text_width(FontChoice font, std::string_view text) {
    return font.font->CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), text.data() + text.size())
        .x;
}

// The common path of the labels below: font and colour are pushed around one text item, then
// popped in reverse order. The own_wrap flag governs both the wrap push and its pop, which keeps
// that stack balanced.
void label(std::string_view text, FontChoice font, Color color, bool wrap) {
    note_text(text);
    ImGui::PushFont(font.font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
    // A width the caller set (a dialog's content) holds; else the window's edge.
    bool own_wrap = wrap && ImGui::GetCurrentWindow()->DC.TextWrapPos < 0;
    if (own_wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (own_wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace

// The galley holds its own copy of the text, so it can outlive the view passed in. Its size is for
// unwrapped text, ready for centring before anything is painted.
Galley layout_text(std::string_view text, FontChoice font, Color color) {
    note_text(text);
    ImVec2 size =
        font.font->CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), text.data() + text.size());
    return {font, std::string(text), color, size};
}

// Paints at the given position without moving the layout cursor; the caller reserves the space.
void paint_galley(ImDrawList* dl, ImVec2 pos, const Galley& galley) {
    dl->AddText(galley.font.font, galley.font.size, pos, galley.color.packed(), galley.text.data(),
                galley.text.data() + galley.text.size());
}

Galley caps_text(std::string_view text, float size, Color color) {
    // Letter spacing grows with the size in whole pixels: 13 gives 1.82, so 2, and 20 gives 2.8,
    // so 3.
    float spacing = std::round(size * 0.14f);
    return layout_text(to_upper(text), font_for(FontFace::CondensedBold, size, spacing), color);
}

Galley styled_text(std::string_view text, FontChoice font, Color color, float max_width) {
    // Candidates are measured in the font that is painted later, so the shortened text fits. Just
    // the final text reaches layout_text and is noted.
    std::string fitted =
        elide_to_width(text, max_width, [&](std::string_view t) { return text_width(font, t); });
    return layout_text(fitted, font, color);
}

void small_text(std::string_view text, Color color) {
    label(text, font_for(FontFace::Regular, 12), color, false);
}

// Must use the same font as small_text for the width to match.
float small_text_width(std::string_view text) {
    return text_width(font_for(FontFace::Regular, 12), text);
}

// Takes the colour from ImGui's current text style; the empty colour in the galley is not used for
// painting.
void display_text(std::string_view text, float size) {
    FontChoice font = font_for(FontFace::SemiBold, size);
    Galley g = layout_text(text, font, Color{});
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
    ImGui::GetWindowDrawList()->AddText(font.font, font.size, pos, col, g.text.c_str());
    // AddText takes no place in the layout, so this reserves the measured size.
    ImGui::Dummy(g.size);
}

void section_heading(std::string_view text) {
    // The spacing of 2 equals what caps_text works out for size 13.
    label(to_upper(text), font_for(FontFace::CondensedBold, 13, 2), palette::kWeak, false);
}

// Indents the heading by 16 px, with 12 px above and below, and closes the band with a full-width
// line.
void heading_band(std::string_view text) {
    ImVec2 start = ImGui::GetCursorScreenPos();
    float width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos({start.x + 16, start.y + 12});
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width - 32);
    section_heading(text);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // The last item here is the group just ended, so the band's height follows the heading's real
    // height.
    float bottom = ImGui::GetItemRectMax().y + 12;
    // Returns to the left edge, so that the divider spans the whole band rather than starting at
    // the indent.
    ImGui::SetCursorScreenPos({start.x, bottom});
    ImGui::Dummy({width, 0});
    divider(palette::kCardBorder);
}

void body_paragraph(std::string_view text) {
    label(text, font_for(FontFace::Regular, 14), palette::kBody, true);
}

void hint_paragraph(std::string_view text) {
    label(text, font_for(FontFace::Regular, 13), palette::kWeak, true);
}

void colored_label(std::string_view text, Color color) {
    label(text, font_for(FontFace::Regular, 13), color, false);
}

// At least 1 px, because InvisibleButton asserts on a zero size and an empty text would measure 0.
float hint_label_width(std::string_view text) {
    return std::max(text_width(font_for(FontFace::Regular, 12), text), 1.0f);
}

Response hint_label(std::string_view text) {
    Galley g = layout_text(text, font_for(FontFace::Regular, 12), palette::kWeak);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    // The text itself tells hints apart, since they share "##hint" below. Two equal texts in one
    // id scope would get the same id.
    ImGui::PushID(text.data(), text.data() + text.size());
    Response r;
    // The button supplies the sensing and the space; the text is painted over it at the position
    // saved above.
    r.clicked = ImGui::InvisibleButton("##hint", {hint_label_width(text), g.size.y});
    r.hovered = ImGui::IsItemHovered();
    r.focused = keyboard_focused();
    ImGui::PopID();
    paint_galley(ImGui::GetWindowDrawList(), pos, g);
    return r;
}

void divider(Color color) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy({width, 1});
    ImVec2 min = pos, max = {pos.x + width, pos.y + 1};
    // Snapping moves just the painted line; the layout keeps the unsnapped 1 px item.
    snap_rect(min, max);
    fill_rect(ImGui::GetWindowDrawList(), min, max, color);
}

}  // namespace trevalon::ui
