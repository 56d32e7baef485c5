// The monitors and top-level windows read in one go, for callers that hold no X11 types.
#include "platform/x11/screen_sources.h"

#include "platform/x11/kept_display.h"
#include "platform/x11/monitors.h"
#include "platform/x11/windows.h"

namespace platform::x11 {

recorder_support::Result<ScreenSources, ScreenSourcesError> list_screen_sources() {
    auto display = use_kept_display();
    if (!display) {
        return recorder_support::err(
            ScreenSourcesError{display.error().display_name.empty(), display.error().message()});
    }
    auto monitors = list_monitors(*display);
    if (!monitors) return recorder_support::err(ScreenSourcesError{false, monitors.error()});

    ScreenSources sources;
    sources.monitors = std::move(monitors).value();
    auto windows = list_top_level_windows(*display);
    if (!windows) {
        sources.windows_error = windows.error();
        return sources;
    }
    for (::Window w : *windows) {
        TopLevelWindow info;
        info.id = static_cast<std::uint32_t>(w);
        info.minimised = is_minimised(*display, w);
        info.bounds = window_bounds(*display, w);
        if (info.bounds) {  // a window gone meanwhile has nothing more to read
            info.title = window_title(*display, w);
            info.app_name = window_app_name(*display, w);
            info.pid = window_pid(*display, w);
        }
        sources.windows.push_back(std::move(info));
    }
    return sources;
}

}  // namespace platform::x11
