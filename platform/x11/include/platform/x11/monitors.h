// The monitors of the X screen, from RandR: their rectangles, names and the primary flag.
// A monitor's id is the atom of its RandR name, stable while the X server runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/monitor_info.h"
#include "recorder_support/result.h"

namespace platform::x11 {

// Active monitors in RandR's order. Fails (French text) when RandR 1.5 is missing or the
// list cannot be read: an unread list is never taken for an empty one.
recorder_support::Result<std::vector<MonitorInfo>, std::string> list_monitors(::Display* dpy);

// The listed monitor with this id, or none when it is not listed any more; fails when the list
// cannot be read, which says nothing of the monitor.
recorder_support::Result<std::optional<MonitorInfo>, std::string> find_monitor(::Display* dpy,
                                                                               std::uint32_t id);

// The rectangle alone of the listed monitor with this id, in one request and no sync (the
// check made several times a second); the same answers as `find_monitor`.
recorder_support::Result<std::optional<Rect>, std::string> find_monitor_bounds(::Display* dpy,
                                                                               std::uint32_t id);

}  // namespace platform::x11
