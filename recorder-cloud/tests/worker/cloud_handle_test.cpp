// The cloud worker on its own thread, started with CloudHandle::spawn on the real clocks,
// against the fake service: start-up, the clock before create and join, the host closing
// the session, trimming, and commands after the end.
#include "recorder_cloud/cloud_handle.h"
#include "desktop_fixtures/require_desktop.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cloud_worker_fixture.h"
#include "recorder_cloud/token_store.h"
#include "test_support/scoped_env.h"

namespace recorder_cloud {
namespace {

using namespace recorder_cloud::testing;
using fake_morwick::FakeMorwick;
using fake_morwick::LoggedRequest;
using std::chrono::milliseconds;
using test_support::ScopedEnv;
using Names = std::vector<std::string>;

constexpr const char* kWeb = "http://127.0.0.1:9/web";

// Waits a moment longer for events that must not come.
void settle(CloudHandle& handle, std::vector<CloudEvent>& seen) {
    collect_until(
        handle, seen, [](const auto&) { return false; }, milliseconds(300));
}

struct Spawned {
    Spawned(FakeMorwick& fake)
        : handle(CloudHandle::spawn({fake.base_url(), kWeb}, [this] { ++wakes; })) {}
    std::atomic<int> wakes{0};
    CloudHandle handle;
    std::vector<CloudEvent> seen;
};

class CloudHandleRelease : public KeyringDesktopTest {};
class CloudHandleSession : public KeyringDesktopTest {};
class CloudHandleStart : public KeyringDesktopTest {};

TEST_F(CloudHandleStart, WithoutAToken) {
    ScopedEnv no_env("MW_TOKEN", nullptr);
    FakeMorwick fake;
    Spawned w(fake);
    ASSERT_TRUE(collect_until(w.handle, w.seen, has_event<event::SignedOut>()));
    settle(w.handle, w.seen);
    EXPECT_EQ(names(w.seen), Names{"SignedOut"});
    EXPECT_GE(w.wakes.load(), 1);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudHandleStart, RefusedStoredTokenIsDeleted) {
    ScopedEnv no_env("MW_TOKEN", nullptr);
    FakeMorwick fake;
    const Endpoints endpoints{fake.base_url(), kWeb};
    ASSERT_TRUE(store_token(endpoints, "jeton-périmé").ok()) << "the desktop's keyring is needed";
    Spawned w(fake);
    ASSERT_TRUE(collect_until(w.handle, w.seen, has_event<event::SignedOut>()));
    settle(w.handle, w.seen);
    EXPECT_EQ(names(w.seen), Names{"SignedOut"});
    ASSERT_EQ(fake.requests_to("GET", "/me").size(), 1u);
    EXPECT_EQ(fake.requests_to("GET", "/me")[0].header("Authorization"), "Bearer jeton-périmé");
    EXPECT_EQ(load_token(endpoints), std::nullopt);
}

TEST_F(CloudHandleStart, UnreachableServiceKeepsTheToken) {
    ScopedEnv env("MW_TOKEN", kToken);
    FakeMorwick fake;
    add_ana(fake);
    fake_morwick::ScriptedReply drop;
    drop.drop = true;
    fake.script("GET", "/me", drop);
    Spawned w(fake);
    ASSERT_TRUE(collect_until(w.handle, w.seen, has_event<event::SignedOut>()));
    ASSERT_EQ(w.seen.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<event::Error>(w.seen[0]));
    EXPECT_TRUE(std::get<event::Error>(w.seen[0]).text.starts_with("Morwick injoignable"));

    w.handle.send(command::SearchGames{"x"});
    ASSERT_TRUE(collect_until(w.handle, w.seen, has_event<event::GameSearchResults>()));
    auto search = fake.requests_to("GET", "/games/search");
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0].header("Authorization"), "Bearer " + std::string(kToken));
}

TEST_F(CloudHandleStart, KnownTokenSignsIn) {
    ScopedEnv env("MW_TOKEN", kToken);
    FakeMorwick fake;
    add_ana(fake);
    Spawned w(fake);
    ASSERT_TRUE(collect_until(w.handle, w.seen, has_event<event::SignedIn>()));
    settle(w.handle, w.seen);
    ASSERT_EQ(names(w.seen), Names{"SignedIn"});
    EXPECT_EQ(std::get<event::SignedIn>(w.seen[0]).user, (UserInfo{"u1", "Ana"}));
}

// The requests carrying `token`, in the order the fake received them.
std::vector<LoggedRequest> requests_of(const FakeMorwick& fake, const std::string& token) {
    std::vector<LoggedRequest> out;
    for (auto& r : fake.requests())
        if (r.header("Authorization") == "Bearer " + token) out.push_back(r);
    return out;
}

// True when the six requests just before the first `method path` are GET /time.
bool six_times_before(const std::vector<LoggedRequest>& log, const std::string& method,
                      const std::string& path) {
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].method != method || log[i].path != path) continue;
        if (i < 6) return false;
        for (std::size_t k = i - 6; k < i; ++k)
            if (log[k].method != "GET" || log[k].path != "/time") return false;
        return true;
    }
    return false;
}

TEST_F(CloudHandleSession, ClockFirstThenCreateAndTrimmedJoinAndSearch) {
    FakeMorwick fake;
    add_ana(fake);
    fake.add_user({"tok-bo", "u2", "Bo"});
    fake.set_clock_skew_ms(4000);
    fake.set_games(nlohmann::json::array({{{"id", "g1"}, {"name", "Halo"}}}));

    std::optional<ScopedEnv> env;
    env.emplace("MW_TOKEN", kToken);
    Spawned host(fake);
    ASSERT_TRUE(collect_until(host.handle, host.seen, has_event<event::SignedIn>()));
    host.handle.send(command::CreateSession{});
    ASSERT_TRUE(collect_until(host.handle, host.seen, has_session(true)));
    EXPECT_TRUE(six_times_before(requests_of(fake, kToken), "POST", "/capture-sessions"));
    auto synced = of_type<event::ClockSynced>(host.seen);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_NEAR(synced[0].offset_ms, 4000, 250);
    const std::string code = of_type<event::Session>(host.seen)[0].session->invite_code;

    env.reset();
    env.emplace("MW_TOKEN", "tok-bo");
    Spawned guest(fake);
    ASSERT_TRUE(collect_until(guest.handle, guest.seen, has_event<event::SignedIn>()));
    guest.handle.send(command::JoinSession{"\u3000 " + code + "\t\u00a0\n"});
    ASSERT_TRUE(collect_until(guest.handle, guest.seen, has_session(true)));
    auto bo = requests_of(fake, "tok-bo");
    EXPECT_TRUE(six_times_before(bo, "POST", "/capture-sessions/join"));
    auto join = fake.requests_to("POST", "/capture-sessions/join");
    ASSERT_EQ(join.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(join[0].body)["inviteCode"], code);

    const std::string typed = " \u2003Halo\u00a0 ";
    guest.handle.send(command::SearchGames{typed});
    ASSERT_TRUE(collect_until(guest.handle, guest.seen, has_event<event::GameSearchResults>()));
    auto results = of_type<event::GameSearchResults>(guest.seen)[0];
    EXPECT_EQ(results.query, typed);
    ASSERT_EQ(results.games.size(), 1u);
    EXPECT_EQ(results.games[0].name, "Halo");
    auto search = fake.requests_to("GET", "/games/search");
    ASSERT_EQ(search.size(), 1u);
    EXPECT_TRUE(search[0].query.starts_with("q=Halo&")) << search[0].query;
}

TEST_F(CloudHandleSession, UploadsAndBugReportsReportBackThroughTheLoop) {
    ScopedEnv env("MW_TOKEN", kToken);
    FakeMorwick fake;
    add_ana(fake);
    Spawned w(fake);
    for (CloudCommand c :
         {CloudCommand(command::CreateSession{}), CloudCommand(command::StartSession{}),
          CloudCommand(command::StopSession{}),
          CloudCommand(command::Publish{"Prise", std::nullopt})})
        w.handle.send(std::move(c));
    auto published = [](const std::vector<CloudEvent>& seen) {
        for (const auto& s : of_type<event::Session>(seen))
            if (s.session && !s.session->takes.empty()) return true;
        return false;
    };
    ASSERT_TRUE(collect_until(w.handle, w.seen, published));
    CaptureSession session;
    for (const auto& s : of_type<event::Session>(w.seen))
        if (s.session && !s.session->takes.empty()) session = *s.session;
    const Take& take = session.takes.at(0);
    // A file that does not exist: each upload fails, and the next one starts after it.
    UploadJob first{*take.review_id, *take.uploads.at(0).pov_id, "/nonexistent/a.mp4", "Ana"};
    UploadJob second = first;
    second.title = "Ana bis";
    w.seen.clear();
    w.handle.send(command::QueueUpload{first});
    w.handle.send(command::QueueUpload{second});
    w.handle.send(command::SendBugReport{BugReport{"Titre", "desc", "0.4.1", {}, {}}});

    auto ended = [](const std::vector<CloudEvent>& seen) {
        return of_type<event::UploadFailed>(seen).size() == 2 &&
               (has<event::BugReportSent>(seen) || has<event::BugReportFailed>(seen));
    };
    ASSERT_TRUE(collect_until(w.handle, w.seen, ended)) << ::testing::PrintToString(names(w.seen));
    Names uploads;
    for (const auto& e : w.seen) {
        if (std::holds_alternative<event::UploadStarted>(e)) uploads.push_back("Started");
        if (std::holds_alternative<event::UploadFailed>(e)) uploads.push_back("Failed");
    }
    EXPECT_EQ(uploads, (Names{"Started", "Failed", "Started", "Failed"}));
    std::vector<std::string> statuses;
    for (const auto& r : fake.requests_to("POST", session_path(session.id) + "/upload-status"))
        statuses.push_back(nlohmann::json::parse(r.body)["status"].get<std::string>());
    EXPECT_EQ(statuses, (Names{"uploading", "failed", "uploading", "failed"}));
}

TEST_F(CloudHandleSession, HostClosingTheSession) {
    ScopedEnv env("MW_TOKEN", kToken);
    FakeMorwick fake;
    add_ana(fake);
    Spawned w(fake);
    w.handle.send(command::CreateSession{});
    ASSERT_TRUE(collect_until(w.handle, w.seen, has_session(true)));
    const std::string id = of_type<event::Session>(w.seen)[0].session->id;
    w.seen.clear();

    fake.close_session(id);
    ASSERT_TRUE(collect_until(w.handle, w.seen, has_session(false)));
    ASSERT_GE(w.seen.size(), 3u);
    Names tail = names({w.seen.end() - 3, w.seen.end()});
    EXPECT_EQ(tail, (Names{"Session(some)", "Error(l'hôte a fermé la session)", "Session(none)"}));
    const auto& closed = std::get<event::Session>(w.seen[w.seen.size() - 3]).session;
    EXPECT_EQ(closed->status, CaptureSessionState::Closed);
}

TEST_F(CloudHandleRelease, CommandsAfterTheEndAreDroppedSilently) {
    ScopedEnv no_env("MW_TOKEN", nullptr);
    FakeMorwick fake;
    Spawned w(fake);
    ASSERT_TRUE(collect_until(w.handle, w.seen, has_event<event::SignedOut>()));
    w.handle.send(command::Shutdown{});
    std::this_thread::sleep_for(milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) w.handle.send(command::SearchGames{"x"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500));
    settle(w.handle, w.seen);
    EXPECT_EQ(names(w.seen), Names{"SignedOut"});
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace recorder_cloud
