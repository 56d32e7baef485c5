// Closing the window during an upload: the frame's state machine, the dialog and the banner.
#pragma once

#include "trevalon/ui/dialogs/quit_state.h"

namespace trevalon::ui {

class App;

// Once per frame, after the event passes; reads and answers the frame's close request.
void run_quit_state_machine(App& app);
// "Quitter pendant l'envoi ?" while a close waits for an upload.
void show_quit_dialog(App& app);
// The banner panel's content while the window waits for the uploads to end.
void close_after_upload_banner(QuitState& quit, float height);

}  // namespace trevalon::ui
