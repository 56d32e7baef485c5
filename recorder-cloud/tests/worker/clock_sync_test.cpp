// Measuring the service clock against the fake service, with scripted local clocks where the
// choice of sample must be exact, and the 60 s resynchronisation of the session step.
#include <gtest/gtest.h>

#include <cmath>

#include "cloud_worker_fixture.h"
#include "recorder_cloud/server_clock.h"
#include "test_support/log_recorder.h"

namespace recorder_cloud {
namespace {

using namespace recorder_cloud::testing;
using fake_morwick::FakeMorwick;

constexpr std::uint64_t kEpoch = recorder_support::kFiletimeUnixEpoch;

// A wall clock that gives the listed Unix milliseconds one after the other.
std::function<std::uint64_t()> scripted_wall(std::vector<double> ms) {
    auto values = std::make_shared<std::vector<double>>(std::move(ms));
    auto next = std::make_shared<std::size_t>(0);
    return [values, next] {
        double v = (*values)[std::min(*next, values->size() - 1)];
        ++*next;
        return kEpoch + static_cast<std::uint64_t>(v * 10'000);
    };
}

void script_times(FakeMorwick& fake, const std::vector<double>& now_ms) {
    for (double v : now_ms)
        fake.script("GET", "/time", reply(200, "{\"nowMs\":" + std::to_string(v) + "}"));
}

TEST(ClockSync, ChoosesTheQuickestEarliestSample) {
    FakeMorwick fake;
    add_ana(fake);
    DirectWorker w(fake);
    const std::vector<double> rtts = {40, 12, 12, 30, 50, 12};
    std::vector<double> wall;
    std::vector<double> server;
    for (std::size_t i = 0; i < rtts.size(); ++i) {
        double t0 = 10'000 + 1000.0 * i;
        wall.push_back(t0);
        wall.push_back(t0 + rtts[i]);
        server.push_back(t0 + 2500 + 10.0 * i);  // each sample gives a different offset
    }
    script_times(fake, server);
    w.worker.clock.wall_filetime = scripted_wall(wall);
    const auto mono = recorder_support::Instant(std::chrono::seconds(1234));
    w.worker.clock.monotonic = [mono] { return mono; };

    ASSERT_TRUE(sync_server_clock(w.worker).ok());

    const double expected = server[1] - (wall[2] + wall[3]) * 0.5;  // 2500 + 10 - 6
    EXPECT_EQ(fake.requests_to("GET", "/time").size(), 6u);
    EXPECT_EQ(w.worker.clock_offset, expected);
    EXPECT_EQ(w.worker.last_clock_sync, mono);
    auto events = w.drain();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<event::ClockSynced>(events[0]));
    EXPECT_EQ(std::get<event::ClockSynced>(events[0]).offset_ms, expected);
    EXPECT_GE(w.wakes, 1);
}

TEST(ClockSync, AFailedRequestKeepsTheOffset) {
    FakeMorwick fake;
    add_ana(fake);
    DirectWorker w(fake);
    fake.script("GET", "/time", {}, 3);  // three normal answers
    fake.script("GET", "/time", error_reply(500));
    w.worker.clock_offset = 42;

    auto synced = sync_server_clock(w.worker);

    ASSERT_FALSE(synced.ok());
    ASSERT_TRUE(synced.error().is<CloudError::Rejected>());
    EXPECT_EQ(synced.error().as<CloudError::Rejected>().status, 500);
    EXPECT_EQ(fake.requests_to("GET", "/time").size(), 4u);
    EXPECT_EQ(w.worker.clock_offset, 42);
    EXPECT_FALSE(w.worker.last_clock_sync);
    EXPECT_TRUE(w.drain().empty());
}

TEST(ClockSync, NoUsableSampleChangesNothing) {
    FakeMorwick fake;
    DirectWorker w(fake);
    // The wall clock steps back during every request.
    w.worker.clock.wall_filetime =
        scripted_wall({500, 400, 500, 400, 500, 400, 500, 400, 500, 400, 500, 400});
    ASSERT_TRUE(sync_server_clock(w.worker).ok());
    EXPECT_FALSE(w.worker.clock_offset);
    EXPECT_FALSE(w.worker.last_clock_sync);
    EXPECT_TRUE(w.drain().empty());
}

TEST(ClockSync, RealClocksFindTheSkewWithinHalfTheRoundTrip) {
    FakeMorwick fake;
    fake.set_clock_skew_ms(-7321.5);
    DirectWorker w(fake);
    test_support::LogRecorder logs;
    ASSERT_TRUE(sync_server_clock(w.worker).ok());
    std::optional<double> rtt;
    for (const auto& r : logs.records())
        if (r.message == "horloge serveur") rtt = std::stod(r.field("rtt_ms"));

    ASSERT_TRUE(rtt);
    ASSERT_TRUE(w.worker.clock_offset);
    // The fake reads its clock between t0 and t1; the slack covers the printed rounding.
    EXPECT_LE(std::fabs(*w.worker.clock_offset + 7321.5), *rtt / 2 + 0.01);
    auto synced = of_type<event::ClockSynced>(w.drain());
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].offset_ms, *w.worker.clock_offset);
}

TEST(ClockSync, SessionStepResyncsOnlyAfterMoreThanSixtySeconds) {
    FakeMorwick fake;
    add_ana(fake);
    DirectWorker w(fake);
    w.open_session();
    auto mono = std::make_shared<recorder_support::Instant>(std::chrono::hours(1));
    w.worker.clock.monotonic = [mono] { return *mono; };
    const auto synced_at = *mono;
    w.worker.last_clock_sync = synced_at;

    struct Step {
        const char* what;
        recorder_support::Duration since;
        std::size_t times;
    };
    const std::vector<Step> steps = {
        {"59 s", std::chrono::seconds(59), 0},
        {"exactly 60 s", std::chrono::seconds(60), 0},
        {"60 s and 1 ns", std::chrono::seconds(60) + std::chrono::nanoseconds(1), 6},
        {"clock back before the last sync", -std::chrono::seconds(5), 0},
    };
    for (const auto& s : steps) {
        fake.clear_requests();
        *mono = synced_at + s.since;
        session_step(w.worker);
        EXPECT_EQ(fake.requests_to("GET", "/time").size(), s.times) << s.what;
        EXPECT_EQ(fake.requests_to("GET", session_path(w.worker.session->id)).size(), 1u) << s.what;
    }
}

TEST(ClockSync, AFailedResyncSkipsMarkersAndPollForOneTurn) {
    FakeMorwick fake;
    add_ana(fake);
    DirectWorker w(fake);
    const std::string id = w.open_session();
    w.worker.last_clock_sync.reset();
    w.worker.marker_queue.push_back(123);
    fake.clear_requests();
    fake.script("GET", "/time", error_reply(503));

    session_step(w.worker);
    EXPECT_TRUE(fake.requests_to("POST", session_path(id) + "/markers").empty());
    EXPECT_TRUE(fake.requests_to("GET", session_path(id)).empty());
    EXPECT_EQ(names(w.drain()),
              std::vector<std::string>{"Error(refusé par Morwick (503) : errors.scripted)"});

    session_step(w.worker);
    EXPECT_EQ(fake.markers(id), std::vector<double>{123});
    EXPECT_EQ(fake.requests_to("GET", session_path(id)).size(), 1u);
}

}  // namespace
}  // namespace recorder_cloud
