// The worker's session snapshot, its marker queue and how a failed call reaches the user.
#include <fmt/format.h>

#include "recorder_cloud/cloud_worker.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_support/log.h"
#include "worker/steps.h"

namespace recorder_cloud {

namespace log = recorder_support::log;

// Keeps the worker's copy of the session and tells the window when it changes. An empty state also
// discards the waiting markers, which belong to the session that ended. Markers are posted oldest
// first, and each reply becomes the new snapshot. An authentication error ends both the sign-in
// and the session.
void apply_session_state(CloudWorker& worker, std::optional<CaptureSession> state) {
    if (!state) {
        worker.marker_queue.clear();
        if (!worker.session) return;
        worker.session.reset();
        worker.emit(event::Session{std::nullopt});
        return;
    }
    // Polling often returns an identical state; no event is sent for it.
    if (worker.session && *worker.session == *state) return;
    worker.session = *state;
    worker.emit(event::Session{std::move(state)});
}

namespace {

// Tells whether a marker is worth keeping for another try: 503 and 429 are, 404 is not.
bool is_transient(const CloudError& error) {
    if (error.is<CloudError::Unreachable>()) return true;
    if (!error.is<CloudError::Rejected>()) return false;
    auto status = error.as<CloudError::Rejected>().status;
    return status >= 500 || status == 429;
}

}  // namespace

void flush_markers(CloudWorker& worker) {
    if (!worker.session) {
        worker.marker_queue.clear();
        return;
    }
    // Copied because the loop below replaces the session.
    const std::string id = worker.session->id;
    while (!worker.marker_queue.empty()) {
        auto posted = add_marker(worker.api, id, worker.marker_queue.front());
        if (posted) {
            worker.marker_queue.pop_front();
            apply_session_state(worker, std::move(posted).value());
            continue;
        }
        std::string text = posted.error().message();
        if (is_transient(posted.error())) {
            log::debug(kWorkerTarget, fmt::format("marqueur en attente : {}", text));
            // The marker stays at the front, and those behind it wait too, which preserves their
            // order.
            return;
        }
        log::warn(kWorkerTarget, fmt::format("marqueur refusé : {}", text));
        // A refused marker is removed, or it would block the queue.
        worker.marker_queue.pop_front();
        worker.emit(event::Error{fmt::format("Marqueur non enregistré : {}", text)});
    }
}

void report_cloud_error(CloudWorker& worker, const CloudError& error) {
    std::string text = error.message();
    log::warn(kWorkerTarget, fmt::format("cloud : {}", text));
    if (error.is<CloudError::NotSignedIn>()) {
        // Under MW_TOKEN the stored token is not the one refused, so it stays.
        delete_refused_token(worker.endpoints, worker.credentials());
        worker.api.set_token(std::nullopt);
        apply_session_state(worker, std::nullopt);
        // The sign-out is announced before the error text that explains it.
        worker.emit(event::SignedOut{});
    }
    worker.emit(event::Error{std::move(text)});
}

}  // namespace recorder_cloud
