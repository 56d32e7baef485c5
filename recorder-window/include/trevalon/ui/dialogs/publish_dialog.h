// The host's dialog after a stopped take: name the review, choose its game, publish or
// discard.
#pragma once

#include "recorder_support/clock.h"
#include "trevalon/session_tracker.h"
#include "trevalon/ui/dialogs/publish_model.h"
#include "trevalon/ui/ground/worker_ports.h"

namespace trevalon::ui {

// Every frame: shows the dialog while the open condition holds and applies the host's actions.
void publish_dialog(CloudPort& cloud, SessionTracker& tracker, PublishDialogState& state,
                    recorder_support::Instant now);

}  // namespace trevalon::ui
