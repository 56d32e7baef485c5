// What the source listing reads of the PulseAudio server: its sources and sinks by name with
// their descriptions, and the names of the default source and sink.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recorder_support/result.h"

namespace platform::pulse {

struct DeviceEntry {
    std::string name;         // the device's own identifier ("game", "mic")
    std::string description;  // its friendly name; the name when the server gives none
};

struct ServerDefaults {
    std::optional<std::string> source;
    std::optional<std::string> sink;
};

using DeviceEntries = recorder_support::Result<std::vector<DeviceEntry>, std::string>;

// One reading of the server; each list fails on its own, with a French text.
struct DeviceListing {
    ServerDefaults defaults;  // empty when they could not be read
    // Every source but the sinks' monitors, in the server's order: a sink is listed once, among
    // the sinks, and read through its monitor.
    DeviceEntries sources;
    DeviceEntries sinks;
};

// Connects to the default server for this one reading. The error (a French text) says that the
// server could not be reached.
recorder_support::Result<DeviceListing, std::string> list_devices();

// Whether the default server answers; its French error text when not.
recorder_support::Status<std::string> check_server();

}  // namespace platform::pulse
