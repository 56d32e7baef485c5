// The picker label of a monitor: its RandR name, else its output's name, else "Écran {id}",
// with " (principal)" for the primary one.
#pragma once

#include <string>

#include "platform/x11/monitor_info.h"

namespace recorder_capture {

std::string monitor_label(const platform::x11::MonitorInfo& monitor);

}  // namespace recorder_capture
