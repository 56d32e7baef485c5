/*
 * Draws one line per upload, with a label and title on the left and the state on the right. The
 * right side is laid out first: `right` starts at the row's edge and moves left past each piece
 * drawn, and the title then gets whatever width remains. Clicking the review link opens the
 * browser from a separate thread.
 */
#include "trevalon/ui/panels/upload_rows.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "panel_parts.h"
#include "platform/shell/open_target.h"
#include "recorder_support/log.h"
#include "trevalon/ui/look/paint.h"

namespace trevalon::ui {

namespace {

namespace p = palette;
constexpr float kRowHeight = 20;
constexpr float kGap = 8;

// The opener may take up to its grace period: never on the frame's thread.
void open_in_browser(std::string url) {
    // The detached thread owns its copy of the address, because the row may be gone before the
    // opener returns. A failure is only logged.
    std::thread([url = std::move(url)] {
        auto status = platform::shell::open_target(url);
        if (!status)
            recorder_support::log::warn("trevalon::app",
                                        "ouverture de la review impossible : " + status.error());
    }).detach();
}

// Draws `g` vertically centred in the row with its left edge at x.
void paint_centred(ImDrawList* dl, float x, float top, const Galley& g) {
    paint_galley(dl, {x, std::round(top + (kRowHeight - g.size.y) / 2)}, g);
}

}  // namespace

void upload_rows(const UploadRow& row, float width) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 start = ImGui::GetCursorScreenPos();
    float right = start.x + width;
    auto small = [](std::string_view t, Color c) {
        return layout_text(t, font_for(FontFace::Regular, 12), c);
    };

    // From the right edge: the upload state, then the counter.
    switch (row.state) {
        case UploadRow::State::Queued:
        case UploadRow::State::Finalising: {
            Galley g = small(row.state == UploadRow::State::Queued ? "en file d'envoi…"
                                                                   : "finalisation de la vidéo…",
                             p::kMint);
            right -= g.size.x;
            paint_centred(dl, right, start.y, g);
            break;
        }
        case UploadRow::State::Sending: {
            // The text gets a fixed 88 px slot and is right-aligned in it, so the bar stays still
            // as the text changes. In a row 600 wide, the slot spans 512–600 and the bar 344–504.
            right -= 88;
            Galley g = small(row.sending_text.value_or("envoi…"), p::kMint);
            paint_centred(dl, right + 88 - g.size.x, start.y, g);
            right -= kGap + 160;
            ImGui::SetCursorScreenPos({right, start.y + (kRowHeight - 4) / 2});
            progress_bar(row.fraction, 160, 4);
            break;
        }
        case UploadRow::State::Idle:
            // The review link at the right edge, the own-upload word left of it.
            if (row.review_url) {
                Galley g = small("Ouvrir la review ›", p::kText);
                right -= g.size.x;
                ImGui::SetCursorScreenPos({right, start.y});
                // Every row uses "##review", so the row's label sets the ids apart; two rows in
                // one window need different labels.
                ImGui::PushID(row.label.c_str());
                if (ImGui::InvisibleButton("##review", {g.size.x, kRowHeight}))
                    open_in_browser(*row.review_url);
                bool hovered = ImGui::IsItemHovered();
                ImGui::PopID();
                if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                paint_centred(dl, right, start.y, g);
                if (hovered) {
                    // The underline sits at the bottom of the centred text: with 14 px of text in
                    // a 20 px row, it covers pixel 16 to 17.
                    float y = std::round(start.y + (kRowHeight + g.size.y) / 2);
                    fill_rect(dl, {right, y - 1}, {right + g.size.x, y}, p::kText);
                }
                // The gap is needed only if the own-upload word follows on the left.
                if (row.own_word) right -= kGap;
            }
            if (row.own_word) {
                Galley g = small(row.own_word->text, row.own_word->color);
                right -= g.size.x;
                paint_centred(dl, right, start.y, g);
            }
            break;
        case UploadRow::State::None:
            break;
    }
    if (row.received) {
        Galley g = small(*row.received, p::kDim);
        right -= kGap + g.size.x;
        paint_centred(dl, right, start.y, g);
    }

    Galley label = layout_text(row.label, font_for(FontFace::CondensedBold, 14, 2), p::kText);
    paint_centred(dl, start.x, start.y, label);
    // Labels narrower than 64 px share one column, so their titles line up: a 50 px label puts the
    // title at 72, a 90 px one at 98.
    float title_x = start.x + std::max(64.0f, label.size.x) + kGap;
    // The title is fitted between the label and the right-hand pieces. The width is held at 0 when
    // they leave no room, as it would otherwise go negative.
    Galley title = styled_text(row.title, font_for(FontFace::Regular, 13), p::kWeak,
                               std::max(right - kGap - title_x, 0.0f));
    paint_centred(dl, title_x, start.y, title);

    // The link and the bar moved the cursor, so it returns to the start and a single Dummy claims
    // the whole row. The next row therefore begins at the same place whatever the state.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width, kRowHeight});
}

}  // namespace trevalon::ui
