/*
 * Draws the side list of a session: the players with their recording state, then the markers set
 * during the take. markers_list stacks the blocks downwards, and player_row paints one player
 * straight into the draw list before reserving its space. Nothing is drawn without a session, and
 * no state is kept here between calls.
 */
#include "trevalon/ui/panels/markers_list.h"

#include <imgui.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "panel_parts.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/panels/session_view_model.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

namespace {

namespace p = palette;

void heading(float x, float w, std::string_view text) {
    parts::section(x, w, 16, 16, 12, 12, [&](float, float) { section_heading(text); });
}

void player_row(const MarkerPlayerRow& row, float x, float w) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Galley name = layout_text(row.name, font_for(FontFace::SemiBold, 14), p::kText);
    Galley suffix = layout_text(row.suffix, font_for(FontFace::Regular, 14), p::kWeak);
    std::optional<Galley> right;
    if (row.right)
        right = layout_text(row.right->text, font_for(FontFace::Regular, 12), row.right->color);
    float line_h = std::max(name.size.y, right ? right->size.y : 0.0f);
    float top = ImGui::GetCursorScreenPos().y;
    float bottom = top + 10 + line_h + 10;
    if (!row.recording) fill_rect(dl, {x, top}, {x + w, bottom}, p::kAmberTint);
    // Painted after the tint, which would otherwise cover this 3-pixel bar.
    if (row.host) fill_rect(dl, {x, top}, {x + 3, bottom}, p::kRed);
    float mid = (top + bottom) / 2;
    dl->AddCircleFilled({x + 16 + 4, mid}, 4, (row.recording ? p::kRed : p::kAmber).packed());
    float text_x = x + 16 + 8 + 8;
    float right_x = x + w - 16 - (right ? right->size.x : 0);
    // What is left between the dot and the right-hand text: with w = 300 and a right text 60 wide,
    // 224 - 8 - 32 = 184 pixels.
    float room = std::max(right_x - 8 - text_x, 0.0f);
    Galley shown_name = styled_text(row.name, name.font, p::kText, room);
    paint_galley(dl, {text_x, std::round(mid - name.size.y / 2)}, shown_name);
    // The suffix follows only a name shown in full; after a shortened one there is no room for it.
    if (!row.suffix.empty() && shown_name.text == row.name)
        paint_galley(dl, {text_x + name.size.x, std::round(mid - suffix.size.y / 2)},
                     styled_text(row.suffix, suffix.font, p::kWeak, room - name.size.x));
    if (right) paint_galley(dl, {right_x, std::round(mid - right->size.y / 2)}, *right);
    // Painting does not move the layout cursor, so the row claims its area here.
    ImGui::SetCursorScreenPos({x, top});
    ImGui::Dummy({w, bottom - top});
}

}  // namespace

void markers_list(const SessionTracker& tracker, std::optional<std::chrono::nanoseconds> elapsed) {
    if (!tracker.session) return;
    const auto& s = *tracker.session;
    // Zero vertical spacing lets rows, lines and sections touch, so that only their own margins
    // separate them.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0});
    float x = ImGui::GetCursorScreenPos().x;
    float w = std::floor(ImGui::GetContentRegionAvail().x);
    heading(x, w, recording_players_heading(s));
    bool first = true;
    for (const auto& row : marker_player_rows(s, elapsed)) {
        if (!first) parts::line(x, w, p::kCardBorder);
        first = false;
        player_row(row, x, w);
    }
    ImGui::Dummy({w, 8});
    parts::line(x, w, p::kCardBorder);
    heading(x, w, fmt::format("Signets · {}", tracker.take_markers.size()));
    parts::section(x, w, 16, 16, 0, 12, [&](float, float bw) {
        if (tracker.take_markers.empty()) {
            // The wrap position is relative to the window, unlike x, which is a screen coordinate.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + bw);
            parts::text(
                "Aucun signet pour l'instant. Le raccourci en pose un à l'instant voulu, "
                "même depuis le jeu.",
                FontFace::Regular, 12, p::kDim);
            ImGui::PopTextWrapPos();
            // Leaves only the lambda; the closing PopStyleVar of the function still runs.
            return;
        }
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 6});
        for (std::size_t i = 0; i < tracker.take_markers.size(); ++i) {
            parts::text(marker_time(tracker.take_markers[i]), FontFace::Regular, 13, p::kRose);
            ImGui::SameLine();
            // Numbers follow the position in take_markers, starting from 1.
            parts::text(fmt::format("Signet {}", i + 1), FontFace::Regular, 13, p::kText);
        }
        ImGui::PopStyleVar();
    });
    ImGui::PopStyleVar();
}

}  // namespace trevalon::ui
