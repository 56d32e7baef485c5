// The worker's side of signing in and out: the "cloud-login" thread, its result, sign-out.
#include "recorder_cloud/cloud_worker.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/sign_in.h"
#include "recorder_support/log.h"
#include "worker/steps.h"

namespace recorder_cloud {

namespace log = recorder_support::log;

namespace {

// Runs the sign-in on a channel of its own and passes its result on unless the sign-in was
// cancelled meanwhile; under the attempt's lock, so that cancelling knows what got through.
void run_sign_in_attempt(PreparedSignIn prepared, Endpoints endpoints,
                         recorder_support::Sender<BackgroundResult> background_tx,
                         const std::shared_ptr<SignInAttempt>& attempt) {
    auto [local_tx, local_rx] = recorder_support::unbounded_channel<BackgroundResult>();
    run_sign_in_thread(std::move(prepared), std::move(endpoints), local_tx);
    // Closes the local channel once the sign-in has run; the loop below only drains what was
    // already sent.
    local_tx.reset();
    while (auto result = local_rx.try_recv()) {
        // The lock covers both the check and the send. Cancelling therefore sees either a result
        // already delivered or none that will follow.
        std::lock_guard lock(attempt->mutex);
        if (attempt->cancelled) continue;
        attempt->delivered = true;
        background_tx.send(std::move(*result));
    }
}

void forget_sign_in(CloudWorker& worker) {
    if (auto attempt = std::move(worker.sign_in_attempt)) {
        // The old browser tab must not finish a sign-in that nobody takes any more.
        if (attempt->listener) attempt->listener->cancel();
        std::lock_guard lock(attempt->mutex);
        attempt->cancelled = true;
        // A delivered result is already in the background channel and cannot be recalled, so
        // finish_sign_in is told to skip one. For example, signing out just after delivery raises
        // the count to 1; the old result lowers it to 0, and the next one is accepted.
        if (attempt->delivered) ++worker.stale_sign_in_results;
    }
    worker.sign_in_attempt.reset();
    worker.pending_sign_in.reset();
}

}  // namespace

void sign_in(CloudWorker& worker) {
    // A sign-in is already waiting: the same page is opened again instead of preparing a second
    // listener.
    if (worker.pending_sign_in) {
        auto opened = open_in_browser(*worker.pending_sign_in);
        if (!opened) report_cloud_error(worker, opened.error());
        return;
    }
    auto prepared = prepare_sign_in(worker.endpoints);
    if (!prepared) {
        report_cloud_error(worker, prepared.error());
        return;
    }
    // Copied because prepared is moved into the thread's data below, while the address is still
    // needed.
    std::string url = prepared->authorize_url;
    auto opened = open_in_browser(url);
    if (!opened) {
        // No thread will take over the listener, so it is closed here.
        prepared->listener.close();
        report_cloud_error(worker, opened.error());
        return;
    }
    worker.pending_sign_in = url;
    worker.emit(event::SignInStarted{});

    auto attempt = std::make_shared<SignInAttempt>();
    // Taken before prepared is moved away; it lets forget_sign_in stop the listener from this
    // thread.
    attempt->listener = prepared->cancel;
    auto moved = std::make_shared<PreparedSignIn>(std::move(prepared).value());
    auto started = worker.start_thread(
        "cloud-login", [moved, endpoints = worker.endpoints, tx = worker.background_tx, attempt] {
            run_sign_in_attempt(std::move(*moved), endpoints, tx, attempt);
        });
    if (!started) {
        // No result will ever come: the next SignIn prepares a new sign-in.
        worker.pending_sign_in.reset();
        report_cloud_error(worker, thread_start_error(started.error()));
        return;
    }
    // Storing the attempt after the start is early enough, since its result is handled on this
    // same thread, after this function returns.
    worker.sign_in_attempt = std::move(attempt);
    started->detach();
}

void sign_out(CloudWorker& worker) {
    // Leaving and revoking need the token, so they come before it is deleted. Their failures are
    // ignored, so signing out also completes without a connection.
    if (worker.session) (void)leave_session(worker.api, worker.session->id);
    (void)revoke_token(worker.api);
    delete_token(worker.endpoints, worker.credentials());
    worker.api.set_token(std::nullopt);
    forget_sign_in(worker);
    apply_session_state(worker, std::nullopt);
    worker.emit(event::SignedOut{});
}

void finish_sign_in(CloudWorker& worker, background::SignInFinished finished) {
    // Results of cancelled attempts come first and must not touch the state of a newer sign-in.
    if (worker.stale_sign_in_results > 0) {
        --worker.stale_sign_in_results;
        log::debug(kWorkerTarget, "connexion annulée ignorée");
        return;
    }
    worker.pending_sign_in.reset();
    worker.sign_in_attempt.reset();
    if (!finished.result) {
        worker.emit(event::Error{finished.result.error().message()});
        worker.emit(event::SignedOut{});
        return;
    }
    TokenResponse response = std::move(finished.result).value();
    auto stored = store_token(worker.endpoints, response.token, worker.credentials());
    // A token that could not be stored is still used for this run, so the user is signed in after
    // the error message.
    if (!stored) worker.emit(event::Error{stored.error().message()});
    worker.api.set_token(response.token);
    worker.emit(event::SignedIn{std::move(response.user)});
}

}  // namespace recorder_cloud
