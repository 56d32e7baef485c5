/*
 * Draws the bug report form inside modal_dialog and starts the send. Each frame first expires an
 * unanswered send, then draws the fields, which edit the BugReportForm directly, and collects the
 * clicks in local flags. Those flags are acted on only after the dialog is drawn: closing wins
 * over sending, and a send goes through begin_bug_report_send, which checks the form before the
 * command reaches the cloud port. The form outlives the dialog's visibility, so typed text and a
 * running send remain when it closes.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "panels/panel_parts.h"
#include "trevalon/privacy.h"
#include "trevalon/ui/dialogs/bug_report.h"
#include "trevalon/ui/dialogs/modal_dialog.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/ground/worker_ports.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

namespace p = palette;

namespace {

// The width modal_dialog leaves to its body here: 560 less 24 px on either side is 512. Change it
// together with the 560 below.
constexpr float kContentWidth = 512;

const ButtonStyle kCancelStyle{p::kTransparent, p::kHoverFill, p::kBorder, p::kText, 0, 40};
const ButtonStyle kSendStyle{p::kRed, p::kRedHover, p::kTransparent, p::kInk, 8, 40};

// Passed to the toolkit as user data. It lives on limited_field's stack, which is enough because
// the callback runs only during the input call.
struct FieldLimit {
    std::string* text;
    std::size_t max_chars;
};

// Keeps the std::string in step with the toolkit's buffer and cuts what passes the limit,
// so that a character beyond it never appears.
int field_callback(ImGuiInputTextCallbackData* data) {
    auto* limit = static_cast<FieldLimit*>(data->UserData);
    // The string is resized to the new length first, and Buf is then pointed at its storage,
    // because the resize may have moved it.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        limit->text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = limit->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        std::string_view now(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        // The limit counts characters while the toolkit counts bytes. With a limit of 2, "été" is
        // 5 bytes and clip_chars keeps the 3 bytes of "ét", so DeleteChars(3, 2) removes the last
        // letter whole.
        std::size_t keep = clip_chars(now, limit->max_chars).size();
        if (keep < now.size())
            data->DeleteChars(static_cast<int>(keep), static_cast<int>(now.size() - keep));
    }
    return 0;
}

// Draws one text field bound to a std::string, multi-line when a height is given and single-line
// otherwise. Returns whether the text changed in this frame.
bool limited_field(const char* id, const char* hint, std::string& text, std::size_t max_chars,
                   std::optional<float> height) {
    FieldLimit limit{&text, max_chars};
    // Taken before the input call, so that Escape can put back what was typed up to this frame.
    std::string before = text;
    ImGuiInputTextFlags flags =
        ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
    ImGui::PushFont(font_for(FontFace::Regular, 14).font);
    bool changed;
    if (height) {
        // This toolkit version has no hint on multi-line fields: the hint is drawn under it.
        ImVec2 at = ImGui::GetCursorScreenPos();
        // The size passed is the capacity plus one for the terminating zero, which std::string
        // keeps after its data. When the text needs more, the toolkit calls back to resize.
        changed =
            ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1,
                                      {kContentWidth, *height}, flags, field_callback, &limit);
        state_border();
        // The hint goes away as soon as the field is active, even while still empty, so it does
        // not lie under the text cursor.
        if (text.empty() && !ImGui::IsItemActive()) {
            // Wrapping at the width less 16 leaves 8 px on either side, matching the offset at
            // which it is painted.
            Galley g =
                styled_text(hint, font_for(FontFace::Regular, 14), p::kDim, kContentWidth - 16);
            paint_galley(ImGui::GetWindowDrawList(), {at.x + 8, at.y + 8}, g);
        }
    } else {
        ImGui::SetNextItemWidth(kContentWidth);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, field_padding({10, 9}, 36));
        changed = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, flags,
                                           field_callback, &limit);
        state_border();
        ImGui::PopStyleVar();
    }
    ImGui::PopFont();
    // Escape closes the dialog; the toolkit would also undo this visit's typing.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) text = before;
    return changed;
}

}  // namespace

void show_bug_report_dialog(BugReportForm& form, bool signed_in, CloudPort* cloud,
                            const std::function<TechnicalInfo()>& technical,
                            recorder_support::Instant now) {
    // Runs before the open check, so that a send whose dialog was closed still expires.
    expire_bug_report_send(form, now);
    if (!form.open) return;
    bool cancel = false, send = false;
    bool dismiss =
        modal_dialog("##bug-report", 560, "Morwick Companion", "Signaler un bug", [&](float) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kContentWidth);
            body_paragraph(
                "Expliquez ce qui ne marche pas : nous recevons votre signalement avec les "
                "informations techniques pour le corriger.");
            if (!signed_in)
                small_text("Connectez-vous à Morwick pour envoyer un signalement.", p::kAmber);
            section_heading("En une phrase");
            if (ImGui::IsWindowAppearing()) {
                ImGui::SetKeyboardFocusHere();  // the title takes the typing at once
                request_frame();                // the focus lands on the next frame
            }
            limited_field("##bug-title",
                          "Ex. : l'enregistrement s'arrête tout seul après 10 minutes", form.title,
                          kBugTitleMaxChars, std::nullopt);
            section_heading("Que s'est-il passé ?");
            // Passing a height selects the multi-line field: six lines of text plus 16 px.
            limited_field("##bug-description",
                          "Ce que vous faisiez, ce qui s'est passé, ce que vous attendiez. Si vous "
                          "pouvez le refaire, indiquez les étapes.",
                          form.description, kBugDescriptionMaxChars,
                          ImGui::GetTextLineHeight() * 6 + 16);
            // The form stores the opposite of the tick, so the value is turned round on the way in
            // and again on the way out.
            bool ticked = !form.omit_technical_info;
            if (check_box("Joindre les informations techniques", ticked))
                form.omit_technical_info = !ticked;
            Galley note = styled_text(
                "Version, système, sources choisies, session en cours et dernières lignes du "
                "journal (sans votre dossier personnel). Ni vos vidéos, ni votre e-mail.",
                font_for(FontFace::Regular, 12), p::kWeak, kContentWidth);
            ImVec2 at = ImGui::GetCursorScreenPos();
            // Painting on the draw list does not move the cursor; the Dummy reserves the room so
            // that the next item falls below the note.
            ImGui::Dummy(note.size);
            paint_galley(ImGui::GetWindowDrawList(), at, note);
            if (form.error) {
                Galley e = styled_text(*form.error, font_for(FontFace::Regular, 12), p::kRose,
                                       kContentWidth);
                ImVec2 e_at = ImGui::GetCursorScreenPos();
                ImGui::Dummy(e.size);
                paint_galley(ImGui::GetWindowDrawList(), e_at, e);
            }
            ImGui::Dummy({0, 4});
            float row_x = ImGui::GetCursorPosX();
            cancel = theme_button("Annuler", kCancelStyle).clicked;
            const char* send_text = form.sending ? "Envoi…##send" : "Envoyer##send";
            // Measures the visible label without its ## suffix, to place the button before it is
            // drawn.
            Galley g = layout_text(form.sending ? "Envoi…" : "Envoyer",
                                   font_for(FontFace::SemiBold, 14), kSendStyle.text);
            // A label 60 px wide gives 92, so the minimum of 140 applies: the button starts at 512
            // - 140 = 372 from the row's left edge, and the spinner 26 px before it, at 346.
            float send_w = std::ceil(std::max(g.size.x + 32, 140.0f));
            if (form.sending) {
                parts::same_line_at(row_x + kContentWidth - send_w - 26);
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 12);
                spinner();
            }
            parts::same_line_at(row_x + kContentWidth - send_w);
            // Blocks a second report while one is on its way, as well as sending when signed out.
            ImGui::BeginDisabled(!signed_in || form.sending);
            send = theme_button(send_text, kSendStyle, 140).clicked;
            ImGui::EndDisabled();
            ImGui::PopTextWrapPos();
        });
    // The dialog always closes; an answer that comes later shows as a notice.
    if (dismiss || cancel) {
        // Only visibility changes: the text, the error and a running send are left as they are.
        form.open = false;
        return;
    }
    if (send && !form.sending && signed_in) {
        // The technical details and the log are gathered only on the frame of the click. An empty
        // result means that the check failed and form.error holds the message, so nothing is sent
        // and the dialog stays open.
        auto report =
            begin_bug_report_send(form, os_entry(), technical(), redacted_log_snapshot(), now);
        if (report && cloud)
            cloud->send(recorder_cloud::command::SendBugReport{std::move(*report)});
    }
    // Asks for a frame when the wait runs out, so that the expiry check at the top runs then even
    // if neither input nor an answer wakes the window.
    if (form.sending && form.sent_at)
        request_frame_after(kBugReportAnswerWait - (now - *form.sent_at));
}

}  // namespace trevalon::ui
