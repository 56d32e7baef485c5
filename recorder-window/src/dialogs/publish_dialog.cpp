/*
 * Draws the modal in which the host publishes or discards a take once the capture session has
 * stopped. publish_dialog is meant to run on each frame: it works out from the tracker whether the
 * dialog is open, has note_dialog_open record that, then draws publish_body inside the modal. The
 * body edits the title, game choice and search held in the SessionTracker and sends commands
 * through the CloudPort. No code here closes the dialog; it goes away when the tracked session no
 * longer meets publish_dialog_open.
 */
#include "trevalon/ui/dialogs/publish_dialog.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "panels/panel_parts.h"
#include "trevalon/ui/dialogs/modal_dialog.h"
#include "trevalon/ui/dialogs/publish_model.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/look/theme.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

namespace {

namespace p = palette;
using recorder_cloud::PublishGame;

const ButtonStyle kDiscardStyle{p::kTransparent, p::kHoverFill, p::kBorder, p::kText, 0, 40};
const ButtonStyle kPublishStyle{p::kRed, p::kRedHover, p::kTransparent, p::kInk, 8, 40};

// A single-line field `height` tall over `width`; true when its text changed (or, with
// EnterReturnsTrue, when Enter was pressed).
bool text_field(const char* id, const char* hint, std::string& text, float width, float height,
                ImGuiInputTextFlags flags = 0) {
    // ImGui makes a field as tall as its font plus twice the vertical padding, so a height of 36
    // with a 14 px font needs (36 - 14) / 2 = 11. The clamp keeps the padding from going negative
    // when the font is taller than the field.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        {10, std::max((height - ImGui::GetFontSize()) / 2, 0.0f)});
    ImGui::SetNextItemWidth(width);
    bool result = ImGui::InputTextWithHint(id, hint, &text, flags);
    state_border();
    ImGui::PopStyleVar();
    return result;
}

void extra_space() {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
}

void section_label(std::string_view text) {
    extra_space();
    section_heading(text);
}

// Puts the link's right edge at x0 + width by measuring its text first. A click either drops the
// GameSearch or makes a new one, so a closed search loses its text and results.
void game_line_row(SessionTracker& t, float width) {
    ColoredText line = game_line(t.publish_game, t.session->detected_game);
    float x0 = ImGui::GetCursorPosX(), y = ImGui::GetCursorPosY();
    parts::text(line.text, FontFace::Regular, 14, line.color);
    const char* link = t.game_search ? "Fermer" : "Changer";
    float link_w = parts::text_width(link, FontFace::Regular, 12);
    ImGui::SetCursorPos({x0 + width - link_w, y + 2});
    if (hint_label(link).clicked) {
        if (t.game_search)
            t.game_search.reset();
        else
            t.game_search = GameSearch{};
    }
}

// The search block; a game picked this frame, if any.
std::optional<PublishGame> search_block(CloudPort& cloud, SessionTracker& t, float width,
                                        recorder_support::Instant now) {
    // The caller must have checked that game_search holds a value.
    GameSearch& search = *t.game_search;
    bool changed =
        text_field("##game-query", "Rechercher un jeu (PC, consoles…)", search.text, width, 36);
    // Runs on frames without an edit too, because the debounce ends by the passing of time and not
    // by a keystroke.
    SearchStep step = step_search(search, changed, now);
    if (step.send) cloud.send(recorder_cloud::command::SearchGames{*step.send});
    // Without this wake-up an idle window could sleep past the end of the debounce and leave the
    // query unsent.
    if (step.repaint_after) request_frame_after(*step.repaint_after);

    std::optional<PublishGame> picked;
    auto entries = search_entries(search);
    if (!entries.empty()) {
        float entry_h = std::max(ImGui::GetTextLineHeight() + 8, kMinInteractive);
        // The list grows with its entries up to 180 px and scrolls beyond that: with rows of 30
        // px, 4 entries take 120 px and 8 would need 240, so they get 180. The zero vertical item
        // spacing below makes the rows add up to this height.
        float h = std::min(180.0f, static_cast<float>(entries.size()) * entry_h);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 0});
        ImGui::PushStyleColor(ImGuiCol_ChildBg, to_vec4(p::kTransparent));
        ImGui::BeginChild("##game-results", {width, h}, false);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            // The index keeps two games with the same label from sharing an ImGui ID.
            ImGui::PushID(static_cast<int>(i));
            ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(entry.free_name ? p::kWeak : p::kText));
            ImGui::PushStyleColor(ImGuiCol_HeaderHovered, to_vec4(p::kHoverFill));
            ImGui::PushStyleColor(ImGuiCol_HeaderActive, to_vec4(p::kHoverFill));
            note_text(entry.label);
            if (list_entry(entry.label.c_str(), false, entry_h)) picked = entry.pick;
            ImGui::PopStyleColor(3);
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
    }
    if (hint_label("Aucun jeu").clicked) picked = PublishGame{PublishGame::NoGame{}};
    if (t.publish_game) {
        ImGui::SameLine(0, 16);
        // This destroys the GameSearch that `search` refers to, so nothing after it may use that
        // reference.
        if (hint_label("Reprendre le jeu détecté").clicked) use_detected_game(t);
    }
    return picked;
}

void publish_body(CloudPort& cloud, SessionTracker& t, PublishDialogState& state, float width,
                  recorder_support::Instant now) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    parts::text(
        "Les vidéos de tous les joueurs seront envoyées dans une nouvelle review Morwick. Dans "
        "tous les cas, la session reste ouverte et chacun garde son fichier.",
        FontFace::Regular, 14, p::kBody);
    ImGui::PopTextWrapPos();
    section_label("Nom de la review");
    // The host types the name at once when the dialog opens.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    bool submitted = text_field("##publish-title", "Scrim du mardi", t.publish_title, width, 36,
                                ImGuiInputTextFlags_EnterReturnsTrue);
    // Read after the field is drawn, so a title typed in this frame already counts.
    bool ok = title_ok(t);
    section_label("Jeu");
    game_line_row(t, width);
    if (t.game_search) {
        // The search is dropped only here, after search_block has returned and its reference into
        // it is gone.
        if (auto picked = search_block(cloud, t, width, now)) pick_game(t, std::move(*picked));
    }
    extra_space();
    float x0 = ImGui::GetCursorPosX(), row_y = ImGui::GetCursorPosY();
    const bool waiting = state.awaiting_answer;
    if (waiting) ImGui::BeginDisabled();
    if (theme_button("Ne pas publier", kDiscardStyle).clicked) cloud.send(take_discard(t));
    if (waiting) ImGui::EndDisabled();
    // Predicts the button's width so that it can be right-aligned before it is drawn: a label of
    // 60 px gives 92, raised to the 140 that is also passed to theme_button.
    float publish_w =
        std::max(140.0f, std::ceil(parts::text_width("Publier", FontFace::SemiBold, 14) + 32));
    ImGui::SetCursorPos({x0 + width - publish_w, row_y});
    if (!ok || waiting) ImGui::BeginDisabled();
    bool clicked = theme_button("Publier", kPublishStyle, 140).clicked;
    if (!ok || waiting) ImGui::EndDisabled();
    // Enter in the title field does not go through the disabled button, so the title is tested
    // again here. An Enter pressed while an answer is awaited is stopped by take_publish, which
    // then returns no command.
    if ((clicked || submitted) && ok) {
        if (auto command = take_publish(t, state)) cloud.send(std::move(*command));
    }
}

}  // namespace

void publish_dialog(CloudPort& cloud, SessionTracker& tracker, PublishDialogState& state,
                    recorder_support::Instant now) {
    bool open = publish_dialog_open(tracker);
    // Must also run on frames where the dialog is closed, since the change from open to closed is
    // what clears the published title; keep it ahead of the return.
    note_dialog_open(tracker, state, open);
    if (!open) return;
    // The dialog has no way to close itself: it follows the session.
    (void)modal_dialog("##publish", 520, "Prise arrêtée", "Publier cette prise ?",
                       [&](float width) { publish_body(cloud, tracker, state, width, now); });
}

}  // namespace trevalon::ui
