// The fields of the application each panel and dialog is handed.
#pragma once

#include "trevalon/ui/app/app.h"
#include "trevalon/ui/dialogs/quit_dialog.h"
#include "trevalon/ui/dialogs/shortcut_capture.h"
#include "trevalon/ui/panels/audio_panel.h"
#include "trevalon/ui/panels/live_preview.h"
#include "trevalon/ui/panels/recording_card.h"
#include "trevalon/ui/panels/settings_panel.h"
#include "trevalon/ui/panels/top_bar.h"

namespace trevalon::ui {

// Takes the application as const, so building these fields cannot reassign its members.
TopBarFields top_bar_fields(const App& app);
AudioFields audio_fields(App& app);
ChoicesLink choices_link(App& app);
MarkerFields marker_fields(App& app);
RecordingCardFields recording_card_fields(App& app);
PreviewFields preview_fields(App& app);
SettingsFields settings_fields(App& app);
// The result holds references into `app` and must not outlive it; the session is const there, the
// quit state and notices writable.
QuitFields quit_fields(App& app);
// Also references into `app`: writes reach its own settings and hotkey state, while the settings
// path is read-only.
ShortcutCaptureFields shortcut_capture_fields(App& app);

}  // namespace trevalon::ui
