/*
 * Provides the building blocks of the panels: styled text, separators, padded sections, titled
 * cards and rows of controls beside an explanation. line, section and centred_row claim their
 * space with a Dummy item, so the next block lands below them. A row is first described as RowItem
 * values, which hold a size and a draw function; centred_row then measures them and draws them.
 */
#include "panel_parts.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/look/text_fit.h"
#include "trevalon/ui/look/theme.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui::parts {

namespace {

constexpr float kRowMinHeight = 34;
constexpr float kExplanationSize = 13;

// The wrap width is at least 1, because CalcTextSizeA takes 0 as no wrapping.
float wrapped_height(std::string_view t, FontChoice font, float wrap) {
    return font.font
        ->CalcTextSizeA(font.size, FLT_MAX, std::max(wrap, 1.0f), t.data(), t.data() + t.size())
        .y;
}

}  // namespace

void text(std::string_view t, FontFace face, float size, Color color) {
    FontChoice font = font_for(face, size);
    note_text(t);
    ImGui::PushFont(font.font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
    ImGui::TextUnformatted(t.data(), t.data() + t.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

float text_width(std::string_view t, FontFace face, float size, float letter_spacing) {
    return layout_text(t, font_for(face, size, letter_spacing), Color{}).size.x;
}

// Unlike the x of line and section, this one is relative to the window.
void same_line_at(float x) {
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(x);
}

void line(float x, float width, Color color) {
    ImVec2 pos{x, ImGui::GetCursorScreenPos().y};
    ImGui::SetCursorScreenPos(pos);
    ImGui::Dummy({width, 1});
    ImVec2 min = pos, max{pos.x + width, pos.y + 1};
    snap_rect(min, max);
    fill_rect(ImGui::GetWindowDrawList(), min, max, color);
}

void section(float x, float width, float left, float right, float top, float bottom,
             const std::function<void(float, float)>& body) {
    float y = ImGui::GetCursorScreenPos().y;
    ImGui::SetCursorScreenPos({x + left, y + top});
    ImGui::BeginGroup();
    body(x + left, std::max(width - left - right, 1.0f));
    ImGui::EndGroup();
    // With y = 100, margins of 12 and a body 20 tall, end is 132 and the cursor goes to 144. The
    // maximum keeps the top margin when the body draws nothing.
    float end = std::max(ImGui::GetItemRectMax().y, y + top);
    ImGui::SetCursorScreenPos({x, end + bottom});
    ImGui::Dummy({width, 0});
}

void card(std::string_view title, const std::optional<ColoredText>& header,
          const std::function<void(float, float)>& body) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 start = ImGui::GetCursorScreenPos();
    float w = std::floor(ImGui::GetContentRegionAvail().x);
    // Fill below the body, border above it: a row's tint never covers the border.
    dl->ChannelsSplit(3);
    // Header and body go to the middle channel. As ImGui does not nest splits on one draw list,
    // the body must not split this window's list itself, for instance through another card.
    dl->ChannelsSetCurrent(1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0});
    ImGui::BeginGroup();
    section(start.x, w, 12, 12, 8, 8, [&](float x, float width) {
        float top = ImGui::GetCursorScreenPos().y;
        ImGui::Dummy({width, 20});
        Galley heading =
            layout_text(to_upper(title), font_for(FontFace::CondensedBold, 13, 2), palette::kWeak);
        paint_galley(dl, {x, std::round(top + (20 - heading.size.y) / 2)}, heading);
        if (header) {
            Galley g = layout_text(header->text, font_for(FontFace::Regular, 12), header->color);
            paint_galley(dl, {x + width - g.size.x, std::round(top + (20 - g.size.y) / 2)}, g);
        }
    });
    line(start.x, w, palette::kCardBorder);
    // The body gets the full width without margins, so its rows can be tinted edge to edge.
    body(start.x, w);
    ImGui::PopStyleVar();  // the card itself keeps the caller's spacing below it
    ImGui::EndGroup();
    ImVec2 end{start.x + w, ImGui::GetItemRectMax().y};
    dl->ChannelsSetCurrent(0);
    fill_rect(dl, start, end, palette::kCardFill);
    dl->ChannelsSetCurrent(2);
    stroke_rect_inside(dl, start, end, palette::kCardBorder);
    dl->ChannelsMerge();
}

RowItem space(float width) {
    return {width, 0, [] {}};
}

// The item owns the text, callback and tooltip but refers to style, which must outlive it. The
// callback runs inside draw, in the middle of the frame.
RowItem button(std::string text, const ButtonStyle& style, bool enabled,
               std::function<void()> on_click, std::optional<std::string> disabled_tooltip) {
    float width = theme_button_width(text);
    return {width, style.height,
            [text = std::move(text), &style, enabled, on_click = std::move(on_click),
             tip = std::move(disabled_tooltip)] {
                if (!enabled) ImGui::BeginDisabled();
                Response r = theme_button(text, style);
                if (!enabled) ImGui::EndDisabled();
                if (r.clicked && enabled) on_click();
                // Disabled items report no hover without this flag.
                if (!enabled && tip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    show_tooltip(*tip);
            }};
}

RowItem spinner() {
    // The ui:: prefix matters: a plain spinner() would find this function, which only builds an
    // item and draws nothing.
    return {16, 16, [] { ui::spinner(); }};
}

// Places items from the right edge inwards, so the first in the list ends up rightmost, and wraps
// the explanation in the width that remains. A width of 400 with items of 100, 8 and 60 leaves 232
// for the text, and the first item spans 300 to 400. The tallest of text, items and the 34-pixel
// minimum sets the height, in which the parts are centred.
void centred_row(float x, float width, const std::optional<ColoredText>& explanation,
                 const std::vector<RowItem>& items) {
    float items_w = 0, items_h = 0;
    for (const auto& item : items) {
        items_w += item.width;
        items_h = std::max(items_h, item.height);
    }
    FontChoice font = font_for(FontFace::Regular, kExplanationSize);
    float text_w = std::max(width - items_w, 1.0f);
    float text_h = explanation ? wrapped_height(explanation->text, font, text_w) : 0;
    float h = std::max({std::ceil(text_h), items_h, kRowMinHeight});
    float top = ImGui::GetCursorScreenPos().y;
    float right = x + width;
    for (const auto& item : items) {
        right -= item.width;
        ImGui::SetCursorScreenPos({right, std::round(top + (h - item.height) / 2)});
        item.draw();
    }
    if (explanation) {
        ImGui::SetCursorScreenPos({x, std::round(top + (h - text_h) / 2)});
        ImGui::PushFont(font.font);
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(explanation->color));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_w);
        note_text(explanation->text);
        ImGui::TextUnformatted(explanation->text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    ImGui::SetCursorScreenPos({x, top});
    ImGui::Dummy({width, h});
}

}  // namespace trevalon::ui::parts
