// The session tracker on a fake clock: scheduling, stopping, capture reports, upload queueing
// and the upload indicator.
#include "trevalon/session_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sent_commands.h"

namespace trevalon {
namespace {

namespace cloud = recorder_cloud;
namespace engine = recorder_engine;
using engine::RecordingState;
using namespace std::chrono_literals;

constexpr double kT0 = 1'700'000'000'000.0;  // the fake clock's Unix ms, offset 0

// Stands in for both workers by storing what the tracker sends. The callbacks capture this, so the
// Recorder must stay in place for as long as the outputs are used.
struct Recorder : testing::SentCommands {
    TrackerOutputs outputs() {
        return {[this](engine::EngineCommand c) { engine.push_back(std::move(c)); },
                [this](cloud::CloudCommand c) { cloud.push_back(std::move(c)); }};
    }
};

// Both clocks advance from the one ms field, so the monotonic instant and the Unix time cannot
// drift apart. The base of 1000 hours leaves room for instants before now.
struct FakeClock {
    recorder_support::Instant base = recorder_support::Instant{} + 1000h;
    double ms = 0;  // elapsed since kT0
    TrackerClock at() const {
        return {base + std::chrono::duration_cast<recorder_support::Duration>(
                           std::chrono::duration<double, std::milli>(ms)),
                kT0 + ms};
    }
};

// The id defaults to "s1", so successive calls describe the same session. Passing another id makes
// the tracker see a new one.
cloud::CaptureSession session(cloud::CaptureSessionState status, std::optional<double> start,
                              std::optional<double> stop = std::nullopt, std::string id = "s1") {
    cloud::CaptureSession s;
    s.id = std::move(id);
    s.invite_code = "ABCD";
    s.status = status;
    s.start_at_ms = start;
    s.stop_at_ms = stop;
    return s;
}

// A review id marks the take as published, and passing nullopt makes one that is not. The id is
// the same for all takes, so the start time is what tells them apart.
cloud::Take published_take(double start, std::vector<cloud::TakeUpload> uploads,
                           std::optional<std::string> review = "rev-1") {
    cloud::Take t;
    t.id = "take";
    t.review_id = std::move(review);
    t.start_at_ms = start;
    t.uploads = std::move(uploads);
    return t;
}

// me marks the slot as this player's. The upload id is derived from pov, so slot("p1", true) has
// "u-p1".
cloud::TakeUpload slot(std::string pov, bool me,
                       cloud::UploadState status = cloud::UploadState::Pending,
                       std::string name = "alice") {
    return cloud::TakeUpload{"u-" + pov, std::move(name), me, std::move(pov), status};
}

// wall is the value that must come back as started_at in the capture reports.
engine::EngineEvent started(std::uint64_t wall) {
    return {engine::EngineEvent::RecordingStarted{"/tmp/x.mp4", {}, wall, {}}};
}
engine::EngineEvent finished(std::filesystem::path path, std::chrono::nanoseconds duration) {
    return {engine::EngineEvent::RecordingFinished{std::move(path), "libx264", duration, 90, 1000,
                                                   1280, 720}};
}

double ms_of(recorder_support::Duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The text that apply_cloud_event returns is dropped here, as these tests look at the tracker's
// state.
void set_session(SessionTracker& t, cloud::CaptureSession s) {
    (void)apply_cloud_event(t, cloud::event::Session{std::move(s)});
}

TEST(StartKey, TruncatesAndSaturates) {
    // Converting a double outside the target's range is undefined in C++, so such values must be
    // clamped first. 1.8446744073709552e19 is 2^64, one more than the largest key, and has to
    // saturate. 9007199254740992 is 2^53 and must convert exactly.
    const struct {
        double in;
        std::uint64_t key;
    } cases[] = {
        {1234.9, 1234},
        {0.0, 0},
        {-5.0, 0},
        {std::nan(""), 0},
        {1.8446744073709552e19, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
        {9007199254740992.0, 9007199254740992ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(start_key(c.in), c.key) << c.in;
}

// The service clock is 250 ms ahead, so a start at kT0 + 2250 on the service falls at kT0 + 2000
// here, 2000 ms from now. Applying the same snapshot again must not send a second StartAt.
TEST(SessionTracker, RepeatedSnapshotsScheduleOneStartAtTheServerInstant) {
    SessionTracker t;
    Recorder r;
    FakeClock clock;
    (void)apply_cloud_event(t, cloud::event::ClockSynced{250.0});  // service 250 ms ahead
    set_session(t, session(cloud::CaptureSessionState::Recording, kT0 + 2250.0));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at()),
                  std::nullopt);
        set_session(t, session(cloud::CaptureSessionState::Recording, kT0 + 2250.0));
    }
    ASSERT_EQ(r.engine_count<engine::EngineCommand::StartAt>(), 1);
    const auto& at = std::get<engine::EngineCommand::StartAt>(r.engine[0].kind).at;
    EXPECT_NEAR(ms_of(at - clock.at().now), 2000.0, 1.0);
    // The key comes from the service's own start time, without the clock offset, so it still
    // matches that take in later snapshots.
    EXPECT_EQ(t.scheduled_take, (ScheduledTake{"s1", start_key(kT0 + 2250.0)}));
}

TEST(SessionTracker, PastStartStillStartsAndANewTakeWaitsForIdle) {
    SessionTracker t;
    Recorder r;
    FakeClock clock;
    set_session(t, session(cloud::CaptureSessionState::Recording, kT0 - 5000.0));
    (void)schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at());
    ASSERT_EQ(r.engine_count<engine::EngineCommand::StartAt>(), 1);
    // A start that is 5 s late is sent at once, with an instant that is not in the future.
    EXPECT_LE(std::get<engine::EngineCommand::StartAt>(r.engine[0].kind).at, clock.at().now);

    // A second take while the engine still records is scheduled only once it is Idle again.
    set_session(t, session(cloud::CaptureSessionState::Recording, kT0 + 60000.0));
    (void)schedule_synced_start(t, RecordingState::Recording, r.outputs(), clock.at());
    EXPECT_EQ(r.engine_count<engine::EngineCommand::StartAt>(), 1);
    (void)schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at());
    EXPECT_EQ(r.engine_count<engine::EngineCommand::StartAt>(), 2);
}

// Each case schedules a take that began 1 s ago, then applies a snapshot with the case's status
// and stop time. It checks the commands sent, the delay until the next call and whether the
// deadline is kept.
TEST(SessionTracker, StopInstants) {
    struct Case {
        const char* name;
        cloud::CaptureSessionState status;
        // An offset in milliseconds: -10 is a stop that passed 10 ms ago, and 1500 is one still to
        // come.
        std::optional<double> stop_at;  // from kT0
        RecordingState engine;
        // Whether the tracker was told that the recording started. For an idle engine past its
        // stop, this separates a recording not yet begun, worth waiting for, from one that has
        // already ended.
        bool origin_known;
        int stops;  // Stop commands sent at now
        // The delay after which the tracker asks to be called again, or nullopt when it has
        // nothing left to wait for.
        std::optional<recorder_support::Duration> again;
        bool deadline_kept;
    };
    const Case cases[] = {
        {"back to lobby while recording stops at once", cloud::CaptureSessionState::Lobby,
         std::nullopt, RecordingState::Recording, true, 1, std::nullopt, false},
        {"lobby with an engine that never started drops the deadline",
         cloud::CaptureSessionState::Lobby, std::nullopt, RecordingState::Idle, false, 0,
         std::nullopt, false},
        {"stop reached while idle without origin waits 50 ms", cloud::CaptureSessionState::Stopped,
         -10.0, RecordingState::Idle, false, 0, 50ms, true},
        {"stop reached after the recording ended gives up", cloud::CaptureSessionState::Stopped,
         -10.0, RecordingState::Idle, true, 0, std::nullopt, false},
        {"stop reached while configuring waits 50 ms", cloud::CaptureSessionState::Stopped, -10.0,
         RecordingState::Configuring, true, 0, 50ms, true},
        {"stop in the future returns the time left", cloud::CaptureSessionState::Stopped, 1500.0,
         RecordingState::Recording, true, 0, 1500ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTracker t;
        Recorder r;
        FakeClock clock;
        // The tracker needs a scheduled take before the case's snapshot arrives, and the call
        // below creates it.
        set_session(t, session(cloud::CaptureSessionState::Recording, kT0 - 1000.0));
        (void)schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at());
        if (c.origin_known) on_engine_event(t, started(1), r.outputs());
        // The start time is repeated unchanged, so the snapshot is about the take already
        // scheduled and not a new one.
        set_session(t, session(c.status, kT0 - 1000.0,
                               c.stop_at ? std::optional(kT0 + *c.stop_at) : std::nullopt));
        const auto again = schedule_synced_start(t, c.engine, r.outputs(), clock.at());
        EXPECT_EQ(r.engine_count<engine::EngineCommand::Stop>(), c.stops);
        if (c.again) {
            ASSERT_TRUE(again.has_value());
            // The 1 ms tolerance absorbs rounding between floating-point milliseconds and clock
            // durations.
            EXPECT_NEAR(ms_of(*again), ms_of(*c.again), 1.0);
        } else {
            EXPECT_FALSE(again.has_value());
        }
        EXPECT_EQ(t.stop_deadline.has_value(), c.deadline_kept);
    }
}

TEST(SessionTracker, StopWaitsForTheEngineToRecordThenStopsOnce) {
    SessionTracker t;
    Recorder r;
    FakeClock clock;
    set_session(t, session(cloud::CaptureSessionState::Recording, kT0 + 100.0));
    (void)schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at());
    // The stop, at 50 ms, comes before the start, at 100 ms. With the clock still at 0, the
    // tracker asks to be called again in 50 ms.
    set_session(t, session(cloud::CaptureSessionState::Stopped, kT0 + 100.0, kT0 + 50.0));
    EXPECT_EQ(schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at()), 50ms);
    // At 200 ms both instants have passed and the engine records, so the first call sends Stop.
    // The second finds stop_done set and sends nothing.
    clock.ms = 200;
    on_engine_event(t, started(5), r.outputs());
    EXPECT_EQ(schedule_synced_start(t, RecordingState::Recording, r.outputs(), clock.at()),
              std::nullopt);
    EXPECT_EQ(schedule_synced_start(t, RecordingState::Recording, r.outputs(), clock.at()),
              std::nullopt);
    EXPECT_EQ(r.engine_count<engine::EngineCommand::Stop>(), 1);
    EXPECT_TRUE(t.stop_done);
}

TEST(SessionTracker, CaptureReportsAndRecordedFiles) {
    SessionTracker t;
    Recorder r;
    FakeClock clock;
    // Nothing scheduled: a local recording is neither remembered nor reported.
    on_engine_event(t, started(7), r.outputs());
    // Without a scheduled take there is no start key to file the recording under, so neither event
    // leaves a trace.
    on_engine_event(t, finished("/v/local.mp4", 3s), r.outputs());
    EXPECT_TRUE(r.cloud.empty());
    EXPECT_TRUE(t.local_recordings.empty());

    set_session(t, session(cloud::CaptureSessionState::Recording, kT0 + 10.0));
    (void)schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at());
    on_engine_event(t, started(42), r.outputs());
    on_engine_event(t, finished("/v/take1.mp4", 2500ms), r.outputs());
    // One report goes out when recording starts, without a duration, and another when it finishes,
    // with 2500 ms given as 2.5 seconds. Both carry the start's wall time, 42.
    const auto reports = r.cloud_of<cloud::command::ReportCapture>();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].duration_seconds, std::nullopt);
    EXPECT_EQ(reports[0].started_at, 42u);
    EXPECT_EQ(reports[1].duration_seconds, 2.5);
    EXPECT_EQ(reports[1].started_at, 42u);
    // The file is stored under the key of the scheduled start, which is how a published take finds
    // it later.
    EXPECT_EQ(t.local_recordings.at(start_key(kT0 + 10.0)), "/v/take1.mp4");

    // A recording made after the take's own has finished is not this take's.
    on_engine_event(t, started(99), r.outputs());
    on_engine_event(t, finished("/v/later.mp4", 1s), r.outputs());
    EXPECT_EQ(r.cloud_of<cloud::command::ReportCapture>().size(), 2u);
    // The later recording must not overwrite the take's file, or the wrong video would be
    // uploaded.
    EXPECT_EQ(t.local_recordings.at(start_key(kT0 + 10.0)), "/v/take1.mp4");
}

TEST(SessionTracker, FinishAfterTheStartMovedStoresTheFileWithoutDuration) {
    SessionTracker t;
    Recorder r;
    FakeClock clock;
    set_session(t, session(cloud::CaptureSessionState::Recording, kT0 + 10.0));
    (void)schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at());
    on_engine_event(t, started(42), r.outputs());
    // The session moves to another start while the first take is still being recorded.
    set_session(t, session(cloud::CaptureSessionState::Recording, kT0 + 90000.0));
    on_engine_event(t, finished("/v/take1.mp4", 2s), r.outputs());
    // The file still belongs to the start it was scheduled for, so the old key is used. The one
    // report counted below is that of the start: no duration is sent for a take the session has
    // left.
    EXPECT_EQ(t.local_recordings.at(start_key(kT0 + 10.0)), "/v/take1.mp4");
    EXPECT_EQ(r.cloud_of<cloud::command::ReportCapture>().size(), 1u);
}

TEST(SessionTracker, PublishedTakesAreQueuedOnceWithThisPlayersFile) {
    SessionTracker t;
    Recorder r;
    FakeClock clock;
    const double start1 = kT0 + 10.0, start2 = kT0 + 20000.0, start3 = kT0 + 40000.0;
    // A change of session clears local_recordings, so "s1" is set before the files are filled in,
    // and the snapshot below keeps the same id.
    set_session(t, session(cloud::CaptureSessionState::Recording, start1));
    // The files are written straight into the tracker, which spares the test three rounds of
    // engine events.
    t.local_recordings[start_key(start1)] = "/v/t1.mp4";
    t.local_recordings[start_key(start2)] = "/v/t2.mp4";
    t.local_recordings[start_key(start3)] = "/v/t3.mp4";

    auto s = session(cloud::CaptureSessionState::Lobby, std::nullopt);
    s.takes = {
        // Two slots marked as this player's: only the first counts.
        published_take(start1, {slot("other", false), slot("p1", true), slot("p1b", true)}),
        // Already uploading on the service: not queued again.
        published_take(start2, {slot("p2", true, cloud::UploadState::Uploading)}),
        // Not yet published: no review.
        published_take(start3, {slot("p3", true)}, std::nullopt),
        // Published but never recorded here.
        published_take(kT0 + 60000.0, {slot("p4", true)}),
    };
    set_session(t, s);
    // The second pass sees the same published takes and must not queue the upload again.
    for (int i = 0; i < 2; ++i) {
        (void)schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at());
    }
    const auto queued = r.cloud_of<cloud::command::QueueUpload>();
    ASSERT_EQ(queued.size(), 1u);
    // The job joins the take's review id, the slot's pov and player name, and the file found
    // through the start key.
    EXPECT_EQ(queued[0].job, (cloud::UploadJob{"rev-1", "p1", "/v/t1.mp4", "alice"}));
    EXPECT_TRUE(t.upload_progress.contains("p1"));
    // A queued upload has an entry without byte counts until progress arrives, and the indicator
    // shows that state as Preparing.
    EXPECT_FALSE(t.upload_progress.at("p1").has_value());
    EXPECT_EQ(upload_indicator(t), (UploadIndicator{UploadIndicator::Preparing{}}));
}

TEST(SessionTracker, ANewSessionResetsTheTakeButKeepsUploadProgress) {
    SessionTracker t;
    Recorder r;
    FakeClock clock;
    set_session(t, session(cloud::CaptureSessionState::Recording, kT0 + 10.0));
    (void)schedule_synced_start(t, RecordingState::Idle, r.outputs(), clock.at());
    // The key and the upload name are arbitrary: they are there to show that the reset empties
    // both containers.
    t.local_recordings[1] = "/v/a.mp4";
    t.queued_uploads.insert("p");
    (void)apply_cloud_event(t, cloud::event::UploadProgress{"p", 4, 10});
    // The different id "s2" is what triggers the reset. The new state alone would not, as a return
    // to the lobby is normal within a session.
    set_session(t, session(cloud::CaptureSessionState::Lobby, std::nullopt, std::nullopt, "s2"));
    EXPECT_FALSE(t.scheduled_take.has_value());
    EXPECT_TRUE(t.local_recordings.empty());
    EXPECT_TRUE(t.queued_uploads.empty());
    // An upload may outlast the session it came from, so its count of 4 out of 10 bytes must
    // survive.
    EXPECT_EQ(t.upload_progress.at("p"), (UploadBytes{4, 10}));
}

TEST(SessionTracker, CloudEventTextsAndState) {
    SessionTracker t;
    // Starts a search for "zel", so that the results for "other" count as outdated and those for
    // "zel" are taken.
    t.game_search = GameSearch{"zel", "zel", {}, std::nullopt};
    const cloud::GameSummary zelda{"g1", "Zelda", std::nullopt, std::nullopt};
    struct Case {
        cloud::CloudEvent event;
        std::optional<std::string> text;
    };
    // The rows run in order on one tracker and build on each other: SignedIn ends the pending
    // sign-in, and UploadDone removes the entry of "p" opened by UploadStarted. The checks after
    // the loop see the combined state.
    const Case cases[] = {
        {cloud::event::SignInStarted{}, std::nullopt},
        {cloud::event::SignedIn{{"u1", "alice"}}, "Connecté à Morwick : alice"},
        {cloud::event::UploadStarted{"p"}, std::nullopt},
        {cloud::event::UploadDone{"p", "https://x/r"}, "Vidéo envoyée sur Morwick"},
        {cloud::event::UploadFailed{"q", "HTTP 500"}, "Échec de l'envoi de la vidéo : HTTP 500"},
        {cloud::event::GameSearchResults{"other", {zelda}}, std::nullopt},
        {cloud::event::GameSearchResults{"zel", {zelda}}, std::nullopt},
        {cloud::event::Error{"l'hôte a fermé la session"}, "l'hôte a fermé la session"},
        {cloud::event::BugReportFailed{"x"}, std::nullopt},
        {cloud::event::ClockSynced{12.5}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_cloud_event(t, c.event), c.text);
    EXPECT_EQ(t.account, (cloud::UserInfo{"u1", "alice"}));
    EXPECT_FALSE(t.sign_in_pending);
    EXPECT_TRUE(t.upload_progress.empty());
    // The count comes from the failure of "q", which leaves no progress entry behind although it
    // was not announced by UploadStarted.
    EXPECT_EQ(t.upload_failures, 1u);
    // One result shows that the answer for "other" was dropped rather than stored or appended.
    EXPECT_EQ(t.game_search->results, std::vector<cloud::GameSummary>{zelda});
    EXPECT_EQ(t.clock_offset_ms, 12.5);
    (void)apply_cloud_event(t, cloud::event::SignedOut{});
    EXPECT_FALSE(t.account.has_value());
}

TEST(UploadIndicator, SumsAndStates) {
    SessionTracker t;
    EXPECT_EQ(upload_indicator(t), std::nullopt);
    t.upload_progress["a"] = UploadBytes{4, 10};
    t.upload_progress["b"] = UploadBytes{1, 2};
    t.upload_progress["c"] = std::nullopt;
    // Uploads with known sizes are added up: 4 + 1 = 5 bytes sent out of 10 + 2 = 12, over 2
    // uploads. "c" has no counts yet and is left out of the sums and of the number.
    EXPECT_EQ(upload_indicator(t), (UploadIndicator{UploadIndicator::Sending{5, 12, 2}}));

    // The scheduled take is published with this player's slot pending, file not there yet.
    t.upload_progress.clear();
    const double start = kT0 + 10.0;
    auto s = session(cloud::CaptureSessionState::Lobby, std::nullopt);
    s.takes = {published_take(start, {slot("p", true)})};
    set_session(t, s);
    // A pending slot alone shows nothing: the take must also be the one this tracker scheduled.
    EXPECT_EQ(upload_indicator(t), std::nullopt);
    t.scheduled_take = ScheduledTake{"s1", start_key(start)};
    // The take matches by session id and start key, but its file is not known yet, so the
    // recording is still being finished.
    EXPECT_EQ(upload_indicator(t), (UploadIndicator{UploadIndicator::Finalising{}}));
    // Once the file is known under the same key, the indicator moves on to Preparing, even before
    // an upload is queued.
    t.local_recordings[start_key(start)] = "/v/t.mp4";
    EXPECT_EQ(upload_indicator(t), (UploadIndicator{UploadIndicator::Preparing{}}));
}

}  // namespace
}  // namespace trevalon
