// What the source listing reads of the X server, as plain values: the monitors and the
// user's top-level windows with what is known of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/monitor_info.h"
#include "recorder_support/result.h"

namespace platform::x11 {

struct TopLevelWindow {
    std::uint32_t id = 0;  // the window's XID
    bool minimised = false;
    std::optional<Rect> bounds;           // absent once the window has gone
    std::optional<std::string> title;     // _NET_WM_NAME, else WM_NAME
    std::optional<std::string> app_name;  // the class part of WM_CLASS
    std::optional<std::uint32_t> pid;     // _NET_WM_PID of a client on this machine
};

struct ScreenSources {
    std::vector<MonitorInfo> monitors;         // RandR's order
    std::vector<TopLevelWindow> windows;       // list_top_level_windows' order
    std::optional<std::string> windows_error;  // the windows could not be listed
};

struct ScreenSourcesError {
    bool no_display = false;  // DISPLAY is unset: this machine shows no screen
    std::string text;         // French
};

// Reads both lists on the process's kept connection. Fails when $DISPLAY cannot be opened or the
// monitors cannot be read; a failed window listing only fills `windows_error`.
recorder_support::Result<ScreenSources, ScreenSourcesError> list_screen_sources();

}  // namespace platform::x11
