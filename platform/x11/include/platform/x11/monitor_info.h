// A monitor of the X screen as plain values, and the choice of a window's nearest monitor:
// what callers outside the platform read without any X11 type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

struct MonitorInfo {
    std::uint32_t id = 0;                    // the RandR monitor name's atom
    std::optional<std::string> name;         // the RandR monitor name ("screen", "DP-1")
    std::optional<std::string> output_name;  // the name of its first output
    Rect bounds;                             // in root window coordinates
    bool primary = false;
};

// The monitor that overlaps `area` most, else the one nearest to it; null when none.
const MonitorInfo* nearest_monitor(const std::vector<MonitorInfo>& monitors, const Rect& area);

}  // namespace platform::x11
