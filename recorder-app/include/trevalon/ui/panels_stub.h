// STUB panels: placeholders with the panels' names until their own issues fill them. Each
// logs once that it is a stub.
#pragma once

namespace trevalon::ui {

class App;

void stub_top_bar(App& app);
void stub_recording_card(App& app);
void stub_close_after_upload_banner(App& app);
void stub_settings_panel(App& app);
void stub_audio_panel(App& app);
void stub_show_preview(App& app, bool take_in_progress);

}  // namespace trevalon::ui
