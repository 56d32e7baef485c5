// The session panel under the live preview: sign-in, create or join, the players and their
// readiness, and the session's takes with their uploads.
#pragma once

#include "trevalon/session_tracker.h"
#include "trevalon/ui/ground/worker_ports.h"

namespace trevalon::ui {

// Draws at the cursor over the available width; edits only the tracker's invite code.
void session_panel(CloudPort& cloud, SessionTracker& tracker);

}  // namespace trevalon::ui
