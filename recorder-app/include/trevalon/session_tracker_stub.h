// STUB of the session tracker: only the latest session snapshot, which the window layout
// reads. The full tracker (its four operations and the window's session fields) replaces
// this file when it lands.
#pragma once

#include <optional>

#include "recorder_cloud/wire_records.h"

namespace trevalon {

struct SessionTracker {
    std::optional<recorder_cloud::CaptureSession> session;
};

}  // namespace trevalon
