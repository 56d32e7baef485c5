// The window's application object: built once when the window opens (theme, both workers,
// settings, marker hotkey, recording choices, logo), updated every frame, and released in a
// fixed order: engine (a running recording is finished), then logo, then cloud, then hotkey.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recorder_capture/source_list.h"
#include "recorder_engine/messages.h"
#include "recorder_support/result.h"
#include "recording_config/recording_config.h"
#include "trevalon/app_error.h"
#include "trevalon/marker_hotkey.h"
#include "trevalon/session_tracker.h"
#include "trevalon/settings.h"
#include "trevalon/ui/app/report_scope.h"
#include "trevalon/ui/dialogs/bug_report.h"
#include "trevalon/ui/dialogs/publish_model.h"
#include "trevalon/ui/dialogs/quit_state.h"
#include "trevalon/ui/ground/texture.h"
#include "trevalon/ui/ground/worker_ports.h"
#include "trevalon/ui/panels/live_preview.h"
#include "trevalon/ui/panels/notices.h"
#include "trevalon/ui/panels/settings_panel.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

inline constexpr const char* kNoGpuError =
    "la fenêtre a besoin du rendu GPU (OpenGL 3.3) pour s'afficher";

struct AppDeps {
    WorkerFactories workers = WorkerFactories::real();
    std::function<MarkerHotkeyStart(const Settings&, recorder_support::WakeFn)> hotkey =
        init_marker_hotkey;
    // The error reports' scope; none while error reporting is off.
    std::shared_ptr<ReportScopePort> reports;
};

class App {
  public:
    // `gpu` null: the window has no GPU renderer; nothing is started. `wake` is the window's
    // repaint request, given to both workers and the hotkey handler.
    static recorder_support::Result<std::unique_ptr<App>, AppError> create(
        TextureApi* gpu, recorder_support::WakeFn wake, AppDeps deps = {});

    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // One frame: drains the workers' events, then lays the panels out.
    void update(recorder_support::Instant now);
    bool take_in_progress() const;
    // Whether a level meter on screen would now look different.
    bool meters_changed() const;

    // Fields, in release order.
    std::unique_ptr<EnginePort> engine;
    TextureApi* gpu = nullptr;
    recorder_capture::SourceList sources;
    recording_config::RecordingConfig choices;
    std::string output_dir_text;
    std::optional<std::string> encoder_line;
    std::optional<recorder_engine::EngineEvent::RecordingFinished> last_recording;
    std::vector<Notice> notices;
    std::unique_ptr<Texture> logo;
    std::unique_ptr<CloudPort> cloud;
    SessionTracker session;
    HotkeyState hotkey;
    std::optional<std::string> shortcut_status;
    std::optional<std::filesystem::path> settings_path;
    Settings settings;
    std::optional<recorder_support::Instant> preview_fetched_at;
    std::uint64_t preview_generation = 0;
    QuitState quit = QuitState::Running;
    std::uint32_t quit_failures_at_choice = 0;
    WindowClose window_close;
    BugReportForm bug_report;
    std::optional<recorder_support::Instant> recording_started_at;
    bool marker_key_locked = false;
    recorder_engine::RecordingState engine_state = recorder_engine::RecordingState::Idle;
    bool choices_pending = false;      // changed while configuring: sent once idle again
    bool window_active = true;         // focused, not minimised nor hidden (set by the runner)
    bool preview_paused_sent = false;  // what the engine was last told (it starts unpaused)
    // The level meters drawn in this frame (by source index), to tell whether the levels
    // written since by the audio thread change what they show.
    std::array<std::optional<MeterLook>, 2> meters_shown;
    QualityProfile quality = QualityProfile::Balanced;
    std::unique_ptr<PreviewTexture> preview;
    PublishDialogState publish_dialog;
    std::shared_ptr<ReportScopePort> reports;

  private:
    App() = default;
};

// What a bug report tells of the application's state.
TechnicalInfo collect_technical_info(const App& app);

// The embedded logo as a texture; none (and a warning) when it cannot be decoded.
std::unique_ptr<Texture> load_logo(TextureApi& gpu);
std::unique_ptr<Texture> load_logo(TextureApi& gpu, const std::uint8_t* png, std::size_t size);

}  // namespace trevalon::ui
