// The host's dialog after a stopped take: name the review, choose its game, publish or
// discard; and the modal shell (backdrop, frame, accent strip, kicker, title) it shares with
// the window's other dialogs.
#pragma once

#include <functional>
#include <string_view>

#include "recorder_support/clock.h"
#include "trevalon/session_tracker.h"
#include "trevalon/ui/publish_model.h"
#include "trevalon/ui/worker_ports.h"

namespace trevalon::ui {

class App;

// A modal over a backdrop, brought to the front in call order (so later dialogs cover earlier
// ones). `body` gets the content width (width − 48). True when Escape or a backdrop click
// asks to close.
bool modal_dialog(const char* id, float width, std::string_view kicker, std::string_view title,
                  const std::function<void(float content_width)>& body);

// Every frame: shows the dialog while the open condition holds and applies the host's actions.
void show_publish_dialog(App& app, recorder_support::Instant now);
void publish_dialog(CloudPort& cloud, SessionTracker& tracker, PublishDialogState& state,
                    recorder_support::Instant now);

}  // namespace trevalon::ui
