// The frame's shortcut capture, bug report answers and quit state, run by App::update before
// the panels; and the bug report and quit dialogs, drawn after them.
#pragma once

#include <vector>

#include "recorder_cloud/cloud_messages.h"
#include "recorder_support/clock.h"

namespace trevalon::ui {

class App;

void run_capture_and_dialog_states(App& app, const std::vector<recorder_cloud::CloudEvent>& events,
                                   recorder_support::Instant now);
void show_bug_and_quit_dialogs(App& app, recorder_support::Instant now);

}  // namespace trevalon::ui
