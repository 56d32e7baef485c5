// The monitors of the X screen, from RandR: their rectangles, names and the primary flag.
// A monitor's id is the atom of its RandR name, stable while the X server runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "recorder_support/result.h"

namespace platform::x11 {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct MonitorInfo {
    std::uint32_t id = 0;                    // the RandR monitor name's atom
    std::optional<std::string> name;         // the RandR monitor name ("screen", "DP-1")
    std::optional<std::string> output_name;  // the name of its first output
    Rect bounds;                             // in root window coordinates
    bool primary = false;
};

// Active monitors in RandR's order. Fails (French text) when RandR 1.5 is missing or the
// server refuses the request.
recorder_support::Result<std::vector<MonitorInfo>, std::string> list_monitors(::Display* dpy);

// The listed monitor with this id, if it is still there.
std::optional<MonitorInfo> find_monitor(::Display* dpy, std::uint32_t id);

// The monitor that overlaps `area` most, else the one nearest to it; null when none.
const MonitorInfo* nearest_monitor(const std::vector<MonitorInfo>& monitors, const Rect& area);

}  // namespace platform::x11
