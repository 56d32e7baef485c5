// The state of the "cloud" thread and the operations its loop is made of: session following,
// markers, error reports, the upload queue and the clock measure. Everything here runs on
// the cloud thread alone.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "recorder_cloud/api_client.h"
#include "recorder_cloud/cloud_messages.h"
#include "recorder_cloud/endpoints.h"
#include "recorder_cloud/token_store.h"
#include "recorder_support/channel.h"
#include "recorder_support/clock.h"
#include "recorder_support/result.h"
#include "recorder_support/thread.h"
#include "recorder_support/wake.h"

namespace recorder_cloud {

inline constexpr std::size_t kMarkerQueueLimit = 200;
inline constexpr std::chrono::seconds kClockResyncAfter{60};
inline constexpr std::chrono::milliseconds kSessionWake{400};
inline constexpr std::chrono::seconds kIdleWake{2};

// The clocks the worker reads; tests give their own.
struct WorkerClock {
    std::function<std::uint64_t()> wall_filetime = recorder_support::filetime_now;
    std::function<recorder_support::Instant()> monotonic = recorder_support::now;
};

// Starts one of the worker's short-lived threads; tests give one that refuses.
using ThreadStarter =
    std::function<recorder_support::Result<recorder_support::NamedThread, std::string>(
        std::string name, std::function<void()> body)>;

class SignInCancel;

// One browser sign-in in flight; signing out cancels it so that its result is not taken.
struct SignInAttempt {
    std::mutex mutex;
    bool cancelled = false;
    bool delivered = false;                  // its result is already on the background channel
    std::shared_ptr<SignInCancel> listener;  // closes the waiting listener at once
};

struct CloudWorker {
    CloudWorker(Endpoints endpoints, std::optional<std::string> token,
                recorder_support::Sender<CloudEvent> event_tx,
                recorder_support::Sender<BackgroundResult> background_tx,
                recorder_support::WakeFn wake);

    std::optional<double> clock_offset;
    recorder_support::Sender<CloudEvent> event_tx;
    recorder_support::Sender<BackgroundResult> background_tx;
    std::optional<CaptureSession> session;
    Endpoints endpoints;
    ApiClient api;
    std::deque<UploadJob> upload_queue;
    std::deque<double> marker_queue;  // service milliseconds, oldest first
    std::optional<std::string> pending_sign_in;
    std::optional<UploadJob> active_upload;
    std::optional<recorder_support::Instant> last_clock_sync;
    recorder_support::WakeFn wake;

    std::shared_ptr<SignInAttempt> sign_in_attempt;
    // Results of cancelled sign-ins already queued when they were cancelled.
    std::size_t stale_sign_in_results = 0;

    WorkerClock clock;
    CredentialStore* store = nullptr;  // the system's store when null
    ThreadStarter start_thread = recorder_support::spawn_named;

    // Sends the event (dropped when nobody listens any more), then calls wake.
    void emit(CloudEvent event);
    CredentialStore& credentials();
};

// Runs until Shutdown or until every command sender is gone.
void run_cloud_worker(CloudWorker& worker, recorder_support::Receiver<CloudCommand>& commands,
                      recorder_support::Receiver<BackgroundResult>& background);

// The body of the "cloud" thread: token, client, background channel, then the loop.
void cloud_thread_main(Endpoints endpoints, recorder_support::Receiver<CloudCommand> commands,
                       recorder_support::Sender<CloudEvent> event_tx,
                       recorder_support::WakeFn wake);

// Steps of the loop, each usable alone.
void start_worker(CloudWorker& worker);
void handle_command(CloudWorker& worker, CloudCommand command);
void handle_background(CloudWorker& worker, BackgroundResult result);
void session_step(CloudWorker& worker);

void apply_session_state(CloudWorker& worker, std::optional<CaptureSession> state);
void flush_markers(CloudWorker& worker);
void report_cloud_error(CloudWorker& worker, const CloudError& error);

// Six /time samples; on success (with a usable sample) sets the offset and emits ClockSynced.
CloudStatus sync_server_clock(CloudWorker& worker);

// The upload queue: accepting a job, starting queued jobs one at a time, a finished upload.
void queue_upload(CloudWorker& worker, UploadJob job);
void start_next_upload(CloudWorker& worker);
void finish_upload(CloudWorker& worker, background::UploadFinished finished);

// "{web_base}/reviews/{review_id}" with the base's trailing "/" removed.
std::string review_link(std::string_view web_base, std::string_view review_id);

}  // namespace recorder_cloud
