// The frame's shortcut capture, bug report answers, quit state and dialogs, run by
// App::update before the panels.
#pragma once

#include <vector>

#include "recorder_cloud/cloud_messages.h"
#include "recorder_support/clock.h"

namespace trevalon::ui {

class App;

void run_dialogs_and_capture(App& app, const std::vector<recorder_cloud::CloudEvent>& events,
                             recorder_support::Instant now);

}  // namespace trevalon::ui
