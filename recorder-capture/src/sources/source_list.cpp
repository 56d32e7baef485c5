// list_sources: monitors and windows from the X server, then the audio devices.
#include "recorder_capture/source_list.h"

#include <fmt/format.h>

#include "platform/x11/screen_sources.h"
#include "recorder_support/log.h"
#include "recorder_support/text.h"
#include "sources/monitor_label.h"

namespace recorder_capture {

namespace x11 = platform::x11;

namespace {

// Compared after a minimised window has been given its monitor's size, so its own small bounds do
// not exclude it.
constexpr std::uint32_t kMinWindowSide = 64;

// Works only from the values already collected in the window record and takes no display
// connection. An empty result means the window is left out of the list.
std::optional<VideoSourceInfo> describe_window(const x11::TopLevelWindow& window,
                                               const std::vector<x11::MonitorInfo>& monitors) {
    const bool minimised = window.minimised;
    const auto& bounds = window.bounds;
    // Bounds are required even for a minimised window, because they are what selects its nearest
    // monitor.
    if (!bounds) return std::nullopt;
    std::uint32_t width = bounds->width;
    std::uint32_t height = bounds->height;
    if (minimised) {
        const x11::MonitorInfo* monitor = x11::nearest_monitor(monitors, *bounds);
        if (monitor == nullptr) return std::nullopt;
        width = monitor->bounds.width;
        height = monitor->bounds.height;
    }
    const std::string title = window.title.value_or("");
    // A title made only of blanks is refused like a missing one, since value_or has already turned
    // missing into empty.
    if (recorder_support::trim(title).empty() || width < kMinWindowSide || height < kMinWindowSide)
        return std::nullopt;
    const std::string app = window.app_name.value_or("");
    // The title and app go in uncut, as detect_game_hint does its own trimming and shortening.
    // Without a pid the hint holds those two texts at most.
    GameHint hint = detect_game_hint(title, app, window.pid);

    std::string label = app.empty() ? title : fmt::format("{} — {}", app, title);
    if (minimised) label = fmt::format("{} (réduite)", label);
    VideoSourceInfo info;
    info.label = std::move(label);
    // Callers can read an unset game_hint as "nothing known", because an empty hint is not stored.
    if (!hint.is_empty()) info.game_hint = std::move(hint);
    info.source = CaptureSource::window(window.id);
    info.width = width;
    info.height = height;
    return info;
}

}  // namespace

// Tries the monitor's name, then its output's, then builds one from the id: id 3 with neither
// gives "Écran 3". Either X name may hold invalid UTF-8, hence the repair before the primary
// suffix is added.
std::string monitor_label(const x11::MonitorInfo& m) {
    std::string name;
    if (m.name && !m.name->empty()) {
        name = *m.name;
    } else if (m.output_name && !m.output_name->empty()) {
        name = *m.output_name;
    } else {
        name = fmt::format("Écran {}", m.id);
    }
    name = recorder_support::utf8_lossy(name);
    return m.primary ? fmt::format("{} (principal)", name) : name;
}

// Three outcomes: no display gives a list with audio only, another screen failure gives an error
// without audio, and success gives monitors, then windows, then audio.
recorder_support::Result<SourceList, CaptureError> list_sources() {
    auto screen = x11::list_screen_sources();
    // This case has to come first, since the check after it treats a failed screen listing as an
    // error.
    if (!screen && screen.error().no_display) {
        // No display at all on this machine: nothing to capture on screen, sound still listed.
        recorder_support::log::warn("recorder_capture", screen.error().text);
        auto audio = list_audio_devices();
        return SourceList{{}, std::move(audio.microphones), std::move(audio.system_outputs)};
    }
    if (!screen)
        return recorder_support::err(CaptureError{CaptureError::Screen{screen.error().text}});

    SourceList list;
    // A second copy of the usable monitors for the minimised windows below. Those with a zero side
    // are in neither this vector nor the result.
    std::vector<x11::MonitorInfo> sized;
    for (const auto& m : screen->monitors) {
        if (m.bounds.width == 0 || m.bounds.height == 0) continue;
        sized.push_back(m);
        list.video_sources.push_back({monitor_label(m), std::nullopt, CaptureSource::monitor(m.id),
                                      m.bounds.width, m.bounds.height});
    }

    // A window failure arrives beside valid monitors rather than as a failed result, so it is
    // logged and the listing goes on with what it has.
    if (screen->windows_error) {
        recorder_support::log::warn(
            "recorder_capture",
            fmt::format("énumération des fenêtres impossible : {}", *screen->windows_error));
    } else {
        for (const auto& w : screen->windows)
            if (auto info = describe_window(w, sized))
                list.video_sources.push_back(std::move(*info));
    }

    auto audio = list_audio_devices();
    list.microphones = std::move(audio.microphones);
    list.system_outputs = std::move(audio.system_outputs);
    return list;
}

}  // namespace recorder_capture
