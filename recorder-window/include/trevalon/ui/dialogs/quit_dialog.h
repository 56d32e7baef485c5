// Closing the window during an upload: the frame's state machine, the dialog and the banner.
#pragma once

#include <cstdint>
#include <vector>

#include "trevalon/session_tracker.h"
#include "trevalon/ui/dialogs/quit_state.h"
#include "trevalon/ui/panels/notices.h"

namespace trevalon::ui {

// What closing reads and writes of the application.
struct QuitFields {
    QuitState& quit;
    std::uint32_t& quit_failures_at_choice;
    const SessionTracker& session;
    std::vector<Notice>& notices;
    WindowClose& window_close;
};

// Once per frame, after the event passes; reads and answers the frame's close request.
void run_quit_state_machine(const QuitFields& closing);
// "Quitter pendant l'envoi ?" while a close waits for an upload.
void show_quit_dialog(const QuitFields& closing);
// The banner panel's content while the window waits for the uploads to end.
void close_after_upload_banner(QuitState& quit, float height);

}  // namespace trevalon::ui
