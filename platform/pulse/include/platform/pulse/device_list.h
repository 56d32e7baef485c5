// What the source listing reads of the PulseAudio server: its sources and sinks by name with
// their descriptions, and the names of the default source and sink.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/context.h"
#include "recorder_support/result.h"

namespace platform::pulse {

struct DeviceEntry {
    std::string name;         // the device's own identifier ("game", "game.monitor")
    std::string description;  // its friendly name; the name when the server gives none
};

struct ServerDefaults {
    std::optional<std::string> source;
    std::optional<std::string> sink;
};

// Errors are French texts.
recorder_support::Result<ServerDefaults, std::string> read_server_defaults(const Context& context);
// Every source, monitors of sinks included, in the server's order.
recorder_support::Result<std::vector<DeviceEntry>, std::string> list_source_devices(
    const Context& context);
recorder_support::Result<std::vector<DeviceEntry>, std::string> list_sink_devices(
    const Context& context);

}  // namespace platform::pulse
