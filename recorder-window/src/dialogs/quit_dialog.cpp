/*
 * Deals with a request to close the window while a video is uploading. run_quit_state_machine
 * feeds the session's upload state to run_quit_step and applies the result to the window;
 * show_quit_dialog asks the user and writes the answer into the same quit fields, which the next
 * step reads. close_after_upload_banner shows the choice to close once the upload ends and lets
 * the user take it back.
 */
#include <imgui.h>

#include <cmath>

#include "panels/panel_parts.h"
#include "trevalon/ui/dialogs/modal_dialog.h"
#include "trevalon/ui/dialogs/quit_dialog.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

namespace p = palette;

namespace {

// Frameless: its text alone.
const ButtonStyle kQuitNowStyle{p::kTransparent, p::kTransparent, p::kTransparent, p::kRose, 0, 40};
const ButtonStyle kStayStyle{p::kText, p::kWhite, p::kTransparent, p::kDeep, 8, 40};
const ButtonStyle kQuitLaterStyle{
    p::kTransparent, p::kHoverFill, p::kNoticeStroke, p::kText, 0, 40};
const ButtonStyle kKeepOpenStyle{
    p::kTransparent, p::kWarningHover, p::kWarningBorder, p::kWarningText, 0, 34};

// Gives the width of a button from its SemiBold 14 label plus 32 px, rounded up, so that a row can
// be right-aligned before its buttons are drawn: a label of 70.2 px gives 103.
float button_width(std::string_view text, float min_width = 0) {
    Galley g = layout_text(text, font_for(FontFace::SemiBold, 14), p::kText);
    return std::ceil(std::max(g.size.x + 32, min_width));
}

}  // namespace

void run_quit_state_machine(const QuitFields& closing) {
    // The step works on a copy, so the state and the failure count must both be written back below
    // or the change is lost.
    QuitMachine m{closing.quit, closing.quit_failures_at_choice};
    QuitFrame frame{upload_indicator(closing.session).has_value(), closing.session.upload_failures,
                    closing.window_close.requested};
    QuitActions a = run_quit_step(m, frame);
    closing.quit = m.state;
    closing.quit_failures_at_choice = m.failures_at_choice;
    if (a.notice) push_notice(closing.notices, *a.notice);
    if (a.cancel_close) closing.window_close.cancel = true;
    // Clearing cancel keeps a refusal set earlier from standing beside the decision to close.
    if (a.close_window) {
        closing.window_close.close = true;
        closing.window_close.cancel = false;
    }
}

void show_quit_dialog(const QuitFields& closing) {
    std::optional<UploadIndicator> upload = upload_indicator(closing.session);
    // Both conditions are needed: once the upload is over there is nothing left to ask, and
    // run_quit_step closes the window from this state.
    bool open = closing.quit == QuitState::AskDuringUpload && upload.has_value();
    std::optional<std::pair<std::uint64_t, std::uint64_t>> bytes;
    // Only an upload in the Sending state has byte counts; for the others the kicker shows no
    // percentage.
    if (upload)
        if (auto* s = std::get_if<UploadIndicator::Sending>(&upload->kind))
            bytes = std::pair{s->done, s->total};
    if (!open) return;
    enum class Choice { None, Stay, Later, Now } choice = Choice::None;
    bool dismiss = modal_dialog(
        "##quit", 520, quit_kicker(bytes), "Quitter pendant l'envoi ?", [&](float content) {
            body_paragraph(
                "Votre vidéo est en train de partir vers Morwick. Si vous quittez maintenant, "
                "l'envoi échouera et la vidéo manquera dans la review (le fichier local reste dans "
                "votre dossier).");
            ImGui::Dummy({0, 4});
            float row_x = ImGui::GetCursorPosX();
            if (theme_button("Quitter quand même", kQuitNowStyle).clicked) choice = Choice::Now;
            float stay_w = button_width("Rester");
            float later_w = button_width("Quitter à la fin");
            // Right-aligns the last two buttons. With a content width of 480, stay_w 90 and
            // later_w 150, the first starts at 230 and ends at 380, then after the gap of 10 the
            // second runs from 390 to 480.
            parts::same_line_at(row_x + content - stay_w - 10 - later_w);
            if (theme_button("Quitter à la fin", kQuitLaterStyle).clicked) choice = Choice::Later;
            ImGui::SameLine(0, 10);
            if (theme_button("Rester", kStayStyle).clicked) choice = Choice::Stay;
        });
    // Keeps frames coming while the dialog is up, so the percentage advances without any input.
    request_frame_after(std::chrono::milliseconds(250));
    // Dismissing the dialog counts as staying, the choice that interrupts nothing. A button
    // clicked in the same frame takes precedence.
    if (choice == Choice::None && dismiss) choice = Choice::Stay;
    switch (choice) {
        case Choice::Stay:
            closing.quit = QuitState::Running;
            break;
        case Choice::Later:
            closing.quit = QuitState::CloseAfterUpload;
            // Remembers the count at this moment so that only later failures matter: chosen at 2,
            // a count of 3 sends run_quit_step back to Running.
            closing.quit_failures_at_choice = closing.session.upload_failures;
            break;
        case Choice::Now:
            // In the Closing state run_quit_step no longer cancels a close request, even though
            // the upload is still running.
            closing.quit = QuitState::Closing;
            closing.window_close.close = true;
            closing.window_close.cancel = false;
            break;
        case Choice::None:
            break;
    }
}

void close_after_upload_banner(QuitState& quit, float height) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {14, 0});
    float top = ImGui::GetCursorPosY();
    float width = ImGui::GetContentRegionAvail().x;
    ImVec2 d = ImGui::GetCursorScreenPos();
    ImGui::SetCursorPosY(top + std::floor((height - 10) / 2));
    // The draw list works in screen coordinates, so the position is read again after the cursor
    // has moved down to centre the 10 px diamond.
    d = ImGui::GetCursorScreenPos();
    ImGui::Dummy({10, 10});
    const ImVec2 pts[4] = {
        {d.x + 5, d.y}, {d.x + 10, d.y + 5}, {d.x + 5, d.y + 10}, {d.x, d.y + 5}};
    ImGui::GetWindowDrawList()->AddConvexPolyFilled(pts, 4, p::kAmber.packed());
    ImGui::SameLine();
    float text_x = ImGui::GetCursorPosX();
    // Centres the text as a block of 40 px; in a lower banner the clamp starts it at the top
    // instead of above it.
    ImGui::SetCursorPosY(top + std::max(0.0f, std::floor((height - 40) / 2)));
    ImGui::BeginGroup();
    Galley head = layout_text("Fermeture à la fin de l'envoi",
                              font_for(FontFace::CondensedBold, 14, 2), p::kAmber);
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(head.size);
    paint_galley(ImGui::GetWindowDrawList(), at, head);
    Galley body = layout_text(
        "L'application se fermera toute seule dès que la vidéo sera arrivée sur Morwick. Si un "
        "envoi échoue, elle reste ouverte.",
        font_for(FontFace::Regular, 13), {232, 220, 196});
    at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(body.size);
    paint_galley(ImGui::GetWindowDrawList(), at, body);
    ImGui::EndGroup();
    float w = button_width("Ne pas fermer");
    // Right-aligns the button but never starts it left of the text column when the window is
    // narrow.
    ImGui::SameLine(std::max(text_x, width - w));
    ImGui::SetCursorPosY(top + std::floor((height - 34) / 2));
    if (theme_button("Ne pas fermer", kKeepOpenStyle).clicked) quit = QuitState::Running;
    ImGui::PopStyleVar();
}

}  // namespace trevalon::ui
