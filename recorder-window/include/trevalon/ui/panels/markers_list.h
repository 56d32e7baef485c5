// The right side panel during a session take: who records, and the markers of the take.
#pragma once

#include <chrono>
#include <optional>

#include "trevalon/session_tracker.h"

namespace trevalon::ui {

// `elapsed`: time since this window's recording started, none when it does not record.
void markers_list(const SessionTracker& tracker, std::optional<std::chrono::nanoseconds> elapsed);

}  // namespace trevalon::ui
