// list_sources: monitors and windows from the X server, then the audio devices.
#include "recorder_capture/source_list.h"

#include <fmt/format.h>

#include "monitor_label.h"
#include "platform/x11/display.h"
#include "platform/x11/monitors.h"
#include "platform/x11/windows.h"
#include "recorder_support/log.h"
#include "recorder_support/text.h"

namespace recorder_capture {

namespace x11 = platform::x11;

namespace {

// Applied to each side on its own: a 500x40 window is left out, a 64x64 one is kept.
constexpr std::uint32_t kMinWindowSide = 64;

// Builds the list entry of one window, or nothing when it should not be listed: no bounds, no
// monitor for a minimised window, a blank title, or a side that is too short.
std::optional<VideoSourceInfo> describe_window(::Display* dpy, ::Window window,
                                               const std::vector<x11::MonitorInfo>& monitors) {
    const bool minimised = x11::is_minimised(dpy, window);
    const auto bounds = x11::window_bounds(dpy, window);
    if (!bounds) return std::nullopt;
    std::uint32_t width = bounds->width;
    std::uint32_t height = bounds->height;
    // A minimised window takes the size of its nearest monitor, and the minimum-side test below
    // then sees that size. With bounds of 160x28 near a 1920x1080 monitor, it is listed as
    // 1920x1080 instead of being dropped.
    if (minimised) {
        const x11::MonitorInfo* monitor = x11::nearest_monitor(monitors, *bounds);
        if (monitor == nullptr) return std::nullopt;
        width = monitor->bounds.width;
        height = monitor->bounds.height;
    }
    const std::string title = x11::window_title(dpy, window).value_or("");
    // Trimming serves only this test; the label keeps the title as the window gave it.
    if (recorder_support::trim(title).empty() || width < kMinWindowSide || height < kMinWindowSide)
        return std::nullopt;
    const std::string app = x11::window_app_name(dpy, window).value_or("");
    GameHint hint = detect_game_hint(title, app, x11::window_pid(dpy, window));

    // App "editor" and title "notes" give "editor — notes", followed by " (réduite)" when
    // minimised. Without an app name the title stands alone.
    std::string label = app.empty() ? title : fmt::format("{} — {}", app, title);
    if (minimised) label = fmt::format("{} (réduite)", label);
    VideoSourceInfo info;
    info.label = std::move(label);
    // An empty hint is left unset, so a present game_hint holds at least something.
    if (!hint.is_empty()) info.game_hint = std::move(hint);
    info.source = CaptureSource::window(static_cast<std::uint32_t>(window));
    info.width = width;
    info.height = height;
    return info;
}

}  // namespace

// An empty name counts as missing and falls through to the next choice. The UTF-8 repair comes
// after the choice so that it covers whichever name won: a primary monitor known only by its
// output "DP-1" gives "DP-1 (principal)".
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

recorder_support::Result<SourceList, CaptureError> list_sources() {
    auto display = x11::DisplayConnection::open();
    // An empty display name in the error marks the case where there is no display to connect to.
    // It must be tested before the general check below, which would turn it into a failure of the
    // whole listing.
    if (!display && display.error().display_name.empty()) {
        // No display at all on this machine: nothing to capture on screen, sound still listed.
        recorder_support::log::warn("recorder_capture", display.error().message());
        auto audio = list_audio_devices();
        return SourceList{{}, std::move(audio.microphones), std::move(audio.system_outputs)};
    }
    if (!display)
        return recorder_support::err(CaptureError{CaptureError::Screen{display.error().message()}});
    auto monitors = x11::list_monitors(*display);
    // Unlike a failed window listing further down, this ends the call with an error, and no audio
    // devices are returned.
    if (!monitors)
        return recorder_support::err(CaptureError{CaptureError::Screen{monitors.error()}});

    SourceList list;
    // Only monitors with a real area are kept for describe_window, so a minimised window cannot
    // take its size from one that is 0 wide or high.
    std::vector<x11::MonitorInfo> sized;
    for (const auto& m : *monitors) {
        if (m.bounds.width == 0 || m.bounds.height == 0) continue;
        sized.push_back(m);
        list.video_sources.push_back({monitor_label(m), std::nullopt, CaptureSource::monitor(m.id),
                                      m.bounds.width, m.bounds.height});
    }

    auto windows = x11::list_top_level_windows(*display);
    // Losing the windows costs only a warning: the monitors already in the list stay, and audio is
    // still added.
    if (!windows) {
        recorder_support::log::warn(
            "recorder_capture",
            fmt::format("énumération des fenêtres impossible : {}", windows.error()));
    } else {
        // Windows follow the monitors, in the order the X listing gave them; those that
        // describe_window refuses are skipped silently.
        for (::Window w : *windows)
            if (auto info = describe_window(*display, w, sized))
                list.video_sources.push_back(std::move(*info));
    }

    auto audio = list_audio_devices();
    list.microphones = std::move(audio.microphones);
    list.system_outputs = std::move(audio.system_outputs);
    return list;
}

}  // namespace recorder_capture
