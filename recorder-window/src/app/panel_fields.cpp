/*
 * Builds the field structs that panels and dialogs receive, so that each gets a chosen part of App
 * and not the whole object. The builders hold no state: they pick members, turn owning pointers
 * into plain ones with get() and ask take_in_progress() at the moment of the call. The results are
 * meant for use while the App lives, since those pointers leave ownership with it.
 */
#include "trevalon/ui/app/panel_fields.h"

namespace trevalon::ui {

// The only builder that takes a const App, as the top bar reports a click through its result and
// draw_frame acts on it. The designated initialisers here and below must keep the order in which
// the struct declares its members.
TopBarFields top_bar_fields(const App& app) {
    return {.logo = app.logo.get(),
            .session = app.session,
            .cloud = app.cloud.get(),
            .take_in_progress = app.take_in_progress(),
            .engine_state = app.engine_state,
            .recording_started_at = app.recording_started_at,
            .choices = app.choices};
}

// Used in two places: for the audio panel during a take, and nested in settings_fields.
AudioFields audio_fields(App& app) {
    return {.choices = app.choices,
            .sources = app.sources,
            .engine = app.engine.get(),
            .window_active = app.window_active,
            .take_in_progress = app.take_in_progress(),
            .meters_shown = app.meters_shown};
}

// Groups the choices with the engine and its state; settings_fields passes it on as one member.
ChoicesLink choices_link(App& app) {
    return {.engine = app.engine.get(),
            .engine_state = app.engine_state,
            .choices = app.choices,
            .choices_pending = app.choices_pending};
}

MarkerFields marker_fields(App& app) {
    return {.session = app.session, .cloud = app.cloud.get(), .notices = app.notices};
}

// The marker key's label comes from the current hotkey at each call, so the card shows a changed
// key on its next frame.
RecordingCardFields recording_card_fields(App& app) {
    return {.engine = app.engine.get(),
            .cloud = app.cloud.get(),
            .session = app.session,
            .notices = app.notices,
            .engine_state = app.engine_state,
            .take_in_progress = app.take_in_progress(),
            .choices = app.choices,
            .last_recording = app.last_recording,
            .marker_key_label = app.hotkey.current.label};
}

PreviewFields preview_fields(App& app) {
    return {.engine = app.engine.get(),
            .gpu = app.gpu,
            .window_active = app.window_active,
            .preview = app.preview,
            .preview_fetched_at = app.preview_fetched_at,
            .preview_generation = app.preview_generation,
            .preview_paused_sent = app.preview_paused_sent,
            .encoder_line = app.encoder_line};
}

// Built from audio_fields and choices_link as well, so a change to either reaches the settings
// panel too. The capture callback holds App by reference and must not be kept beyond its lifetime.
SettingsFields settings_fields(App& app) {
    return {.choices = app.choices,
            .sources = app.sources,
            .engine = app.engine.get(),
            .engine_state = app.engine_state,
            .quality = app.quality,
            .output_dir_text = app.output_dir_text,
            .session = app.session,
            .hotkey = app.hotkey,
            .shortcut_status = app.shortcut_status,
            .marker_key_locked = app.marker_key_locked,
            .audio = audio_fields(app),
            .choices_link = choices_link(app),
            .begin_shortcut_capture = [&app] { begin_shortcut_capture(app.hotkey); }};
}

// window_close is the member that the window loop fills before app->update and reads afterwards to
// cancel or carry out the close.
QuitFields quit_fields(App& app) {
    return {.quit = app.quit,
            .quit_failures_at_choice = app.quit_failures_at_choice,
            .session = app.session,
            .notices = app.notices,
            .window_close = app.window_close};
}

ShortcutCaptureFields shortcut_capture_fields(App& app) {
    return {.hotkey = app.hotkey,
            .shortcut_status = app.shortcut_status,
            .settings = app.settings,
            .settings_path = app.settings_path,
            .notices = app.notices};
}

}  // namespace trevalon::ui
