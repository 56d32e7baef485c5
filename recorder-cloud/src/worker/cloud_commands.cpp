// What the cloud worker does with each command of the window or the session modes.
#include <fmt/format.h>

#include "recorder_cloud/cloud_worker.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/server_clock.h"
#include "recorder_support/log.h"
#include "recorder_support/text.h"
#include "worker/steps.h"

namespace recorder_cloud {

namespace log = recorder_support::log;
using recorder_support::trim;

namespace {

// Turns each command into REST calls on the worker's thread and stores the session state that
// comes back. Most session commands share one path: take the open session's id, make the call,
// then either apply the returned snapshot or report the error. Creating or joining a session first
// measures the server clock, because capture starts and markers are converted with that offset.
// Sign-in, uploads and bug reports are passed on to their own functions.
CloudError no_session() {
    return CloudError::rejected(0, "aucune session");
}

struct CommandHandler {
    CloudWorker& w;

    // The open session's id, or nothing after reporting "aucune session".
    std::optional<std::string> session_id() {
        if (w.session) return w.session->id;
        report_cloud_error(w, no_session());
        return std::nullopt;
    }

    void apply(CloudResult<CaptureSession> reply) {
        if (reply)
            apply_session_state(w, std::move(reply).value());
        else
            report_cloud_error(w, reply.error());
    }

    // Runs `call` with the session id, or reports that there is no session.
    template <class Call>
    void on_session(Call call) {
        // The id is a copy, so it stays valid while apply replaces the session it came from.
        if (auto id = session_id()) apply(call(*id));
    }

    // A failed measurement is reported here, so callers just skip their own call.
    bool clock_synced() {
        auto synced = sync_server_clock(w);
        if (!synced) report_cloud_error(w, synced.error());
        return synced.ok();
    }

    void operator()(command::SignIn) { sign_in(w); }
    void operator()(command::SignOut) { sign_out(w); }

    void operator()(command::CreateSession) {
        if (clock_synced()) apply(create_session(w.api));
    }

    void operator()(const command::JoinSession& c) {
        if (clock_synced()) apply(join_session(w.api, trim(c.code)));
    }

    void operator()(command::LeaveSession) {
        // Leaving without a session is a silent no-op, unlike the commands that go through
        // on_session.
        if (!w.session) return;
        auto left = leave_session(w.api, w.session->id);
        // A failed leave is only logged: the local session is dropped either way.
        if (!left) log::debug(kWorkerTarget, fmt::format("leave : {}", left.error().message()));
        apply_session_state(w, std::nullopt);
    }

    void operator()(const command::SetReady& c) {
        on_session([&](const std::string& id) { return set_ready(w.api, id, c.ready); });
    }

    void operator()(const command::SendGameHint& c) {
        on_session([&](const std::string& id) { return send_game_hint(w.api, id, c.hint); });
    }

    void operator()(const command::SearchGames& c) {
        auto games = search_games(w.api, trim(c.query));
        // The event carries the query as received, not the trimmed text that was searched for.
        if (games)
            w.emit(event::GameSearchResults{c.query, std::move(games).value()});
        else
            report_cloud_error(w, games.error());
    }

    void operator()(command::StartSession) {
        on_session([&](const std::string& id) { return start_session(w.api, id); });
    }

    void operator()(command::StopSession) {
        on_session([&](const std::string& id) { return stop_session(w.api, id); });
    }

    void operator()(const command::ReportCapture& c) {
        double origin_ms = to_server_ms(c.started_at, w.clock_offset);
        on_session([&](const std::string& id) {
            return report_capture(w.api, id, origin_ms, c.duration_seconds);
        });
    }

    void operator()(const command::AddMarker& c) {
        // Only the check and its error report matter here; the id itself is not used.
        if (!session_id()) return;
        // At the limit the new marker is dropped and the older ones keep their place.
        if (w.marker_queue.size() < kMarkerQueueLimit)
            w.marker_queue.push_back(to_server_ms(c.at, w.clock_offset));
        flush_markers(w);
    }

    void operator()(const command::Publish& c) {
        // Waiting markers go out before the take is published. Those held back by a transient
        // error stay queued and do not stop the publishing.
        flush_markers(w);
        on_session(
            [&](const std::string& id) { return publish_take(w.api, id, trim(c.title), c.game); });
    }

    void operator()(command::Discard) {
        on_session([&](const std::string& id) { return discard_take(w.api, id); });
    }

    void operator()(command::QueueUpload c) { queue_upload(w, std::move(c.job)); }
    void operator()(command::SendBugReport c) { send_bug_report_command(w, std::move(c.report)); }
    // std::visit does not compile unless each alternative has an overload.
    void operator()(command::Shutdown) {}  // the loop ends before this
};

}  // namespace

CloudError thread_start_error(const std::string& system_text) {
    return CloudError{CloudError::Io{system_text}};
}

void handle_command(CloudWorker& worker, CloudCommand command) {
    std::visit(CommandHandler{worker}, std::move(command));
}

}  // namespace recorder_cloud
