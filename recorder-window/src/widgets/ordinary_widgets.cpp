/*
 * Gives stock ImGui items the program's look. Popups, tooltips and list rows are plain ImGui calls
 * with margins, sizes and alignment pushed around them, while the check box, a field's border and
 * its caret are painted on a draw list. Several functions work on the item submitted last: a
 * drop-down hangs below it, and the border is painted over it, so they must be called directly
 * after that item. For a multi-line field the border first finds the child window holding the
 * text, then paints border and caret into that window.
 */
#include "trevalon/ui/widgets/ordinary_widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "trevalon/ui/ground/toolkit_input.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

namespace p = palette;

FontChoice text_style(TextStyle style) {
    switch (style) {
        case TextStyle::Small:
            return font_for(FontFace::Regular, 12);
        case TextStyle::Body:
            return font_for(FontFace::Regular, 14);
        case TextStyle::Button:
            return font_for(FontFace::SemiBold, 14);
        case TextStyle::Heading:
            return font_for(FontFace::CondensedBold, 20);
        case TextStyle::Monospace:
            return font_for(FontFace::Mono, 12);
    }
    // Reached just for a value outside the cases above; it gives the Body font.
    return font_for(FontFace::Regular, 14);
}

// Returns whether the popup is open; the caller ends it with ImGui::EndPopup when this is true and
// must not when it is false.
bool begin_menu(const char* id) {
    // ImGui reads a window's margin when it begins.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kMenuMargin, kMenuMargin});
    bool open = ImGui::BeginPopup(id);
    // Popped before returning, so the style stack is balanced for both results and the margin does
    // not reach windows begun inside the popup.
    ImGui::PopStyleVar();
    return open;
}

void show_tooltip(std::string_view text) {
    note_text(text);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kMenuMargin, kMenuMargin});
    ImGui::BeginTooltip();
    ImGui::PopStyleVar();
    // The end pointer is passed because a string_view need not be terminated by a null.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
}

// Opens the popup flush under the last submitted item, so nothing may be submitted between that
// item and this call.
bool begin_drop_down(const char* id, float width) {
    ImGui::SetNextWindowPos({ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y});
    // Height 0 lets ImGui fit the list to its entries; the constraint below stops it at
    // kListMaxHeight, after which it scrolls.
    ImGui::SetNextWindowSize({width, 0});
    ImGui::SetNextWindowSizeConstraints({width, 0}, {width, kListMaxHeight});
    return begin_menu(id);
}

bool list_entry(const char* label, bool selected, float height) {
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, {0, 0.5f});
    // Width 0 makes the row span the available width. The 0.5 pushed above centres the label in a
    // row that may be taller than its text.
    bool clicked = ImGui::Selectable(label, selected, 0, {0, std::max(height, kMinInteractive)});
    ImGui::PopStyleVar();
    return clicked;
}

// A frame is the font size plus twice the vertical padding, so the padding is half of what is
// missing, rounded up. With a 14 px font and a minimum of 33, 9.5 becomes 10 and the frame 34. It
// reads the current font, so push the field's font first.
ImVec2 field_padding(ImVec2 wanted, float min_height) {
    return {wanted.x, std::max(wanted.y, std::ceil((min_height - ImGui::GetFontSize()) / 2))};
}

namespace {

// A multi-line field is the group of its frame and the child window that draws, clips and
// scrolls its text.
ImGuiWindow* text_window(ImVec2 min, ImVec2 max) {
    // The corners must match exactly. No match gives null, which the callers treat as a
    // single-line field.
    for (ImGuiWindow* child : ImGui::GetCurrentWindow()->DC.ChildWindows) {
        ImRect r = child->Rect();
        if (r.Min.x == min.x && r.Min.y == min.y && r.Max.x == max.x && r.Max.y == max.y)
            return child;
    }
    return nullptr;
}

// The first line's top left on screen, where the field's text is scrolled to.
ImVec2 text_origin(ImVec2 min, ImVec2 max, const ImGuiWindow* child,
                   const ImGuiInputTextState& field) {
    ImVec2 pad = ImGui::GetStyle().FramePadding;
    // A single line is centred in its frame and scrolls sideways only, through the field's own
    // ScrollX.
    if (!child) return {min.x + pad.x - field.ScrollX, (min.y + max.y - ImGui::GetFontSize()) / 2};
    return {child->Pos.x + child->WindowPadding.x + pad.x - field.ScrollX - child->Scroll.x,
            child->Pos.y + child->WindowPadding.y + pad.y - child->Scroll.y};
}

// ImGui's own caret is 1 px in the text colour; this one covers it, blinking with it.
void wide_caret(ImDrawList* dl, ImVec2 origin, const ImGuiInputTextState& field, ImRect clip) {
    const ImGuiContext& g = *GImGui;
    // The blink cycle lasts 1.20 s with the caret shown for the first 0.80 s: at 2.1 s the
    // remainder is 0.9, so it is hidden.
    bool on = !g.IO.ConfigInputTextCursorBlink || field.CursorAnim <= 0.0f ||
              std::fmod(field.CursorAnim, 1.20f) <= 0.80f;
    if (!on || field.HasSelection()) return;
    // Clamped to the text held, because the loops and the conversion below index TextW up to this
    // position.
    int cursor = std::clamp(field.Stb.cursor, 0, std::min(field.CurLenW, field.TextW.Size));
    // Finds the caret's line by walking back to the previous newline, then counting those before
    // it. In "ab\ncd" with the cursor at 4, line_start is 3, line is 1 and the text measured is
    // "c".
    int line_start = cursor, line = 0;
    while (line_start > 0 && field.TextW[line_start - 1] != '\n') --line_start;
    for (int i = 0; i < line_start; ++i) line += field.TextW[i] == '\n';
    // A 16-bit character needs at most three bytes in UTF-8, and one more holds the terminator: 4
    // characters reserve 13 bytes.
    std::string before(static_cast<std::size_t>(cursor - line_start) * 3 + 1, '\0');
    int n = ImTextStrToUtf8(before.data(), static_cast<int>(before.size()),
                            field.TextW.Data + line_start, field.TextW.Data + cursor);
    float size = ImGui::GetFontSize();
    float width =
        ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, before.data(), before.data() + n).x;
    float x = std::floor(origin.x + width);
    float y = std::round(origin.y + static_cast<float>(line) * size);
    // A caret scrolled out sideways is dropped whole; one partly out at the top or bottom is cut
    // by the clip rectangle.
    if (x < clip.Min.x || x + 2 > clip.Max.x) return;
    dl->PushClipRect(clip.Min, clip.Max, true);
    fill_rect(dl, {x, y}, {x + 2, y + size}, p::kGreen);
    dl->PopClipRect();
}

}  // namespace

// Call right after the text field: the rectangle, the active and hovered states and the id are all
// those of the last item.
void state_border() {
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImGuiWindow* child = text_window(min, max);
    // A child window is drawn over its parent, so a border put in the parent's list would be
    // hidden by a multi-line field.
    ImDrawList* dl = child ? child->DrawList : ImGui::GetWindowDrawList();
    bool active = ImGui::IsItemActive();
    bool hovered = ImGui::IsItemHovered() || (child && GImGui->HoveredWindow == child);
    Color border = active ? p::kTeal : hovered ? p::kWeak : p::kBorder;
    if (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled)
        border = dim(border, ImGui::GetStyle().DisabledAlpha);
    dl->PushClipRect(min, max, true);
    stroke_rect_inside(dl, min, max, border);
    dl->PopClipRect();
    const ImGuiInputTextState& field = GImGui->InputTextState;
    // ImGui keeps one InputTextState for its fields, so the id must match before its cursor and
    // scroll are used for this one.
    if (active && field.ID != 0 && field.ID == ImGui::GetItemID())
        wide_caret(dl, text_origin(min, max, child, field), field,
                   child ? child->InnerClipRect : ImRect(min, max));
}

// Flips ticked on a click and returns whether that happened. The whole label is the id, but the
// part from "##" on is not shown.
bool check_box(const char* label, bool& ticked) {
    constexpr float kIcon = 16, kMark = 8, kGap = 8;
    std::string_view shown(label);
    shown = shown.substr(0, shown.find("##"));
    Galley text = layout_text(shown, text_style(TextStyle::Body), p::kText);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImVec2 size{std::max(kIcon + kGap + text.size.x, kMinInteractive),
                std::max({kIcon, text.size.y, kMinInteractive})};
    // The flags must be in place when the button is submitted, since an item takes its flags at
    // that moment.
    ImGui::PushItemFlag(tab_stop_flags(), true);
    bool clicked = ImGui::InvisibleButton(label, size);
    ImGui::PopItemFlag();
    bool ringed = keyboard_focused();
    tab_stop_added(ImGui::GetItemID(), ringed);
    bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    // Flipped before painting, so the mark follows the click in the same frame.
    if (clicked) ticked = !ticked;

    float cy = std::round(pos.y + size.y / 2);
    ImVec2 a{pos.x, cy - kIcon / 2}, b{pos.x + kIcon, cy + kIcon / 2};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The widget states: inactive track fill, hover fill, green while pressed.
    fill_rect(dl, a, b, active ? p::kGreen : hovered ? p::kHoverFill : p::kTrack);
    stroke_rect_inside(dl, a, b, active ? p::kTeal : hovered ? p::kWeak : p::kBorder);
    if (ticked) {
        float cx = pos.x + kIcon / 2, h = kMark / 2;
        // With h at 4 the mark runs from 4 left of the centre, down to 1.33 left and 2.67 below
        // it, then up to 4 right and 2.67 above.
        const ImVec2 mark[3] = {
            {cx - h, cy}, {cx - h / 3, cy + h * 2 / 3}, {cx + h, cy - h * 2 / 3}};
        dl->AddPolyline(mark, 3, p::kText.packed(), 0, 2);
    }
    if (ringed) focus_outline(dl, a, b);
    paint_galley(dl, {pos.x + kIcon + kGap, std::round(cy - text.size.y / 2)}, text);
    return clicked;
}

}  // namespace trevalon::ui
