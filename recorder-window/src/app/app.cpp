/*
 * Starts the application's workers, then advances it frame by frame. Start-up gives the engine,
 * the cloud worker and the hotkey one wake function; what they report waits in queues until a
 * frame drains them. A frame applies cloud events, then marker presses, then engine events, sends
 * the commands that follow, and draws last, so the picture shows the state after everything
 * received.
 */
#include "trevalon/ui/app/app.h"

#include "recorder_support/log.h"
#include "recorder_support/text.h"
#include "trevalon/sources.h"
#include "trevalon/ui/app/frame_events.h"
#include "trevalon/ui/app/frame_layout.h"
#include "trevalon/ui/app/panel_fields.h"
#include "trevalon/ui/dialogs/bug_report.h"
#include "trevalon/ui/dialogs/publish_dialog.h"
#include "trevalon/ui/dialogs/quit_dialog.h"
#include "trevalon/ui/dialogs/shortcut_capture.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/embedded_assets.h"
#include "trevalon/ui/panels/live_preview.h"
#include "trevalon/ui/panels/recording_card.h"

namespace trevalon::ui {

namespace log = recorder_support::log;
using recorder_engine::EngineCommand;
using recorder_engine::EngineEvent;

namespace {

const char* quality_profile_name(QualityProfile profile) {
    switch (profile) {
        case QualityProfile::Performance:
            return "Performance";
        case QualityProfile::Balanced:
            return "Balanced";
        case QualityProfile::Quality:
            return "Quality";
    }
    // Only a value outside the three enumerators, such as a cast integer, gets here.
    return "Balanced";
}

}  // namespace

TechnicalInfo collect_technical_info(const App& app) {
    TechnicalInputs in;
    in.engine = app.engine_state;
    in.profile = quality_profile_name(app.quality);
    in.sources = &app.sources;
    in.choices = &app.choices;
    in.encoder_line = &app.encoder_line;
    in.session = &app.session.session;
    return technical_info(in);
}

// Null in two cases: a PNG that does not decode, which is logged, and a GPU that returns no
// texture, which is not.
std::unique_ptr<Texture> load_logo(TextureApi& gpu, const std::uint8_t* png, std::size_t size) {
    auto image = decode_png_rgba(png, size);
    if (!image.ok()) {
        log::warn("trevalon::theme", "logo illisible : " + image.error());
        return nullptr;
    }
    ImTextureID id = gpu.create(image.value());
    if (!id) return nullptr;
    return std::make_unique<Texture>(&gpu, id, image.value().width, image.value().height);
}

std::unique_ptr<Texture> load_logo(TextureApi& gpu) {
    auto bytes = assets::logo_png();
    return load_logo(gpu, bytes.data(), bytes.size());
}

// A null `gpu` is the only error, returned before any worker is spawned, so nothing has to be
// stopped.
recorder_support::Result<std::unique_ptr<App>, AppError> App::create(TextureApi* gpu,
                                                                     recorder_support::WakeFn wake,
                                                                     AppDeps deps) {
    // The theme is installed by the window before this (its fonts must exist before the
    // renderer builds the font texture).
    if (gpu == nullptr) return recorder_support::err(AppError{kNoGpuError, std::nullopt});
    std::unique_ptr<App> app(new App());
    app->gpu = gpu;
    app->reports = std::move(deps.reports);

    app->engine = deps.workers.spawn_engine(wake);
    // Sources are listed while the rest of the start-up goes on.
    app->engine->send({EngineCommand::ListSources{}});

    app->cloud = deps.workers.spawn_cloud(deps.workers.endpoints(), wake);

    app->settings_path = find_settings_path();
    app->settings = load_settings(app->settings_path);

    MarkerHotkeyStart hotkey = deps.hotkey(app->settings, wake);
    app->hotkey = std::move(hotkey.state);
    app->marker_key_locked = hotkey.marker_key_locked;

    // Must be set before the first update: the arrival of the first source list sends the choices,
    // this folder included.
    app->choices.output_dir = default_output_dir();
    app->output_dir_text = recorder_support::utf8_lossy(app->choices.output_dir.string());

    app->logo = load_logo(*gpu);
    return app;
}

// The explicit order replaces reverse member order: the engine ends its recording while the rest
// of the application still exists.
App::~App() {
    engine.reset();  // finishes a running recording before it returns
    preview.reset();
    logo.reset();
    cloud.reset();  // its sign-in, upload and bug-report threads are not waited for
    hotkey = HotkeyState{};
}

// Also true while this player's engine is idle, if the session itself is recording. An engine
// state other than Recording does not count alone.
bool App::take_in_progress() const {
    return engine_state == recorder_engine::RecordingState::Recording ||
           (session.session &&
            session.session->status == recorder_cloud::CaptureSessionState::Recording);
}

// Without `ui::` the name would find this member, not the free function.
bool App::meters_changed() const {
    return ui::meters_changed(meters_shown, *engine, choices);
}

void App::update(recorder_support::Instant now) {
    TrackerOutputs out{[this](EngineCommand c) { engine->send(std::move(c)); },
                       [this](recorder_cloud::CloudCommand c) { cloud->send(std::move(c)); }};

    run_shortcut_capture(shortcut_capture_fields(*this), now);

    // Cloud events come before the key presses, so a marker is judged against the session as last
    // reported.
    std::vector<recorder_cloud::CloudEvent> cloud_events;
    while (auto e = cloud->try_recv()) cloud_events.push_back(std::move(*e));
    for (auto& text : handle_cloud_events(*this, cloud_events))
        push_notice(notices, std::move(text), now);

    std::vector<HotkeyEvent> presses;
    while (auto e = hotkey.events.try_recv()) presses.push_back(*e);
    // Each marker takes the time its event carries, not `now`, so a late frame does not shift it.
    for (std::uint64_t t : marker_presses(hotkey, presses)) place_marker(marker_fields(*this), t);

    std::vector<EngineEvent> engine_events;
    while (auto e = engine->try_recv()) engine_events.push_back(std::move(*e));
    // For each event, the tracker's commands go out before any choices that handle_engine_event
    // sends.
    for (auto& e : engine_events) {
        on_engine_event(session, e, out);
        handle_engine_event(*this, e, now);
    }

    send_game_hint(*this);
    run_quit_state_machine(quit_fields(*this));
    // Without the requested frame, the loop could sleep past the start it is waiting for.
    if (auto delay = schedule_synced_start(session, engine_state, out)) request_frame_after(*delay);

    meters_shown = {};
    FrameLayout layout = draw_frame(*this, now);
    // Dialogs, each above the one before, then the notices above them all.
    ui::publish_dialog(*cloud, session, publish_dialog, now);
    // Passed as a function, so the details are collected only when the dialog calls it.
    show_bug_report_dialog(
        bug_report, session.account.has_value(), cloud.get(),
        [this] { return collect_technical_info(*this); }, now);
    show_quit_dialog(quit_fields(*this));
    // Same `now` as the pushes above: a text pushed this frame has age 0 and is drawn at least
    // once, then goes in the first frame 6 s or more later.
    draw_notices(notices, layout.notice_right, layout.notice_bottom, now);
}

}  // namespace trevalon::ui
