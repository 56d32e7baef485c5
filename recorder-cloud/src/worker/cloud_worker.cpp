// The cloud worker's start, its loop and the session step that follows after every wake-up.
#include "recorder_cloud/cloud_worker.h"

#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/url_display.h"
#include "recorder_support/log.h"
#include "worker/steps.h"

namespace recorder_cloud {

namespace log = recorder_support::log;

// Drives the cloud worker from a single loop that waits for a command, a background result or a
// deadline, handles what came, then refreshes the open session. Because session, token and queues
// are changed on this one thread, they need no lock; other threads report back through channels.
// Startup settles whether the user is signed in before the first command is read. The API client
// is built from the endpoints member, so that member must be declared before it in the class.
CloudWorker::CloudWorker(Endpoints endpoints_, std::optional<std::string> token,
                         recorder_support::Sender<CloudEvent> event_tx_,
                         recorder_support::Sender<BackgroundResult> background_tx_,
                         recorder_support::WakeFn wake_)
    : event_tx(std::move(event_tx_)),
      background_tx(std::move(background_tx_)),
      endpoints(std::move(endpoints_)),
      api(endpoints.api_base, std::move(token)),
      wake(std::move(wake_)) {}

// The event is queued before the wake call, so the woken side can find it.
void CloudWorker::emit(CloudEvent event) {
    event_tx.send(std::move(event));
    if (wake) wake();
}

// A store set on the worker takes precedence over the system one.
CredentialStore& CloudWorker::credentials() {
    return store ? *store : system_credential_store();
}

void start_worker(CloudWorker& worker) {
    // As the keyring label shows it: a password in the address stays out of the log.
    log::info(kWorkerTarget, "jeton Morwick",
              {{"account", url_for_display(credential_account(worker.endpoints.api_base))},
               {"token", worker.api.token().has_value()}});
    if (!worker.api.token()) {
        worker.emit(event::SignedOut{});
        return;
    }
    auto me = get_me(worker.api);
    if (me) {
        log::info(kWorkerTarget, "connecté à Morwick", {{"user", me->username}});
        worker.emit(event::SignedIn{std::move(me).value()});
        return;
    }
    // Only an explicit refusal discards the token.
    if (me.error().is<CloudError::NotSignedIn>()) {
        delete_refused_token(worker.endpoints, worker.credentials());
        worker.api.set_token(std::nullopt);
        worker.emit(event::SignedOut{});
        return;
    }
    // After another failure, such as an unreachable service, the stored token stays, so a later
    // start can try it again.
    worker.emit(event::Error{me.error().message()});
    worker.emit(event::SignedOut{});
}

namespace {

bool clock_is_stale(const CloudWorker& worker) {
    // A clock that was never measured counts as stale.
    if (!worker.last_clock_sync) return true;
    auto now = worker.clock.monotonic();
    // A clock that seems to run backwards counts as no time passed.
    return now > *worker.last_clock_sync && now - *worker.last_clock_sync > kClockResyncAfter;
}

// Only sets the pace of the loop: without an open session it uses kIdleWake.
bool session_open(const CloudWorker& worker) {
    return worker.session && worker.session->status != CaptureSessionState::Closed;
}

}  // namespace

void session_step(CloudWorker& worker) {
    if (!worker.session) return;
    // A copy, because flush_markers replaces the session with the state each posted marker
    // returns.
    const std::string id = worker.session->id;
    if (clock_is_stale(worker)) {
        auto synced = sync_server_clock(worker);
        // Without a valid clock this step neither sends markers nor polls. last_clock_sync is
        // unchanged, so the next wake-up measures again.
        if (!synced) {
            report_cloud_error(worker, synced.error());
            return;
        }
    }
    flush_markers(worker);
    auto polled = get_session(worker.api, id);
    if (polled) {
        // Read before the snapshot is moved away on the next line.
        bool closed = polled->status == CaptureSessionState::Closed;
        apply_session_state(worker, std::move(polled).value());
        if (closed) {
            // The window receives the closed state first, then the explanation, then the empty
            // session.
            worker.emit(event::Error{"l'hôte a fermé la session"});
            apply_session_state(worker, std::nullopt);
        }
        return;
    }
    const CloudError& error = polled.error();
    if (error.is<CloudError::Rejected>()) {
        auto status = error.as<CloudError::Rejected>().status;
        // The session is gone or no longer open to this user: it is dropped without an error
        // message.
        if (status == 403 || status == 404) {
            apply_session_state(worker, std::nullopt);
            return;
        }
    }
    report_cloud_error(worker, error);
}

void handle_background(CloudWorker& worker, BackgroundResult result) {
    if (auto* signed_in = std::get_if<background::SignInFinished>(&result)) {
        finish_sign_in(worker, std::move(*signed_in));
    } else {
        finish_upload(worker, std::get<background::UploadFinished>(std::move(result)));
    }
}

void run_cloud_worker(CloudWorker& worker, recorder_support::Receiver<CloudCommand>& commands,
                      recorder_support::Receiver<BackgroundResult>& background) {
    start_worker(worker);
    for (;;) {
        recorder_support::Duration wait = kIdleWake;
        if (session_open(worker)) wait = kSessionWake;
        auto deadline = recorder_support::now() + wait;
        auto ready = recorder_support::select_ready(commands, background, deadline);
        if (ready == recorder_support::Ready::First) {
            auto command = commands.try_recv();
            // An empty read ends the loop only if the channel is closed; otherwise the session
            // step still runs.
            if (!command) {
                if (commands.is_closed()) return;
            } else if (std::holds_alternative<command::Shutdown>(*command)) {
                return;
            } else {
                handle_command(worker, std::move(*command));
            }
        } else if (ready == recorder_support::Ready::Second) {
            if (auto result = background.try_recv()) handle_background(worker, std::move(*result));
        }
        // Also reached when the deadline passes with nothing ready, which is what makes the
        // polling periodic.
        session_step(worker);
    }
}

}  // namespace recorder_cloud
