// Top-level windows and what the source listing reads of each: minimised state, size,
// title, application name and owning process. A window that has gone reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/monitors.h"
#include "recorder_support/result.h"

namespace platform::x11 {

// The user's top-level windows: the window manager's _NET_CLIENT_LIST when it has one, else
// the root's children. Kept: existing InputOutput windows that are mapped or minimised, not
// override-redirect, not desktop or dock windows, not owned by this process.
// Fails (French text) only when the root cannot be queried.
recorder_support::Result<std::vector<::Window>, std::string> list_top_level_windows(::Display* dpy);

// WM_STATE is IconicState, or _NET_WM_STATE holds _NET_WM_STATE_HIDDEN.
bool is_minimised(::Display* dpy, ::Window window);

// The window's rectangle in root coordinates, without any frame of a window manager.
std::optional<Rect> window_bounds(::Display* dpy, ::Window window);

// _NET_WM_NAME, else WM_NAME.
std::optional<std::string> window_title(::Display* dpy, ::Window window);

// The class part of WM_CLASS ("Firefox"), the application's own name for itself.
std::optional<std::string> window_app_name(::Display* dpy, ::Window window);

// _NET_WM_PID, when the client runs on this machine (WM_CLIENT_MACHINE absent or ours).
std::optional<std::uint32_t> window_pid(::Display* dpy, ::Window window);

}  // namespace platform::x11
