/*
 * Decides, one step per frame, whether a close request goes through, is held back or turns into a
 * question while an upload runs. It only changes the QuitMachine and returns actions for the
 * caller to apply.
 */
#include "trevalon/ui/dialogs/quit_state.h"

#include <fmt/format.h>

#include "trevalon/ui/look/formatters.h"

namespace trevalon::ui {

QuitActions run_quit_step(QuitMachine& quit, const QuitFrame& frame) {
    QuitActions out;
    // The close request that raised the question still stands, so the window closes without an
    // answer once no upload is left.
    if (quit.state == QuitState::AskDuringUpload && !frame.uploading) {
        quit.state = QuitState::Closing;
        out.close_window = true;
        return out;
    }
    if (quit.state == QuitState::CloseAfterUpload) {
        // Tested before the end of the upload, because a failed upload may also have stopped, and
        // would then pass for a finished one.
        if (frame.upload_failures != quit.failures_at_choice) {
            quit.state = QuitState::Running;
            out.notice = kUploadFailedStayOpen;
        } else if (!frame.uploading) {
            quit.state = QuitState::Closing;
            out.close_window = true;
            return out;
        }
    }
    // Repeated requests are refused in each state but Closing; only Running moves on to the
    // question, so a choice already made is kept.
    if (frame.close_requested && frame.uploading && quit.state != QuitState::Closing) {
        out.cancel_close = true;
        if (quit.state == QuitState::Running) quit.state = QuitState::AskDuringUpload;
    }
    return out;
}

std::string quit_kicker(std::optional<std::pair<std::uint64_t, std::uint64_t>> sending) {
    // With a total of 0 there is no meaningful percentage, so the plain text is used.
    if (sending && sending->second > 0)
        return fmt::format("Envoi en cours · {} %",
                           upload_percent(sending->first, sending->second));
    return "Envoi en cours";
}

}  // namespace trevalon::ui
