// The worker's upload queue: one "cloud-upload" thread at a time, statuses on the session.
#include <algorithm>

#include <fmt/format.h>

#include "recorder_cloud/cloud_worker.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/upload.h"
#include "recorder_support/log.h"
#include "worker/steps.h"

namespace recorder_cloud {

namespace log = recorder_support::log;

// Uploads queued recordings one at a time, in order. The worker thread asks for the upload address
// and marks the recording as uploading, then a separate thread does the transfer and returns its
// result through the background channel. active_upload is the single slot: it is taken before the
// thread starts, and freed when the result arrives or the start fails. Each of these endings lets
// the next job begin.
std::string review_link(std::string_view web_base, std::string_view review_id) {
    while (web_base.ends_with('/')) web_base.remove_suffix(1);
    // A base ending in two slashes and the id "r1" still give a single slash before "reviews/r1".
    return fmt::format("{}/reviews/{}", web_base, review_id);
}

void queue_upload(CloudWorker& worker, UploadJob job) {
    // A job equal to the running one or to a waiting one is not added twice. Once it has finished
    // or failed, the same job can be queued again.
    bool known = (worker.active_upload && *worker.active_upload == job) ||
                 std::find(worker.upload_queue.begin(), worker.upload_queue.end(), job) !=
                     worker.upload_queue.end();
    if (!known) worker.upload_queue.push_back(std::move(job));
    start_next_upload(worker);
}

namespace {

// Reporting NotSignedIn also clears the session, so the jobs still waiting then fail one after
// another with "aucune session".
void fail_before_thread(CloudWorker& worker, const UploadJob& job, const CloudError& error) {
    worker.emit(event::UploadFailed{job.pov_id, error.message()});
    report_cloud_error(worker, error);
}

// Starts one job; a failure is reported and leaves the slot free.
void start_upload(CloudWorker& worker, UploadJob job) {
    if (!worker.session) {
        fail_before_thread(worker, job, CloudError::rejected(0, "aucune session"));
        return;
    }
    auto grant = get_upload_url(worker.api, job.review_id, job.pov_id);
    if (!grant) {
        fail_before_thread(worker, job, grant.error());
        return;
    }
    // The session shows the upload before any data is sent; if this call fails, no thread is
    // started.
    auto marked = set_upload_status(worker.api, worker.session->id, job.pov_id, "uploading");
    if (!marked) {
        fail_before_thread(worker, job, marked.error());
        return;
    }
    apply_session_state(worker, std::move(marked).value());

    worker.active_upload = job;
    worker.emit(event::UploadStarted{job.pov_id});
    struct Inputs {
        UploadUrl grant;
        UploadJob job;
        ApiClient api;
    };
    // The thread gets its own client, with the token held now. The job is copied because it is
    // still needed here if the start fails.
    auto inputs = std::make_shared<Inputs>(Inputs{
        std::move(grant).value(), job, ApiClient(worker.endpoints.api_base, worker.api.token())});
    auto started = worker.start_thread(
        "cloud-upload", [inputs, event_tx = worker.event_tx, background_tx = worker.background_tx,
                         wake = worker.wake] {
            run_upload(event_tx, background_tx, std::move(inputs->grant), std::move(inputs->job),
                       std::move(inputs->api), wake);
        });
    if (!started) {
        // No result will ever come for this job: free the slot so the queue moves on.
        worker.active_upload.reset();
        fail_before_thread(worker, job, thread_start_error(started.error()));
        return;
    }
    started->detach();
}

}  // namespace

void start_next_upload(CloudWorker& worker) {
    // A job that fails before its thread runs does not hold up the ones behind it.
    while (!worker.active_upload && !worker.upload_queue.empty()) {
        UploadJob job = std::move(worker.upload_queue.front());
        worker.upload_queue.pop_front();
        start_upload(worker, std::move(job));
    }
}

void finish_upload(CloudWorker& worker, background::UploadFinished finished) {
    // Freed first, or start_next_upload at the end would find the slot taken.
    worker.active_upload.reset();
    bool success = finished.result.ok();
    // The user may have left during the transfer. The status call is then skipped, but the window
    // still learns the outcome.
    if (worker.session) {
        auto marked = set_upload_status(worker.api, worker.session->id, finished.job.pov_id,
                                        success ? "uploaded" : "failed");
        // A failure to record the status is only logged and does not change the upload's own
        // result.
        if (marked)
            apply_session_state(worker, std::move(marked).value());
        else
            log::warn(kWorkerTarget, fmt::format("statut d'upload : {}", marked.error().message()));
    }
    if (success)
        worker.emit(event::UploadDone{
            finished.job.pov_id, review_link(worker.endpoints.web_base, finished.job.review_id)});
    else
        worker.emit(event::UploadFailed{finished.job.pov_id, finished.result.error().message()});
    start_next_upload(worker);
}

}  // namespace recorder_cloud
