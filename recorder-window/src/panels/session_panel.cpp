/*
 * Draws the session panel, one view at a time: sign-in, entry, lobby or uploads, chosen anew each
 * frame by `session_view_for`. The wording, colours and tile positions of the lobby and takes come
 * from the view model, and the shared parts lay them out in cards. Clicks only send commands to
 * the cloud; the view changes once the tracker does. The one thing written here is the invite
 * code, edited by its field and cleared on joining.
 */
#include "trevalon/ui/panels/session_panel.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "panel_parts.h"
#include "recorder_support/text.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/look/theme.h"
#include "trevalon/ui/panels/session_view_model.h"
#include "trevalon/ui/panels/upload_rows.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"

namespace trevalon::ui {

namespace {

namespace p = palette;
namespace cmd = recorder_cloud::command;
using recorder_cloud::CaptureSession;

constexpr std::size_t kCodeChars = 12;

// With 10 above and below and a centred row at least 34 high, a body row is at least 54 high.
// Items are placed from the right, so the first in the list is the rightmost.
void body_row(float x, float w, const std::optional<ColoredText>& text,
              const std::vector<parts::RowItem>& items) {
    parts::section(x, w, 12, 12, 10, 10,
                   [&](float bx, float bw) { parts::centred_row(bx, bw, text, items); });
}

void sign_in_card(CloudPort& cloud, const SessionTracker& tracker) {
    parts::card("Morwick", std::nullopt, [&](float x, float w) {
        std::vector<parts::RowItem> items;
        auto sign_in = [&cloud] { cloud.send(cmd::SignIn{}); };
        // While sign-in is pending the button stays usable and sends the same command again, so a
        // player who closed the page is not stuck.
        if (tracker.sign_in_pending) {
            items.push_back(parts::button("Rouvrir la page de connexion", ButtonStyle::SECONDARY,
                                          true, sign_in));
            items.push_back(parts::space(8));
            items.push_back(parts::spinner());
        } else {
            items.push_back(
                parts::button("Se connecter à Morwick", ButtonStyle::PRIMARY, true, sign_in));
        }
        // The last item is the leftmost, so this space keeps the explanation away from the
        // buttons.
        items.push_back(parts::space(16));
        body_row(x, w,
                 ColoredText{"Connectez-vous pour enregistrer en même temps que vos coéquipiers "
                             "et publier directement dans Morwick.",
                             p::kWeak},
                 items);
    });
}

// Does not check the code; both callers, the button and the Enter key, do so with `code_joinable`.
// The field is cleared only after its text has been copied into the command.
void join(CloudPort& cloud, SessionTracker& tracker) {
    cloud.send(cmd::JoinSession{trimmed_code(tracker.invite_code)});
    tracker.invite_code.clear();
}

// Cuts what passes the limit as it is typed, so that a 13th character never shows.
int clip_code(ImGuiInputTextCallbackData* data) {
    // `BufTextLen` is a length in bytes, as are the position and count that `DeleteChars` takes,
    // so both are derived from string sizes. Pasting 15 plain letters keeps 12 and deletes 3 from
    // position 12.
    std::string_view now(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    std::size_t keep = recorder_support::truncate_chars(now, kCodeChars).size();
    if (keep < now.size())
        data->DeleteChars(static_cast<int>(keep), static_cast<int>(now.size() - keep));
    return 0;
}

// The returned item holds references to `cloud` and `tracker`, so it must be drawn while both are
// alive; here it is used within the same frame.
parts::RowItem code_field(CloudPort& cloud, SessionTracker& tracker) {
    return {120, 34, [&cloud, &tracker] {
                // A framed field is as high as its font plus twice the padding, so this brings it
                // to the 34 announced to the row: a font of 14 gets 10 above and below.
                ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                                    {10, std::max((34 - ImGui::GetFontSize()) / 2, 0.0f)});
                ImGui::SetNextItemWidth(120);
                bool enter = ImGui::InputTextWithHint(
                    "##invite-code", "CODE", &tracker.invite_code,
                    ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                    clip_code);
                state_border();
                ImGui::PopStyleVar();
                // Enter on a code that is too short does nothing and leaves the text in place.
                if (enter && code_joinable(tracker.invite_code)) join(cloud, tracker);
            }};
}

void session_entry_card(CloudPort& cloud, SessionTracker& tracker) {
    parts::card("Session", std::nullopt, [&](float x, float w) {
        // Settled before the row is drawn, so a character typed in the field reaches the button's
        // state in the next frame.
        bool joinable = code_joinable(tracker.invite_code);
        body_row(x, w,
                 ColoredText{"Enregistrez en même temps que vos coéquipiers : créez une session "
                             "ou rejoignez-la avec un code.",
                             p::kWeak},
                 {parts::button("Créer une session", ButtonStyle::PRIMARY, true,
                                [&cloud] { cloud.send(cmd::CreateSession{}); }),
                  parts::space(8),
                  parts::button("Rejoindre", ButtonStyle::SECONDARY, joinable,
                                [&] { join(cloud, tracker); }),
                  parts::space(8), code_field(cloud, tracker), parts::space(16)});
    });
}

// Tiles are painted straight on the draw list, which takes no room in the layout; the `Dummy` of
// each row reserves its 56 pixels.
void player_grid(const CaptureSession& s, float x, float w) {
    auto tiles = player_tiles(s, w);
    // Also protects the call to `back()` below. Tiles come in row order, so the last one gives the
    // number of rows.
    if (tiles.empty()) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    std::size_t rows = tiles.back().row + 1;
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) parts::line(x, w, p::kRowSeparator);
        // The cursor returns to the window's margin after each item, so the card's left edge is
        // set again for every row.
        ImGui::SetCursorScreenPos({x, ImGui::GetCursorScreenPos().y});
        ImVec2 top = ImGui::GetCursorScreenPos();
        ImGui::PushID(static_cast<int>(r));
        ImGui::Dummy({std::floor(w), 56});
        ImGui::PopID();
        ImVec2 min = top, max{top.x + std::floor(w), top.y + 56};
        snap_rect(min, max);
        for (const auto& tile : tiles) {
            if (tile.row != r) continue;
            float tx = min.x + tile.x, end = min.x + tile.end;
            if (tile.x > 0) fill_rect(dl, {tx, min.y}, {tx + 1, max.y}, p::kRowSeparator);
            if (tile.host) fill_rect(dl, {tx, min.y}, {end, min.y + 3}, p::kRed);
            // Leaves 12 on each side of the text: a tile 200 wide gives 176, and one narrower than
            // 24 gives 0 rather than a negative width.
            float room = std::max(end - tx - 24, 0.0f);
            Galley name = styled_text(tile.name, font_for(FontFace::SemiBold, 14), p::kText, room);
            if (!tile.name.empty()) paint_galley(dl, {tx + 12, min.y + 9}, name);
            Galley word =
                styled_text(tile.word.text, font_for(FontFace::Regular, 12), tile.word.color, room);
            if (!tile.word.text.empty()) paint_galley(dl, {tx + 12, min.y + 31}, word);
        }
    }
}

void players_card(CloudPort& cloud, const CaptureSession& s) {
    parts::card(players_title(s), players_header(s), [&](float x, float w) {
        player_grid(s, x, w);
        if (auto game = detected_game_line(s)) {
            parts::line(x, w, p::kRowSeparator);
            // The lone space serves as a right margin, since this row has no button.
            body_row(x, w, game, {parts::space(16)});
        }
        SessionControls c = session_controls(s);
        std::vector<parts::RowItem> items;
        // Host and guest send the same command; only the button's text differs.
        items.push_back(parts::button(
            c.leave_text, ButtonStyle::SECONDARY, c.leave_enabled,
            [&cloud] { cloud.send(cmd::LeaveSession{}); },
            c.leave_tooltip
                ? std::optional<std::string>("Attendez la fin de l'envoi de vos vidéos.")
                : std::nullopt));
        // No value means no button. Otherwise the value is the player's present readiness, and the
        // button sends its opposite.
        if (c.ready_toggle) {
            items.push_back(parts::space(8));
            if (*c.ready_toggle)
                items.push_back(parts::button("Je ne suis plus prêt", ButtonStyle::SECONDARY, true,
                                              [&cloud] { cloud.send(cmd::SetReady{false}); }));
            else
                items.push_back(parts::button("Je suis prêt", ButtonStyle::PRIMARY, true,
                                              [&cloud] { cloud.send(cmd::SetReady{true}); }));
        }
        items.push_back(parts::space(16));
        parts::line(x, w, p::kRowSeparator);
        body_row(x, w, c.explanation, items);
    });
}

// Requires a session; the panel calls it only from the two views that have one.
void takes_card_view(const CloudPort& cloud, const SessionTracker& tracker) {
    const CaptureSession& s = *tracker.session;
    TakesCard card = takes_card(s);
    std::optional<ColoredText> header;
    if (card.header) header = ColoredText{*card.header, p::kDim};
    parts::card("Prises publiées", header, [&](float x, float w) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        bool first = true;
        for (std::size_t index : card.shown) {
            if (!first) parts::line(x, w, p::kRowSeparator);
            first = false;
            UploadRow row = upload_row(tracker, index, cloud.endpoints().web_base);
            // The row's height is fixed, so its tint goes down before its content; the card's
            // border is drawn over the tint and the bar.
            float top = ImGui::GetCursorScreenPos().y;
            // These 38 pixels must match the section's margins of 9 and the content 20 high, or
            // the tint no longer covers exactly its row.
            float bottom = top + 9 + 20 + 9;
            if (row.active) {
                // The tint stops one pixel short of each side, where the card's border runs; the
                // green bar is 3 wide.
                fill_rect(dl, {x + 1, top}, {x + w - 1, bottom}, Color{26, 34, 33});
                fill_rect(dl, {x + 1, top}, {x + 4, bottom}, p::kGreen);
            }
            // Rows draw the same widgets, so the take's index keeps their ids apart.
            ImGui::PushID(static_cast<int>(index));
            parts::section(x, w, 12, 12, 9, 9, [&](float rx, float rw) {
                ImGui::SetCursorScreenPos({rx, ImGui::GetCursorScreenPos().y});
                upload_rows(row, rw);
            });
            ImGui::PopID();
        }
        if (card.older) {
            parts::line(x, w, p::kRowSeparator);
            parts::section(x, w, 12, 12, 7, 7, [&](float, float) {
                parts::text(*card.older, FontFace::Regular, 13, p::kDim);
            });
        }
    });
}

}  // namespace

// `session_view_for` returns the lobby and uploads views only when a session exists, which is why
// they read it unchecked.
void session_panel(CloudPort& cloud, SessionTracker& tracker) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 12});
    switch (session_view_for(tracker)) {
        case SessionView::SignIn:
            sign_in_card(cloud, tracker);
            break;
        case SessionView::Entry:
            session_entry_card(cloud, tracker);
            break;
        case SessionView::Lobby: {
            // `players_card` and the test on takes below work from this copy, so they agree within
            // the frame whatever a click sends; `takes_card_view` reads the tracker itself.
            CaptureSession snapshot = tracker.session->clone();
            players_card(cloud, snapshot);
            if (!snapshot.takes.empty()) takes_card_view(cloud, tracker);
            break;
        }
        // The players card is left out here, and with it the leave and ready buttons.
        case SessionView::Uploads:
            if (!tracker.session->takes.empty()) takes_card_view(cloud, tracker);
            break;
    }
    ImGui::PopStyleVar();
}

}  // namespace trevalon::ui
