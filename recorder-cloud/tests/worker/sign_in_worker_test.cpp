// Browser sign-in through the cloud worker on its own thread: CloudHandle, the "cloud-login"
// thread, the stand-in browser as the opener, the fake service and the desktop's keyring.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cloud_worker_fixture.h"
#include "desktop_fixtures/require_desktop.h"
#include "platform/shell/open_target.h"
#include "recorder_cloud/token_store.h"
#include "test_support/files.h"
#include "test_support/scoped_env.h"

namespace recorder_cloud {
namespace {

using test_support::read_file;

namespace fs = std::filesystem;
using namespace recorder_cloud::testing;
using namespace std::chrono_literals;
using fake_morwick::FakeMorwick;
using test_support::ScopedEnv;
using Names = std::vector<std::string>;

class SignInWorker : public ::testing::Test {
  protected:
    bool on_test_desktop_ = false;

    SignInWorker()
        : dir_(fs::temp_directory_path() / ("sign-in-worker-" + std::to_string(::getpid()))),
          made_dir_(fs::create_directories(dir_)),
          opener_("TREVALON_OPENER", FAKE_BROWSER_EXE),
          browser_log_("FAKE_BROWSER_LOG", (dir_ / "visits.log").c_str()),
          browser_urls_("FAKE_BROWSER_URLS", (dir_ / "urls.log").c_str()),
          steps_("FAKE_BROWSER_STEPS", nullptr),
          no_env_token_("MW_TOKEN", nullptr) {
        fake.add_user({"tok-ana", "u-ana", "Ana"});
        fake.add_user({"tok-bo", "u-bo", "Bo"});
        endpoints = {fake.base_url(), fake.base_url()};
    }
    ~SignInWorker() override {
        handle.reset();
        if (on_test_desktop_) delete_token(endpoints);
        fs::remove_all(dir_);
    }
    // The worker stores and deletes the keyring's token: only the test desktop's.
    void SetUp() override {
        REQUIRE_DESKTOP(Keyring);
        on_test_desktop_ = true;
    }

    // Starts the worker and waits for its first sign-in state.
    void spawn() {
        handle.emplace(CloudHandle::spawn(endpoints, [] {}));
        ASSERT_TRUE(wait([](const auto& seen) {
            return has<event::SignedIn>(seen) || has<event::SignedOut>(seen);
        }));
        seen.clear();
    }

    // Sends SignIn with the stand-in browser doing `steps` on the address it gets. Only called
    // while the worker is idle: the environment is changed here.
    void sign_in(const char* steps) {
        fs::remove(dir_ / "visits.log");
        ::setenv("FAKE_BROWSER_STEPS", steps, 1);
        handle->send(command::SignIn{});
    }

    template <class Pred>
    bool wait(Pred done) {
        return collect_until(*handle, seen, done);
    }
    template <class E>
    bool wait_for(std::size_t count = 1) {
        return wait([count](const auto& s) { return of_type<E>(s).size() >= count; });
    }
    // Waits a moment longer for events that must not come.
    void settle() {
        collect_until(
            *handle, seen, [](const auto&) { return false; }, 300ms);
    }

    // True once the browser has done all its steps; the pages it got stay in the log.
    bool browser_done() {
        for (auto end = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
            if (read_file(dir_ / "visits.log").ends_with("== end\n")) return true;
        return false;
    }
    std::string visits() { return read_file(dir_ / "visits.log"); }

    // The addresses the browser was given, in order.
    std::vector<std::string> opened_urls() {
        std::vector<std::string> out;
        std::istringstream lines(read_file(dir_ / "urls.log"));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }

    // The Authorization header of a service call made now; its answer (results, or an error
    // when signed out) is left out of `seen`.
    std::optional<std::string> next_call_authorization() {
        fake.clear_requests();
        std::vector<CloudEvent> kept = std::move(seen);
        seen.clear();
        handle->send(command::SearchGames{"x"});
        bool answered = wait(
            [](const auto& s) { return has<event::GameSearchResults>(s) || has<event::Error>(s); });
        seen = std::move(kept);
        if (!answered) return "<no answer>";
        auto search = fake.requests_to("GET", "/games/search");
        if (search.size() != 1) return "<" + std::to_string(search.size()) + " searches>";
        return search[0].header("Authorization");
    }

    fs::path dir(const char* name) const { return dir_ / name; }

    FakeMorwick fake;
    Endpoints endpoints;
    std::optional<CloudHandle> handle;
    std::vector<CloudEvent> seen;

  private:
    fs::path dir_;
    bool made_dir_;
    ScopedEnv opener_;
    ScopedEnv browser_log_;
    ScopedEnv browser_urls_;
    ScopedEnv steps_;
    ScopedEnv no_env_token_;
};

bool has_page(const std::string& visits, const std::string& title) {
    return visits.find("<title>" + title + "</title>") != std::string::npos;
}

TEST_F(SignInWorker, SignsInKeepsTheTokenInTheKeyringAndUsesIt) {
    spawn();
    fake.set_authorize_user("tok-ana");
    sign_in("favicon authorize");
    ASSERT_TRUE(wait_for<event::SignedIn>()) << ::testing::PrintToString(names(seen));
    ASSERT_TRUE(browser_done());
    settle();

    EXPECT_EQ(names(seen), (Names{"SignInStarted", "SignedIn"}));
    EXPECT_EQ(of_type<event::SignedIn>(seen)[0].user, (UserInfo{"u-ana", "Ana"}));
    EXPECT_TRUE(has_page(visits(), "Connecté")) << visits();
    EXPECT_EQ(load_token(endpoints), std::optional<std::string>("tok-ana"));
    EXPECT_EQ(next_call_authorization(), "Bearer tok-ana");
}

TEST_F(SignInWorker, RefusalKeepsThePreviousTokenAndEndsTheSignIn) {
    ASSERT_TRUE(store_token(endpoints, "tok-bo")) << "the desktop's keyring is needed";
    spawn();
    sign_in("authorize");  // nobody signs in on the service's page
    ASSERT_TRUE(wait_for<event::SignedOut>()) << ::testing::PrintToString(names(seen));
    settle();

    EXPECT_EQ(names(seen),
              (Names{"SignInStarted", "Error(connexion annulée : access_denied)", "SignedOut"}));
    EXPECT_TRUE(fake.requests_to("POST", "/companion/token").empty());
    EXPECT_EQ(load_token(endpoints), std::optional<std::string>("tok-bo"));
    EXPECT_EQ(next_call_authorization(), "Bearer tok-bo");

    // The refused sign-in is over: the next one has an address of its own and replaces the token.
    seen.clear();
    fake.set_authorize_user("tok-ana");
    sign_in("authorize");
    ASSERT_TRUE(wait_for<event::SignedIn>()) << ::testing::PrintToString(names(seen));
    EXPECT_EQ(names(seen), (Names{"SignInStarted", "SignedIn"}));
    auto urls = opened_urls();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_NE(urls[0], urls[1]);
    EXPECT_EQ(load_token(endpoints), std::optional<std::string>("tok-ana"));
    EXPECT_EQ(next_call_authorization(), "Bearer tok-ana");
}

TEST_F(SignInWorker, SignInWhilePendingReopensTheSameAddress) {
    spawn();
    fake.set_authorize_user("tok-ana");
    sign_in("favicon");
    ASSERT_TRUE(wait_for<event::SignInStarted>());
    ASSERT_TRUE(browser_done());

    // A reopening that fails is reported and leaves the sign-in waiting.
    {
        ScopedEnv missing("TREVALON_OPENER", dir("no-such-opener").c_str());
        handle->send(command::SignIn{});
        ASSERT_TRUE(wait_for<event::Error>());
    }
    sign_in("authorize");
    ASSERT_TRUE(wait_for<event::SignedIn>()) << ::testing::PrintToString(names(seen));
    ASSERT_TRUE(browser_done());
    settle();

    const std::string failed =
        "Error(connexion annulée : navigateur : " + dir("no-such-opener").string() +
        " introuvable)";
    EXPECT_EQ(names(seen), (Names{"SignInStarted", failed, "SignedIn"}));
    auto urls = opened_urls();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[1], urls[0]);
    EXPECT_TRUE(has_page(visits(), "Connecté")) << visits();
    EXPECT_EQ(fake.requests_to("POST", "/companion/token").size(), 1u);
}

TEST_F(SignInWorker, WithoutAnOpenerTheNextSignInStartsAfresh) {
    spawn();
    {
        ScopedEnv missing("TREVALON_OPENER", dir("no-such-opener").c_str());
        sign_in("authorize");
        ASSERT_TRUE(wait_for<event::Error>());
    }
    settle();
    const std::string failed =
        "Error(connexion annulée : navigateur : " + dir("no-such-opener").string() +
        " introuvable)";
    EXPECT_EQ(names(seen), Names{failed});

    // Not a reopening of the failed address: a sign-in of its own, with a listener behind it.
    seen.clear();
    fake.set_authorize_user("tok-ana");
    sign_in("authorize");
    ASSERT_TRUE(wait_for<event::SignedIn>()) << ::testing::PrintToString(names(seen));
    EXPECT_EQ(names(seen), (Names{"SignInStarted", "SignedIn"}));
    EXPECT_EQ(opened_urls().size(), 1u);
    EXPECT_EQ(load_token(endpoints), std::optional<std::string>("tok-ana"));
}

// A plain connection to the loopback port; false when it is refused.
bool listener_answers(const std::string& url) {
    std::size_t at = url.find("port=");
    if (at == std::string::npos) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(url.substr(at + 5))));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

TEST_F(SignInWorker, SignOutClosesThePendingSignInsListenerAtOnce) {
    ASSERT_TRUE(store_token(endpoints, "tok-bo")) << "the desktop's keyring is needed";
    spawn();
    fake.set_authorize_user("tok-ana");
    sign_in("favicon");
    ASSERT_TRUE(wait_for<event::SignInStarted>());
    ASSERT_TRUE(browser_done());
    const std::string old_url = opened_urls().at(0);
    EXPECT_TRUE(listener_answers(old_url));
    handle->send(command::SignOut{});
    ASSERT_TRUE(wait_for<event::SignedOut>());
    EXPECT_FALSE(listener_answers(old_url)) << "refused once the sign-out is done";

    // The old tab finishes the abandoned sign-in: nothing answers, no code is exchanged.
    fs::remove(dir("visits.log"));
    {
        ScopedEnv steps("FAKE_BROWSER_STEPS", "authorize");
        ASSERT_TRUE(platform::shell::open_target(old_url));
    }
    ASSERT_TRUE(browser_done());
    EXPECT_FALSE(has_page(visits(), "Connecté")) << visits();
    EXPECT_TRUE(fake.requests_to("POST", "/companion/token").empty());
    settle();
    EXPECT_EQ(names(seen), (Names{"SignInStarted", "SignedOut"}));
    EXPECT_EQ(load_token(endpoints), std::nullopt);
    EXPECT_EQ(next_call_authorization(), std::nullopt);

    // The dropped result does not swallow the next sign-in's.
    seen.clear();
    sign_in("authorize");
    ASSERT_TRUE(wait_for<event::SignedIn>()) << ::testing::PrintToString(names(seen));
    settle();
    EXPECT_EQ(names(seen), (Names{"SignInStarted", "SignedIn"}));
    EXPECT_NE(opened_urls().back(), old_url);
    EXPECT_EQ(load_token(endpoints), std::optional<std::string>("tok-ana"));
}

}  // namespace
}  // namespace recorder_cloud
