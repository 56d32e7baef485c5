// The cloud worker's pace on the real clock: polls while a session is open and none without,
// and releasing the handle while a call stalls at the fake service.
#include <gtest/gtest.h>

#include "cloud_worker_fixture.h"
#include "desktop_fixtures/require_desktop.h"
#include "recorder_cloud/cloud_handle.h"
#include "test_support/scoped_env.h"

namespace recorder_cloud {
namespace {

using namespace recorder_cloud::testing;
using fake_morwick::FakeMorwick;
using std::chrono::milliseconds;
using test_support::ScopedEnv;

class CloudHandleRelease : public KeyringDesktopTest {};
class CloudHandleSession : public KeyringDesktopTest {};

TEST_F(CloudHandleSession, PollsAbout400msApartOnlyWithASession) {
    ScopedEnv env("MW_TOKEN", kToken);
    FakeMorwick fake;
    add_ana(fake);
    CloudHandle handle = CloudHandle::spawn({fake.base_url(), "http://127.0.0.1:9/web"}, {});
    std::vector<CloudEvent> seen;
    handle.send(command::CreateSession{});
    ASSERT_TRUE(collect_until(handle, seen, has_session(true)));
    const std::string id = of_type<event::Session>(seen)[0].session->id;
    std::this_thread::sleep_for(milliseconds(2500));

    auto polls = fake.requests_to("GET", session_path(id));
    ASSERT_GE(polls.size(), 4u);
    for (std::size_t i = 1; i < polls.size(); ++i) {
        auto gap = polls[i].received_at - polls[i - 1].received_at;
        EXPECT_GE(gap, milliseconds(390)) << i;
        EXPECT_LE(gap, milliseconds(1200)) << i;  // not the 2 s of an idle worker
    }

    handle.send(command::LeaveSession{});
    ASSERT_TRUE(collect_until(handle, seen, has_session(false)));
    fake.clear_requests();
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudHandleRelease, ReleaseDuringAStalledCallEndsWithinTheClientLimit) {
    ScopedEnv env("MW_TOKEN", kToken);
    FakeMorwick fake;
    add_ana(fake);
    fake_morwick::ScriptedReply stall;
    stall.delay = std::chrono::seconds(60);
    fake.script("GET", "/me", stall);
    std::chrono::steady_clock::duration took{};
    {
        auto handle = std::make_unique<CloudHandle>(
            CloudHandle::spawn({fake.base_url(), "http://127.0.0.1:9/web"}, {}));
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fake.requests_to("GET", "/me").empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(milliseconds(5));
        ASSERT_EQ(fake.requests_to("GET", "/me").size(), 1u);
        auto start = std::chrono::steady_clock::now();
        handle.reset();
        took = std::chrono::steady_clock::now() - start;
    }
    // The release waits for the call in progress, which the client ends at its limit.
    EXPECT_GE(took, kApiCallLimit - std::chrono::seconds(1));
    EXPECT_LE(took, kApiCallLimit + std::chrono::seconds(5));
}

}  // namespace
}  // namespace recorder_cloud
