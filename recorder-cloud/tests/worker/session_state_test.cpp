// Following the session on the cloud thread: snapshots and their events, poll answers, the
// marker queue, and how failed calls reach the user; a worker driven step by step against
// the fake service.
#include <gtest/gtest.h>

#include "cloud_worker_fixture.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/server_clock.h"

namespace recorder_cloud {
namespace {

using namespace recorder_cloud::testing;
using fake_morwick::FakeMorwick;
using Names = std::vector<std::string>;

// Capture times count 100-nanosecond ticks, so 10'000 ticks are one millisecond. A marker at
// kEpoch + 10'000'000 is therefore 1000 ms after the Unix epoch, before the clock offset is added.
constexpr std::uint64_t kEpoch = recorder_support::kFiletimeUnixEpoch;

// Each test starts with a session open, no events waiting and an empty request log, so the counts
// and event lists below cover only what the test itself causes.
class SessionFollowing : public ::testing::Test {
  protected:
    SessionFollowing() {
        add_ana(fake);
        id = w.open_session();
        fake.clear_requests();
    }

    // The session as the fake shows it, with a chosen service time.
    std::string session_body(double server_now_ms, const char* status = nullptr) {
        // Starts from the fake's own view and changes only the chosen fields. Two calls with the
        // same time thus give equal snapshots as long as the session at the fake does not change.
        auto view = fake.session_view(id);
        view["serverNowMs"] = server_now_ms;
        if (status) view["status"] = status;
        return view.dump();
    }

    std::string markers_path() const { return session_path(id) + "/markers"; }

    // Must be declared before the worker, whose construction asks it for its base address.
    FakeMorwick fake;
    DirectWorker w{fake};
    std::string id;
};

TEST_F(SessionFollowing, PollAnswersAndTheirEvents) {
    struct Case {
        const char* what;
        std::vector<fake_morwick::ScriptedReply> polls;
        Names events;
        bool session_left;
    };
    // The cases share one worker and run in order. In the first, time 5 differs from the stored
    // snapshot and emits, and the second identical reply is silent; in the second, 7 and then 8
    // both emit because serverNowMs is part of the comparison.
    const std::vector<Case> cases = {
        {"identical replies",
         {reply(200, session_body(5)), reply(200, session_body(5))},
         {"Session(some)"},
         true},
        {"only serverNowMs differs",
         {reply(200, session_body(7)), reply(200, session_body(8))},
         {"Session(some)", "Session(some)"},
         true},
        {"404", {error_reply(404)}, {"Session(none)"}, false},
        {"403", {error_reply(403)}, {"Session(none)"}, false},
        {"closed by the host",
         {reply(200, session_body(5, "closed"))},
         {"Session(some)", "Error(l'hôte a fermé la session)", "Session(none)"},
         false},
        {"500 is reported",
         {error_reply(500)},
         {"Error(refusé par Morwick (500) : errors.scripted)"},
         true},
    };
    for (const auto& c : cases) {
        // A case that ended the session leaves none for the next one. open_session drains its own
        // events, so they do not show up in the case's list.
        if (!w.worker.session) id = w.open_session();
        for (const auto& r : c.polls) {
            // One reply is scripted for each step, so each poll gets exactly the answer meant for
            // it.
            fake.script("GET", session_path(id), r);
            session_step(w.worker);
        }
        EXPECT_EQ(names(w.drain()), c.events) << c.what;
        EXPECT_EQ(w.worker.session.has_value(), c.session_left) << c.what;
        fake.clear_scripts();
    }
}

TEST_F(SessionFollowing, RefusedTokenInAPollSignsOut) {
    // Stored under the account derived from the API address, the same key the sign-out has to
    // remove for the store to end up empty.
    w.store.secrets[credential_account(fake.base_url())] = kToken;
    // Two failures: one for the attempt AddMarker makes at once, one for a retry during
    // session_step. The marker is thus still queued when the 401 is handled, and the empty queue
    // at the end is the sign-out's doing.
    fake.script("POST", markers_path(), error_reply(503), 2);
    handle_command(w.worker, command::AddMarker{kEpoch});
    ASSERT_EQ(w.worker.marker_queue.size(), 1u);
    w.drain();
    fake.script("GET", session_path(id), error_reply(401));

    session_step(w.worker);

    // The order matters to the interface: the session goes first, then the sign-in state, and the
    // reason comes last.
    EXPECT_EQ(names(w.drain()),
              (Names{"Session(none)", "SignedOut", "Error(non connecté à Morwick)"}));
    EXPECT_FALSE(w.worker.api.token());
    EXPECT_TRUE(w.store.secrets.empty());
    EXPECT_TRUE(w.worker.marker_queue.empty());
}

TEST_F(SessionFollowing, TransientMarkerFailuresKeepTheHead) {
    struct Case {
        const char* what;
        fake_morwick::ScriptedReply failure;
    };
    fake_morwick::ScriptedReply drop;
    drop.drop = true;
    const std::vector<Case> cases = {
        {"503", error_reply(503)}, {"429", error_reply(429)}, {"connection lost", drop}};
    std::vector<double> posted;
    for (const auto& c : cases) {
        fake.script("POST", markers_path(), c.failure);
        // Gives 1000, 1001 and 1002 ms after the epoch in turn, so each case's marker can be told
        // apart at the fake.
        std::uint64_t at = kEpoch + 10'000 * (1000 + posted.size());
        handle_command(w.worker, command::AddMarker{at});
        EXPECT_EQ(w.worker.marker_queue.size(), 1u) << c.what;
        EXPECT_TRUE(of_type<event::Error>(w.drain()).empty()) << c.what;
        // The list still holds only the earlier cases' markers: the failed attempt recorded
        // nothing.
        EXPECT_EQ(fake.markers(id), posted) << c.what;

        session_step(w.worker);  // the next wake-up retries it
        posted.push_back(to_server_ms(at, w.worker.clock_offset));
        EXPECT_TRUE(w.worker.marker_queue.empty()) << c.what;
        // Comparing the whole list also shows that the retry posted the marker once and in order.
        EXPECT_EQ(fake.markers(id), posted) << c.what;
    }
}

TEST_F(SessionFollowing, RefusedMarkerIsDroppedAndTheNextPosted) {
    fake.script("POST", markers_path(), error_reply(503));
    handle_command(w.worker, command::AddMarker{kEpoch + 10'000});
    // The second AddMarker first retries the head, which uses up this 400. The first marker is
    // dropped, and the second meets no script and is posted in the same call.
    fake.script("POST", markers_path(), error_reply(400));
    handle_command(w.worker, command::AddMarker{kEpoch + 20'000});

    auto errors = of_type<event::Error>(w.drain());
    // Only the 400 is reported; the 503 before it stays silent because the marker was kept.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text,
              "Marqueur non enregistré : refusé par Morwick (400) : errors.scripted");
    EXPECT_EQ(fake.markers(id),
              std::vector<double>{to_server_ms(kEpoch + 20'000, w.worker.clock_offset)});
    EXPECT_TRUE(w.worker.marker_queue.empty());
}

TEST_F(SessionFollowing, MarkerQueueHoldsTwoHundredOldestFirstOnTheServiceClock) {
    // The fraction .25 is exact in a double, so the markers can be compared for equality without a
    // tolerance.
    w.worker.clock_offset = 86'400'000.25;  // the service a day ahead
    // With -1 the failure lasts until clear_scripts, so none of the 201 markers leaves the queue
    // early.
    fake.script("POST", markers_path(), error_reply(503), -1);
    std::vector<double> expected;
    for (int i = 0; i < 201; ++i) {
        // A step of 12'345 ticks is 1.2345 ms, so the times fall between whole milliseconds and
        // rounding to them would show in the comparison.
        std::uint64_t at = kEpoch + 17'000'000'000'000'000ULL + 12'345ULL * i;
        handle_command(w.worker, command::AddMarker{at});
        // At the limit the newcomer is refused rather than the oldest evicted, so the expected
        // list is markers 0 to 199.
        if (i < 200) expected.push_back(to_server_ms(at, w.worker.clock_offset));
    }
    EXPECT_EQ(w.worker.marker_queue.size(), 200u);
    EXPECT_TRUE(w.drain().empty());  // the 201st is dropped silently

    fake.clear_scripts();
    // A single step empties the whole queue, not just its head.
    session_step(w.worker);
    EXPECT_EQ(fake.markers(id), expected);
}

TEST_F(SessionFollowing, CommandsThatNeedASession) {
    handle_command(w.worker, command::LeaveSession{});
    EXPECT_EQ(names(w.drain()), Names{"Session(none)"});
    EXPECT_EQ(fake.requests_to("POST", session_path(id) + "/leave").size(), 1u);
    handle_command(w.worker, command::LeaveSession{});  // nothing left to leave: silent
    EXPECT_TRUE(w.drain().empty());

    const std::string no_session = "Error(refusé par Morwick (0) : aucune session)";
    const std::vector<CloudCommand> commands = {
        command::SetReady{true},
        command::SendGameHint{},
        command::StartSession{},
        command::StopSession{},
        command::ReportCapture{{}, kEpoch},
        command::AddMarker{kEpoch},
        command::Discard{},
        command::Publish{"Titre", std::nullopt},
    };
    for (const auto& c : commands) {
        // Refilled for each command, so that Publish is seen to clear the markers even though it
        // fails for want of a session.
        w.worker.marker_queue = {1, 2};
        handle_command(w.worker, c);
        EXPECT_EQ(names(w.drain()), Names{no_session}) << c.index();
        if (std::holds_alternative<command::Publish>(c)) {
            EXPECT_TRUE(w.worker.marker_queue.empty());
        }
    }
    // The commands above are refused locally, which is also why their error shows status 0: no
    // request was sent.
    EXPECT_EQ(fake.requests().size(), 1u);  // only the first leave
}

TEST_F(SessionFollowing, SessionRepliesAreApplied) {
    // Already set by opening the session. The origin lies 10'000'000 ticks after the epoch, so
    // both the request and the stored participant must show 1000 plus this offset.
    const double offset = *w.worker.clock_offset;
    handle_command(w.worker, command::ReportCapture{2.5, kEpoch + 10'000'000});
    handle_command(w.worker, command::SetReady{true});
    handle_command(w.worker, command::SetReady{true});  // same reply but a later serverNowMs
    auto report = fake.requests_to("POST", session_path(id) + "/report");
    ASSERT_EQ(report.size(), 1u);
    auto body = nlohmann::json::parse(report[0].body);
    EXPECT_EQ(body["originMs"].get<double>(), 1000 + offset);
    EXPECT_EQ(body["durationSeconds"].get<double>(), 2.5);
    // One for the report and one for each SetReady, the second of which differs only in its time.
    EXPECT_EQ(of_type<event::Session>(w.drain()).size(), 3u);
    ASSERT_TRUE(w.worker.session);
    EXPECT_TRUE(w.worker.session->participants.at(0).is_ready);
    EXPECT_EQ(w.worker.session->participants.at(0).capture_origin_ms, 1000 + offset);
}

TEST(SessionSnapshot, OnlyAChangeEmits) {
    FakeMorwick fake;
    DirectWorker w(fake);
    CaptureSession s;
    s.id = "s1";
    // This worker has not opened a session, so the first empty state meets an empty state.
    apply_session_state(w.worker, std::nullopt);  // nothing stored: no event
    apply_session_state(w.worker, s);
    apply_session_state(w.worker, s);
    CaptureSession nan = s;
    // A snapshot with a NaN differs even from its own copy, so applying it twice emits twice
    // instead of once.
    nan.start_at_ms = std::nan("");
    apply_session_state(w.worker, nan);
    apply_session_state(w.worker, nan);  // a NaN is never equal
    apply_session_state(w.worker, std::nullopt);
    apply_session_state(w.worker, std::nullopt);
    EXPECT_EQ(names(w.drain()),
              (Names{"Session(some)", "Session(some)", "Session(some)", "Session(none)"}));
    // One wake-up for each event sent; the three unchanged applications cause none.
    EXPECT_EQ(w.wakes, 4);
}

}  // namespace
}  // namespace recorder_cloud
