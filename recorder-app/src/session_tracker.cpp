/*
 * Keeps a SessionTracker in step with the cloud service and the recording engine, and turns it
 * into commands for both. Event handlers fold incoming events into the shared tracker;
 * schedule_synced_start then reads it, queues uploads, schedules the take's start and sends the
 * stop when its deadline passes. Its return value tells the caller how soon to call again.
 * start_key ties the parts together: a start time in whole milliseconds links the scheduled take,
 * the local file and the take in the session snapshot.
 */
#include "trevalon/session_tracker.h"

#include <cmath>
#include <limits>

#include "recorder_cloud/server_clock.h"
#include "recorder_support/log.h"

namespace trevalon {

namespace cloud = recorder_cloud;
namespace engine = recorder_engine;
using recorder_support::Instant;

namespace {

// Wait returned when a stop is due but the engine is not recording, so the caller comes back to
// try again.
constexpr auto kStopRetry = std::chrono::milliseconds(50);

// Merges the call operators of several lambdas so that std::visit can choose one by event type. An
// event type that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Clears the state of one take. local_recordings and queued_uploads stay, so an earlier take can
// still be uploaded after the next one is scheduled.
void reset_take(SessionTracker& t) {
    t.scheduled_take.reset();
    t.stop_deadline.reset();
    t.stop_done = false;
    t.capture_origin.reset();
    t.take_recorded = false;
    t.marker_count = 0;
    t.last_marker.reset();
    t.take_markers.clear();
}

// Compares presence and id alone, so a newer snapshot of the same session does not count as a
// change.
bool changes_identity(const std::optional<cloud::CaptureSession>& stored,
                      const std::optional<cloud::CaptureSession>& next) {
    if (stored.has_value() != next.has_value()) return true;
    return stored && stored->id != next->id;
}

void apply_session(SessionTracker& t, const std::optional<cloud::CaptureSession>& next) {
    // Must run before the assignment below, which overwrites the old id. Recordings and queued ids
    // belong to the old session and go with it; upload_progress stays until its own done or failed
    // events arrive.
    if (changes_identity(t.session, next)) {
        reset_take(t);
        t.local_recordings.clear();
        t.queued_uploads.clear();
    }
    t.session = next;
}

double seconds_of(std::chrono::nanoseconds d) {
    // Whole seconds and the remainder are converted apart to keep precision: 90,500,000,000 ns
    // gives 90 + 0.5 = 90.5.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

void queue_uploads(SessionTracker& t, const cloud::CaptureSession& session,
                   const TrackerOutputs& out) {
    for (const auto& take : session.takes) {
        const cloud::TakeUpload* upload = my_upload(take);
        if (!upload || !take.review_id || !upload->pov_id) continue;
        if (upload->status != cloud::UploadState::Pending) continue;
        // The snapshot may still say Pending on later calls; this set keeps the same job from
        // being sent twice.
        if (t.queued_uploads.contains(*upload->pov_id)) continue;
        // RecordingFinished stored the file under the same key. If it is not there yet, the take
        // is skipped and looked at again on the next call.
        const auto recorded = t.local_recordings.find(start_key(take.start_at_ms));
        if (recorded == t.local_recordings.end()) continue;
        out.cloud(cloud::command::QueueUpload{cloud::UploadJob{
            *take.review_id, *upload->pov_id, recorded->second, upload->username}});
        t.queued_uploads.insert(*upload->pov_id);
        // Adds an entry without byte counts, which upload_indicator shows as Preparing until
        // UploadStarted fills it in. An existing entry is left as it is.
        t.upload_progress.try_emplace(*upload->pov_id);
    }
}

void schedule_start(SessionTracker& t, const cloud::CaptureSession& session,
                    engine::RecordingState engine_state, const TrackerOutputs& out,
                    const TrackerClock& clock) {
    // Stopped counts as well, so a take first seen after its stop was announced is still
    // scheduled.
    const bool taking = session.status == cloud::CaptureSessionState::Recording ||
                        session.status == cloud::CaptureSessionState::Stopped;
    if (!taking || !session.start_at_ms) return;
    const std::uint64_t key = start_key(*session.start_at_ms);
    const bool is_new = !t.scheduled_take || t.scheduled_take->session_id != session.id ||
                        t.scheduled_take->start_key != key;
    // Nothing has been changed at this point, so a take that arrives while the engine is busy
    // stays new and is scheduled by a later call that finds it Idle.
    if (!is_new || engine_state != engine::RecordingState::Idle) return;

    // Without this, stop_done or capture_origin from the previous take would affect the stop of
    // the new one.
    reset_take(t);
    const Instant at = cloud::server_ms_to_instant_at(t.clock_offset_ms, *session.start_at_ms,
                                                      clock.unix_ms, clock.now);
    // Used for the log only: a start time already past shows as 0, while the engine still receives
    // the real instant.
    const auto in_ms =
        at > clock.now
            ? std::chrono::duration_cast<std::chrono::milliseconds>(at - clock.now).count()
            : 0;
    recorder_support::log::info("trevalon::session", "départ synchronisé programmé",
                                {{"in_ms", in_ms}});
    out.engine({engine::EngineCommand::StartAt{at}});
    // Marks the take as known so the next call does not start it again. It has to follow
    // reset_take, which clears this field.
    t.scheduled_take = ScheduledTake{session.id, key};
}

// The service time at which the take stops, if the snapshot gives one; 0 means at once.
std::optional<double> stop_time_of(const cloud::CaptureSession& session) {
    switch (session.status) {
        case cloud::CaptureSessionState::Lobby:
        case cloud::CaptureSessionState::Closed:
            // Zero also lets the Idle branch of schedule_synced_start tell this case from a timed
            // stop.
            return 0.0;
        case cloud::CaptureSessionState::Stopped:
            return session.stop_at_ms;
        case cloud::CaptureSessionState::Recording:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Returns the first upload marked is_me, or null if there is none. The pointer refers into the
// take, so it must not outlive it.
const cloud::TakeUpload* my_upload(const cloud::Take& take) {
    for (const auto& upload : take.uploads) {
        if (upload.is_me) return &upload;
    }
    return nullptr;
}

TrackerClock TrackerClock::read() {
    return TrackerClock{recorder_support::now(),
                        cloud::unix_ms_of_filetime(recorder_support::filetime_now())};
}

// Drops the fraction, so 1500.9 becomes 1500; NaN, zero and negative values become 0. The range
// checks are needed because casting an out-of-range double to an integer is undefined behaviour.
std::uint64_t start_key(double start_at_ms) {
    if (std::isnan(start_at_ms) || start_at_ms <= 0) return 0;
    // 2^64 is exact as a double; anything at or above it saturates.
    if (start_at_ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(start_at_ms);
}

// Updates the tracker and returns a message for events that have one. It sends no commands. The
// handlers spell out their return type because std::visit needs the same one from each.
std::optional<std::string> apply_cloud_event(SessionTracker& t, const cloud::CloudEvent& event) {
    namespace ev = cloud::event;
    return std::visit(
        Overloaded{
            [&](const ev::SignInStarted&) -> std::optional<std::string> {
                t.sign_in_pending = true;
                return std::nullopt;
            },
            [&](const ev::SignedIn& e) -> std::optional<std::string> {
                t.sign_in_pending = false;
                t.account = e.user;
                return "Connecté à Morwick : " + e.user.username;
            },
            [&](const ev::SignedOut&) -> std::optional<std::string> {
                t.sign_in_pending = false;
                t.account.reset();
                return std::nullopt;
            },
            [&](const ev::Session& e) -> std::optional<std::string> {
                apply_session(t, e.session);
                return std::nullopt;
            },
            [&](const ev::ClockSynced& e) -> std::optional<std::string> {
                // Applies to later conversions; a start already sent or a stop deadline already
                // set is not recomputed.
                t.clock_offset_ms = e.offset_ms;
                return std::nullopt;
            },
            [&](const ev::UploadStarted& e) -> std::optional<std::string> {
                t.upload_progress[e.pov_id] = UploadBytes{0, 0};
                return std::nullopt;
            },
            [&](const ev::UploadProgress& e) -> std::optional<std::string> {
                t.upload_progress[e.pov_id] = UploadBytes{e.sent, e.total};
                return std::nullopt;
            },
            [&](const ev::UploadDone& e) -> std::optional<std::string> {
                t.upload_progress.erase(e.pov_id);
                return "Vidéo envoyée sur Morwick";
            },
            [&](const ev::UploadFailed& e) -> std::optional<std::string> {
                // The id stays in queued_uploads, so a failed upload is not queued again while
                // this session lasts.
                t.upload_progress.erase(e.pov_id);
                ++t.upload_failures;
                return "Échec de l'envoi de la vidéo : " + e.text;
            },
            [&](const ev::GameSearchResults& e) -> std::optional<std::string> {
                // A late reply to an older query is dropped, so it cannot replace the results of
                // the newest one.
                if (t.game_search && t.game_search->last_sent == e.query) {
                    t.game_search->results = e.games;
                }
                return std::nullopt;
            },
            [&](const ev::Error& e) -> std::optional<std::string> { return e.text; },
            [&](const ev::BugReportSent&) -> std::optional<std::string> { return std::nullopt; },
            [&](const ev::BugReportFailed&) -> std::optional<std::string> { return std::nullopt; },
        },
        event);
}

void on_engine_event(SessionTracker& t, const engine::EngineEvent& event,
                     const TrackerOutputs& out) {
    // Recordings made without a scheduled take are ignored, as is anything after the take's first
    // finished file.
    if (!t.scheduled_take || t.take_recorded) return;
    if (const auto* finished = std::get_if<engine::EngineEvent::RecordingFinished>(&event.kind)) {
        t.local_recordings[t.scheduled_take->start_key] = finished->path;
        t.take_recorded = true;
        // The session may have moved on to another start time. The file is kept under its own key
        // either way, but the duration is reported only while the session still names this take.
        const bool same_take = t.session && t.session->start_at_ms &&
                               start_key(*t.session->start_at_ms) == t.scheduled_take->start_key;
        if (t.capture_origin && same_take) {
            out.cloud(
                cloud::command::ReportCapture{seconds_of(finished->duration), *t.capture_origin});
        }
    } else if (const auto* started =
                   std::get_if<engine::EngineEvent::RecordingStarted>(&event.kind)) {
        // Kept for the final report, which repeats it with the duration, and as the sign that the
        // take really started. This first report has no duration yet.
        t.capture_origin = started->started_wall;
        out.cloud(cloud::command::ReportCapture{std::nullopt, started->started_wall});
    }
}

// Returns the time until the next call is needed, or nothing when no stop is waiting.
std::optional<recorder_support::Duration> schedule_synced_start(SessionTracker& t,
                                                                engine::RecordingState engine_state,
                                                                const TrackerOutputs& out,
                                                                const TrackerClock& clock) {
    if (!t.session) return std::nullopt;
    const cloud::CaptureSession session = t.session->clone();

    queue_uploads(t, session, out);
    schedule_start(t, session, engine_state, out, clock);

    const std::optional<double> stop_time = stop_time_of(session);
    // Comes after schedule_start, which sets scheduled_take and clears the old deadline. The
    // deadline is set once per take; stop_done keeps later Stopped snapshots from arming it again.
    if (stop_time && !t.stop_deadline && !t.stop_done && t.scheduled_take) {
        t.stop_deadline =
            cloud::server_ms_to_instant_at(t.clock_offset_ms, *stop_time, clock.unix_ms, clock.now);
    }

    if (!t.stop_deadline) return std::nullopt;
    // With a deadline 200 ms ahead this returns 200 ms; once the clock reaches it, the engine
    // state decides.
    if (clock.now < *t.stop_deadline) return *t.stop_deadline - clock.now;
    switch (engine_state) {
        case engine::RecordingState::Recording:
            out.engine({engine::EngineCommand::Stop{}});
            t.stop_deadline.reset();
            t.stop_done = true;
            return std::nullopt;
        case engine::RecordingState::Idle:
            // A capture_origin here means the take has already run and ended. Without one, a timed
            // stop keeps retrying because the start may still be to come; a stop time of 0 does
            // not wait.
            if (t.capture_origin || stop_time == 0.0) {
                t.stop_deadline.reset();
                t.stop_done = true;
                return std::nullopt;
            }
            return kStopRetry;
        case engine::RecordingState::Configuring:
        case engine::RecordingState::Stopping:
            return kStopRetry;
    }
    return kStopRetry;
}

// Sending comes before Preparing, and Preparing before Finalising; nothing is returned when no
// upload is under way or expected.
std::optional<UploadIndicator> upload_indicator(const SessionTracker& t) {
    if (!t.upload_progress.empty()) {
        UploadIndicator::Sending sending;
        for (const auto& [pov, bytes] : t.upload_progress) {
            // Queued uploads without byte counts are left out of the sums: 30 of 100, 0 of 50 and
            // one empty entry give 30 of 150 with a count of 2.
            if (!bytes) continue;
            sending.done += bytes->first;
            sending.total += bytes->second;
            ++sending.count;
        }
        if (sending.count > 0) return UploadIndicator{sending};
        return UploadIndicator{UploadIndicator::Preparing{}};
    }
    if (!t.session) return std::nullopt;
    bool scheduled_pending = false;
    for (const auto& take : t.session->takes) {
        const cloud::TakeUpload* upload = my_upload(take);
        if (!upload || upload->status != cloud::UploadState::Pending || !take.review_id) continue;
        const std::uint64_t key = start_key(take.start_at_ms);
        if (t.local_recordings.contains(key)) return UploadIndicator{UploadIndicator::Preparing{}};
        // The scheduled take has no file yet. This is only noted, because a later take in the list
        // may have one ready, and Preparing then wins.
        if (t.scheduled_take && t.scheduled_take->start_key == key) scheduled_pending = true;
    }
    if (scheduled_pending) return UploadIndicator{UploadIndicator::Finalising{}};
    return std::nullopt;
}

}  // namespace trevalon
