// The worker's side of a bug report: refused at once when signed out, else its own thread.
#include "recorder_cloud/bug_report_job.h"
#include "recorder_cloud/cloud_worker.h"
#include "worker/steps.h"

namespace recorder_cloud {

void send_bug_report_command(CloudWorker& worker, BugReport report) {
    if (!worker.api.token()) {
        worker.emit(event::BugReportFailed{std::string(kBugReportSignInText)});
        return;
    }
    auto api = std::make_shared<ApiClient>(worker.endpoints.api_base, worker.api.token());
    auto moved = std::make_shared<BugReport>(std::move(report));
    auto started = worker.start_thread(
        "cloud-bug-report", [api, moved, tx = worker.event_tx, wake = worker.wake] {
            run_bug_report_job(std::move(*api), std::move(*moved), tx, wake);
        });
    if (!started) {
        report_cloud_error(worker, thread_start_error(started.error()));
        return;
    }
    started->detach();
}

}  // namespace recorder_cloud
