/*
 * Runs one frame's share of the shortcut capture, the bug report and the quit dialog: first their
 * state, fed by the cloud events, then the drawing of the two dialogs.
 */
#include "trevalon/ui/dialogs_and_capture.h"

#include "trevalon/ui/app.h"
#include "trevalon/ui/bug_report.h"
#include "trevalon/ui/quit_dialog.h"
#include "trevalon/ui/shortcut_capture.h"

namespace trevalon::ui {

namespace event = recorder_cloud::event;

void run_capture_and_dialog_states(App& app, const std::vector<recorder_cloud::CloudEvent>& events,
                                   recorder_support::Instant now) {
    run_shortcut_capture(app, now);
    // Events of other kinds are passed over here.
    for (const auto& e : events) {
        if (auto* sent = std::get_if<event::BugReportSent>(&e))
            on_bug_report_sent(app.bug_report, app.notices, sent->issue_number, now);
        else if (auto* failed = std::get_if<event::BugReportFailed>(&e))
            on_bug_report_failed(app.bug_report, app.notices, failed->text, now);
    }
    // Comes last, so it works on the app as the capture and this frame's events have left it.
    run_quit_state_machine(app);
}

void show_bug_and_quit_dialogs(App& app, recorder_support::Instant now) {
    show_bug_report_dialog(app, now);
    show_quit_dialog(app);
}

}  // namespace trevalon::ui
