/*
 * Runs a shared recording session without a window, as host or as joiner, by polling a cloud
 * worker and a recording engine from one loop. Each pass drains cloud events into the tracker,
 * then engine events, then looks for a reason to stop, and only then acts on the session. The
 * engine must have accepted a configuration before a session is created or joined. The host
 * starts, stops and decides the takes, while the joiner marks itself ready. A failed upload of its
 * own or a passed deadline ends the run with an error.
 */
#include "trevalon/session_headless.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "recorder_cloud/cloud_handle.h"
#include "recorder_cloud/server_clock.h"
#include "recorder_engine/engine_handle.h"
#include "recorder_support/log.h"
#include "trevalon/display_lost.h"
#include "trevalon/session_tracker.h"
#include "trevalon/sources.h"
#include "trevalon/stop_signals.h"

namespace trevalon {

namespace cloud = recorder_cloud;
namespace engine = recorder_engine;
namespace log = recorder_support::log;
using recorder_support::Instant;
using namespace std::chrono_literals;

namespace {

// Restarted for a joiner by each new take, and lengthened for a host by the time of its takes.
constexpr auto kRunDeadline = 900s;
constexpr auto kActionSpacing = 500ms;
constexpr auto kPass = 20ms;
constexpr const char* kTarget = "trevalon::headless";

// One line on the standard output, written at once; false when the output is gone.
bool print_line(const std::string& text) {
    const std::string line = text + "\n";
    // A write may take only part of the line, so this counts the bytes gone and the next write
    // continues from there.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads errno, so it must be called straight after a failed print_line, before another call can
// change it.
AppError stdout_error() {
    return AppError{"sortie standard fermée", std::string(std::strerror(errno))};
}

std::string debug_option(const std::optional<std::string>& id) {
    return id ? fmt::format("Some(\"{}\")", *id) : "None";
}

// Looks at all takes of the session, so a failed upload of an earlier take still ends the run.
bool own_upload_failed(const cloud::CaptureSession& session) {
    for (const auto& take : session.takes) {
        const auto* upload = my_upload(take);
        if (upload && upload->status == cloud::UploadState::Failed) return true;
    }
    return false;
}

// Covers the uploads of all participants. It is also true when there are none at all, so
// host_lobby asks for the number of started takes as well.
bool every_upload_done(const cloud::CaptureSession& session) {
    for (const auto& take : session.takes) {
        for (const auto& upload : take.uploads) {
            if (upload.status != cloud::UploadState::Uploaded) return false;
        }
    }
    return true;
}

// Keeps references to the mode, the engine and the cloud, so all three must outlive it. The
// callbacks in out_, through which the tracker's functions send their commands, capture this, so
// the object must stay where it was built.
class HeadlessRun {
  public:
    HeadlessRun(const HeadlessMode& mode, engine::EngineHandle& engine, cloud::CloudHandle& cloud)
        : mode_(mode),
          engine_(engine),
          cloud_(cloud),
          out_{[this](engine::EngineCommand c) { engine_.send(std::move(c)); },
               [this](cloud::CloudCommand c) { cloud_.send(std::move(c)); }} {
        output_dir_ = default_output_dir();
        const Instant now = recorder_support::now();
        last_action_ = now;
        deadline_ = now + kRunDeadline;
        // With 3 takes of 60 s the host's deadline is 900 + 180 = 1080 s after construction.
        if (const auto* host = std::get_if<HeadlessHost>(&mode_)) {
            // Long scripted sessions get the time of their takes on top.
            deadline_ += host->duration * static_cast<std::int64_t>(host->takes);
        }
    }

    // Ends in success when a session it had is gone, when a stop signal has been wound down, or
    // when the host has finished its takes; the other ways out are errors.
    recorder_support::Status<AppError> run() {
        for (;;) {
            drain_cloud();
            if (auto failed = drain_engine()) return recorder_support::err(std::move(*failed));
            if (!display_error_) display_error_ = display_lost_error();
            // The order of the conditions matters: wound_down sends commands, so it may run only
            // once there is a reason to stop.
            if ((stop_signal() != 0 || display_error_) && wound_down()) {
                if (display_error_) return recorder_support::err(std::move(*display_error_));
                return recorder_support::ok_unit();
            }
            // While stopping, nothing below runs, so no take is scheduled and no session
            // requested. The loop only drains events until the file is finished, still under the
            // deadline.
            if (stopping_) {
                if (recorder_support::now() > deadline_)
                    return recorder_support::err(AppError{"délai dépassé", std::nullopt});
                std::this_thread::sleep_for(kPass);
                continue;
            }
            (void)schedule_synced_start(tracker_, engine_state_, out_);
            request_session();

            const std::optional<cloud::CaptureSession> session = tracker_.session;
            if (!session) {
                // No session before one was seen means it is still awaited; after one was seen it
                // means the session has ended. The flag is updated at the end of a pass, so it
                // speaks of the pass before.
                if (had_session_) {
                    if (!print_line("session terminée"))
                        return recorder_support::err(stdout_error());
                    return recorder_support::ok_unit();
                }
            } else {
                if (own_upload_failed(*session))
                    return recorder_support::err(AppError{"upload en échec", std::nullopt});
                auto step = follow(*session);
                if (step.done) return std::move(step.result);
            }
            if (recorder_support::now() > deadline_)
                return recorder_support::err(AppError{"délai dépassé", std::nullopt});
            std::this_thread::sleep_for(kPass);
            had_session_ = session.has_value();
        }
    }

  private:
    // While done is false, run keeps polling and does not look at the result.
    struct Step {
        bool done = false;
        recorder_support::Status<AppError> result = recorder_support::ok_unit();
    };

    // A stop signal or a lost display: the own recording is stopped and its file finished (its
    // line printed), then the session is left as at the end of a run; true once that is done.
    bool wound_down() {
        // The stop command goes out once, although this is called again in later passes until it
        // returns true.
        if (!stopping_) {
            stopping_ = true;
            if (engine_state_ == engine::RecordingState::Recording)
                engine_.send({engine::EngineCommand::Stop{}});
        }
        // Stopping counts as unfinished: the session is left only after the engine has moved on
        // from that state.
        if (engine_state_ == engine::RecordingState::Recording ||
            engine_state_ == engine::RecordingState::Stopping)
            return false;
        if (tracker_.session) cloud_.send(cloud::command::LeaveSession{});
        return true;
    }

    void drain_cloud() {
        while (auto event = cloud_.try_recv()) {
            if (auto text = apply_cloud_event(tracker_, *event)) {
                log::info(kTarget, "cloud : " + *text);
            }
            // The joiner's deadline runs from the last take it saw.
            if (std::holds_alternative<HeadlessJoin>(mode_) && tracker_.session &&
                tracker_.session->start_at_ms) {
                const std::uint64_t key = start_key(*tracker_.session->start_at_ms);
                // Only a new start key moves the deadline, so repeated updates about the same take
                // do not prolong the run.
                if (key != last_seen_take_) {
                    last_seen_take_ = key;
                    deadline_ = recorder_support::now() + kRunDeadline;
                }
            }
        }
    }

    std::optional<AppError> drain_engine() {
        while (auto event = engine_.try_recv()) {
            // The tracker gets the event first, because after_start_error, further down, reads
            // what the tracker holds by then.
            on_engine_event(tracker_, *event, out_);
            if (const auto* state = std::get_if<engine::EngineEvent::StateChanged>(&event->kind)) {
                engine_state_ = state->state;
            } else if (const auto* sources =
                           std::get_if<engine::EngineEvent::Sources>(&event->kind)) {
                // Each listing leads to a new configuration, also after the first one was
                // accepted.
                configure(sources->list);
            } else if (const auto* started =
                           std::get_if<engine::EngineEvent::RecordingStarted>(&event->kind)) {
                // The capture's start instant on the wall clock: where players' takes line up.
                log::info(
                    kTarget, "enregistrement démarré",
                    {{"path", started->path.string()},
                     {"started_unix_ms",
                      fmt::format("{:.3f}", cloud::unix_ms_of_filetime(started->started_wall))}});
            } else if (event->is<engine::EngineEvent::Configured>()) {
                configured_ = true;
                awaiting_ = Awaiting::Nothing;
            } else if (const auto* done =
                           std::get_if<engine::EngineEvent::RecordingFinished>(&event->kind)) {
                if (!print_line(fmt::format("enregistré : {} ({} frames)", done->path.string(),
                                            done->video_frames)))
                    return stdout_error();
            } else if (const auto* error = std::get_if<engine::EngineEvent::Error>(&event->kind)) {
                log::warn(kTarget, "engine : " + error->text);
                // The setup check comes first and lets the error pass once a configuration has
                // been accepted; from then on only the start check can turn an engine error into
                // the end of the run.
                if (auto failed = after_setup_error(error->text)) return failed;
                if (auto failed = after_start_error(error->text)) return failed;
            }
        }
        return std::nullopt;
    }

    // A refused configuration is tried once more on a fresh listing of the sources; a second
    // refusal, or a listing that fails, ends the run instead of leaving it to the deadline.
    // Errors while the engine is still configuring (a sound source lost) are not refusals.
    std::optional<AppError> after_setup_error(const std::string& text) {
        if (configured_ || engine_state_ == engine::RecordingState::Configuring)
            return std::nullopt;
        // For two refusals in a row: the first finds Configured with relisted_ false and asks for
        // a listing; its arrival makes configure wait for Configured again; the second finds
        // relisted_ true and falls through to the failure.
        switch (awaiting_) {
            case Awaiting::Nothing:
                return std::nullopt;
            case Awaiting::Configured:
                if (!relisted_) {
                    relisted_ = true;
                    awaiting_ = Awaiting::Sources;
                    engine_.send({engine::EngineCommand::ListSources{}});
                    return std::nullopt;
                }
                [[fallthrough]];
            case Awaiting::Sources:
                return AppError{text, std::nullopt};
        }
        return std::nullopt;
    }

    // A take that was scheduled and could not start would leave the run waiting for a
    // recording that never comes: it ends the run at once. A lost sound source is no refusal.
    std::optional<AppError> after_start_error(const std::string& text) const {
        // All parts must hold: a take is scheduled, its capture has no origin yet, it is not
        // recorded and the engine is idle. An error during a running capture is therefore only
        // logged.
        const bool start_pending = tracker_.scheduled_take && !tracker_.capture_origin &&
                                   !tracker_.take_recorded &&
                                   engine_state_ == engine::RecordingState::Idle;
        if (!start_pending || text.starts_with("audio indisponible")) return std::nullopt;
        return AppError{"la prise n'a pas pu démarrer", text};
    }

    void configure(const recorder_capture::SourceList& list) {
        // The selection is kept between listings, so each new list is reconciled with the earlier
        // choice.
        reconcile_selection(selection_, list);
        recording_config::RecordingConfig config;
        config.output_dir = output_dir_;
        config.microphone.device = selection_.microphone;
        config.microphone.gain = 1.0f;
        config.microphone.muted = false;
        config.system_audio.device = selection_.system_output;
        config.system_audio.gain = 1.0f;
        config.system_audio.muted = false;
        config.video_source = selection_.video;
        engine_.send({engine::EngineCommand::Configure{config}});
        // Later configurations leave this alone, since the setup checks matter only until the
        // first acceptance.
        if (!configured_) awaiting_ = Awaiting::Configured;
    }

    void request_session() {
        // The accepted configuration and the account may arrive in either order, so this is tried
        // in each pass. The request flag is not cleared again, so a session is asked for once per
        // run.
        if (!configured_ || !tracker_.account || session_requested_) return;
        if (const auto* join = std::get_if<HeadlessJoin>(&mode_)) {
            cloud_.send(cloud::command::JoinSession{join->code});
        } else {
            cloud_.send(cloud::command::CreateSession{});
        }
        session_requested_ = true;
    }

    // More than 500 ms must lie between two session actions, which gives the tracked session time
    // to show the effect of one before the next is chosen. The clock starts at construction, so
    // the first action waits too.
    bool action_allowed(Instant now) const { return now - last_action_ > kActionSpacing; }

    Step follow(const cloud::CaptureSession& session) {
        const Instant now = recorder_support::now();
        // Too early gives an unfinished step, and a later pass looks at the session afresh.
        if (!action_allowed(now)) return {};
        if (std::holds_alternative<HeadlessJoin>(mode_)) {
            join_step(session, now);
            return {};
        }
        return host_step(session, std::get<HeadlessHost>(mode_), now);
    }

    void join_step(const cloud::CaptureSession& session, Instant now) {
        if (session.status != cloud::CaptureSessionState::Lobby) return;
        for (const auto& p : session.participants) {
            if (!p.is_me) continue;
            // The request is repeated after the spacing for as long as the lobby still shows this
            // participant as not ready, which also covers the lobby before a further take.
            if (!p.is_ready) {
                cloud_.send(cloud::command::SetReady{true});
                last_action_ = now;
            }
            return;
        }
    }

    Step host_step(const cloud::CaptureSession& session, const HeadlessHost& host, Instant now) {
        switch (session.status) {
            case cloud::CaptureSessionState::Lobby:
                return host_lobby(session, host, now);
            case cloud::CaptureSessionState::Recording:
                // The session can be recording before the local engine is; the take's time is
                // counted only once both are.
                if (engine_state_ != engine::RecordingState::Recording) return {};
                if (!take_stop_) take_stop_ = now + host.duration;
                if (now >= *take_stop_) {
                    cloud_.send(cloud::command::StopSession{});
                    // An hour ahead, so that the stop is not sent again after each spacing while
                    // the session still shows Recording. host_lobby clears it when it starts the
                    // next take.
                    take_stop_ = now + 3600s;
                    last_action_ = now;
                }
                return {};
            case cloud::CaptureSessionState::Stopped:
                host_decide(session, host, now);
                return {};
            case cloud::CaptureSessionState::Closed:
                return {};
        }
        return {};
    }

    Step host_lobby(const cloud::CaptureSession& session, const HeadlessHost& host, Instant now) {
        // Printed once, on the first visit to the lobby and before a take can start, since others
        // need the code to join.
        if (!code_printed_) {
            code_printed_ = true;
            if (!print_line("CODE=" + session.invite_code))
                return {true, recorder_support::err(stdout_error())};
        }
        const std::uint64_t n = session.participants.size();
        std::uint64_t r = 0;
        // The host counts as ready without saying so. With a host and two guests, one of them
        // ready, n is 3 and r is 2, so no take starts.
        for (const auto& p : session.participants) r += (p.is_host || p.is_ready) ? 1 : 0;
        // More participants than asked for are accepted, but all of them must be ready. The idle
        // engine keeps a new take from starting while the previous file is still being finished.
        if (n >= host.players && takes_started_ < host.takes && r == n &&
            engine_state_ == engine::RecordingState::Idle) {
            // Counted when the command is sent, not when the take is seen to run; host_decide uses
            // the same number for the title.
            ++takes_started_;
            cloud_.send(cloud::command::StartSession{});
            last_action_ = now;
            take_stop_.reset();
            return {};
        }
        // With all takes started the branch above is closed, and the passes wait here until no
        // upload is left unfinished.
        if (takes_started_ == host.takes && every_upload_done(session)) {
            for (const auto& take : session.takes) {
                if (!print_line(fmt::format("PRISE {} review={}", take.title,
                                            debug_option(take.review_id))))
                    return {true, recorder_support::err(stdout_error())};
            }
            cloud_.send(cloud::command::LeaveSession{});
            // Gives the cloud worker time to handle the leave command before run returns and the
            // worker is released.
            std::this_thread::sleep_for(kActionSpacing);
            return {true, recorder_support::ok_unit()};
        }
        return {};
    }

    void host_decide(const cloud::CaptureSession& session, const HeadlessHost& host, Instant now) {
        for (const auto& p : session.participants) {
            // One missing duration postpones the decision to a later pass, so no take is decided
            // before all participants have one.
            if (!p.capture_duration_seconds) return;
        }
        const std::optional<std::uint64_t> key =
            session.start_at_ms ? std::optional(start_key(*session.start_at_ms)) : std::nullopt;
        // Equal keys mean that this take was already decided, or, when both are empty, that there
        // is none to decide. Without this test the command would be repeated after each spacing
        // while the session stays stopped.
        if (key == last_decided_take_) return;
        if (!key) {
            last_decided_take_.reset();
            return;
        }
        // Odd takes are published and even ones discarded: of 3 takes, the first and third are
        // published, with #1 and #3 after the title.
        if (takes_started_ % 2 == 1) {
            cloud_.send(cloud::command::Publish{fmt::format("{} #{}", host.title, takes_started_),
                                                std::nullopt});
        } else {
            cloud_.send(cloud::command::Discard{});
        }
        last_action_ = now;
        last_decided_take_ = key;
    }

    const HeadlessMode& mode_;
    engine::EngineHandle& engine_;
    cloud::CloudHandle& cloud_;
    TrackerOutputs out_;
    SessionTracker tracker_;
    SourceSelection selection_;
    std::filesystem::path output_dir_;
    // The last state the engine reported, not the one last asked for.
    engine::RecordingState engine_state_ = engine::RecordingState::Idle;
    bool configured_ = false;
    // Before the first configuration is accepted: the engine's answer being waited for.
    enum class Awaiting { Nothing, Configured, Sources };
    Awaiting awaiting_ = Awaiting::Nothing;
    bool relisted_ = false;
    bool session_requested_ = false;
    bool had_session_ = false;
    bool code_printed_ = false;
    bool stopping_ = false;
    std::optional<AppError> display_error_;
    Instant last_action_;
    Instant deadline_;
    std::uint64_t takes_started_ = 0;
    std::optional<Instant> take_stop_;
    std::optional<std::uint64_t> last_decided_take_;
    // Start key of the latest take a joiner saw; a host leaves it at 0.
    std::uint64_t last_seen_take_ = 0;
};

}  // namespace

recorder_support::Status<AppError> run_headless(const HeadlessMode& mode) {
    auto engine = engine::EngineHandle::spawn(recorder_support::no_wake());
    auto cloud =
        cloud::CloudHandle::spawn(cloud::Endpoints::from_env(), recorder_support::no_wake());
    // This request sets the run going: the sources bring the configuration, and its acceptance
    // opens the way to the session request.
    engine.send({engine::EngineCommand::ListSources{}});
    // Released in this order: the tracker, the cloud worker, then the engine, which finishes
    // a recording still in progress.
    return HeadlessRun(mode, engine, cloud).run();
}

}  // namespace trevalon
