// The whole sign-in as the cloud worker runs it, with a stand-in browser as the opener: it
// visits the fake service's sign-in page, which redirects to the listener with a code bound
// to the PKCE challenge. Also: what the logs show, the token in the keyring, opener failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop_fixtures/require_desktop.h"
#include "fake_morwick/fake_morwick.h"
#include "recorder_cloud/pkce.h"
#include "recorder_cloud/sign_in.h"
#include "recorder_cloud/token_store.h"
#include "recorder_support/thread.h"
#include "test_support/log_recorder.h"
#include "test_support/scoped_env.h"

namespace recorder_cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_morwick::FakeMorwick;
using test_support::ScopedEnv;

// Every level reaches the observer, so that a secret in a debug line is seen too.
const bool kAllLevels = setenv("SPDLOG_LEVEL", "trace", 1) == 0;

// (step, raw answer) of each step, once the stand-in browser has done them all.
using Visits = std::vector<std::pair<std::string, std::string>>;

class SignInBrowser : public ::testing::Test {
  protected:
    SignInBrowser()
        : log_file_(fs::temp_directory_path() /
                    ("fake-browser-" + std::to_string(::getpid()) + ".log")),
          opener_(platform_opener(), FAKE_BROWSER_EXE),
          browser_log_("FAKE_BROWSER_LOG", log_file_.c_str()),
          no_env_token_("MW_TOKEN", nullptr) {
        fake.add_user({"tok-ana", "u-ana", "Ana"});
        // The second base address ends in a slash, yet the tests look for requests under
        // /companion/authorize, so joining base and path must not double the slash.
        endpoints = {fake.base_url(), fake.base_url() + "/"};
    }
    ~SignInBrowser() override { fs::remove(log_file_); }
    // The sign-in stores its token in the keyring: only the test desktop's.
    void SetUp() override { REQUIRE_DESKTOP(Keyring); }
    static const char* platform_opener() { return "TREVALON_OPENER"; }

    // What the worker does on SignIn: prepare, open the browser, start "cloud-login".
    std::string start_sign_in(const std::string& steps) {
        auto prepared = prepare_sign_in(endpoints);
        EXPECT_TRUE(prepared);
        // The verifier and state are copied now because the prepared sign-in is moved into the
        // thread below; the tests later compare them with what was sent and logged.
        verifier = prepared->verifier;
        state = prepared->state;
        std::string url = prepared->authorize_url;
        // The browser may start before the sign-in thread does. prepare_sign_in has already opened
        // the listener, so an early callback waits in its backlog.
        open(url, steps);
        auto [tx, rx] = recorder_support::unbounded_channel<BackgroundResult>();
        background = std::move(rx);
        // The lambda owns all it uses: the prepared sign-in, a copy of the endpoints and the
        // sending end. It is mutable so that it can move them on to run_sign_in_thread.
        auto thread = recorder_support::spawn_named(
            "cloud-login", [p = std::make_shared<PreparedSignIn>(std::move(prepared).value()),
                            e = endpoints, tx = std::move(tx)]() mutable {
                run_sign_in_thread(std::move(*p), std::move(e), std::move(tx));
            });
        EXPECT_TRUE(thread);
        // Once detached, the thread may outlive the test, so it must not refer to the fixture. Its
        // outcome comes back only through the channel.
        thread->detach();
        return url;
    }
    // Removing the old log first means visits() can only see the answers of this run. The steps
    // are in the environment just for the call, which is when the opener's process is started and
    // takes its copy.
    void open(const std::string& url, const std::string& steps) {
        fs::remove(log_file_);
        ScopedEnv visit("FAKE_BROWSER_STEPS", steps.c_str());
        auto opened = open_in_browser(url);
        // ASSERT_TRUE needs a function returning void, and on failure it leaves this function
        // only, not the calling test.
        ASSERT_TRUE(opened) << opened.error().message();
    }
    CloudResult<TokenResponse> finished() {
        auto result = background.recv_until(std::chrono::steady_clock::now() + 30s);
        // After 30 s without a message the test gets an error with a text of its own, so it fails
        // with a readable reason rather than hanging.
        if (!result) return recorder_support::err(CloudError::cancelled("<no result>"));
        return std::move(std::get<background::SignInFinished>(*result).result);
    }
    // Waits up to 10 s for the log's end marker, because the browser may still be writing when the
    // opener has returned, then splits the log into steps.
    Visits visits() {
        auto end = std::chrono::steady_clock::now() + 10s;
        std::string text;
        while (std::chrono::steady_clock::now() < end) {
            // The file is opened afresh on each pass. While it does not exist yet, the text stays
            // empty and the loop goes on.
            std::ifstream in(log_file_);
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
            if (text.ends_with("== end\n")) break;
            std::this_thread::sleep_for(20ms);
        }
        // The log is a run of "== step" lines, each followed by its raw answer. For "==
        // favicon\nA\n== end\n", the name is the 7 characters from 3 up to the line feed at 10,
        // and the answer is the one character between that line feed and the one at 12.
        Visits out;
        std::size_t at = 0;
        while ((at = text.find("== ", at)) != std::string::npos) {
            std::size_t name_end = text.find('\n', at);
            std::size_t next = text.find("\n== ", name_end);
            // No header follows the end marker, so it stops the loop and is not returned as a
            // step. An answer cut short by the time limit is dropped the same way.
            if (next == std::string::npos) break;
            out.emplace_back(text.substr(at + 3, name_end - at - 3),
                             text.substr(name_end + 1, next - name_end - 1));
            // Steps over the line feed, leaving the position on the next "== ".
            at = next + 1;
        }
        return out;
    }

    FakeMorwick fake;
    Endpoints endpoints;
    std::string verifier;
    std::string state;
    recorder_support::Receiver<BackgroundResult> background;

  private:
    // Must stay declared before browser_log_: members are initialised in declaration order, and
    // browser_log_ is given this path's characters.
    fs::path log_file_;
    ScopedEnv opener_;
    ScopedEnv browser_log_;
    ScopedEnv no_env_token_;
};

bool is_page(const std::string& answer, const std::string& title) {
    return answer.starts_with("HTTP/1.1 200 OK\r\n") &&
           answer.find("<title>" + title + "</title>") != std::string::npos;
}

TEST_F(SignInBrowser, SignsInAfterAFaviconAndForgedRedirectsWithTheChallengeChecked) {
    test_support::LogRecorder logs;
    fake.set_authorize_user("tok-ana");
    // The two callbacks before the last step carry no state and a wrong one. Each gets the
    // cancelled page, but only the redirect from the authorize step may end the wait.
    start_sign_in("favicon callback:code=x callback:state=forged&code=x authorize");

    auto result = finished();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->token, "tok-ana");
    EXPECT_EQ(result->user.id, "u-ana");
    EXPECT_EQ(result->user.username, "Ana");

    Visits seen = visits();
    // Asserted rather than expected, because the lines below index four entries.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].second, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(is_page(seen[1].second, "Connexion annulée")) << seen[1].second;
    EXPECT_TRUE(is_page(seen[2].second, "Connexion annulée")) << seen[2].second;
    EXPECT_TRUE(is_page(seen[3].second, "Connecté")) << seen[3].second;

    auto authorize = fake.requests_to("GET", "/companion/authorize");
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_NE(authorize[0].query.find("&code_challenge=" + pkce_challenge(verifier)),
              std::string::npos);
    auto posts = fake.requests_to("POST", "/companion/token");
    // Three callbacks arrived but only one code is exchanged: the forged ones must not reach the
    // service.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(posts[0].header("Authorization").has_value());
    auto body = nlohmann::json::parse(posts[0].body);
    ASSERT_TRUE(body["code"].is_string());
    // The code is read from the request because the fake service chose it during the redirect.
    const std::string code = body["code"];
    // Comparing the whole body also rules out extra fields.
    EXPECT_EQ(body, (nlohmann::json{{"code", code}, {"codeVerifier", verifier}}));

    // The secrets never reach a log line; the address is logged with its values masked.
    bool logged_url = false;
    for (const auto& record : logs.records()) {
        const std::string line = record.text();
        for (const std::string& secret : {verifier, code, state, pkce_challenge(verifier)})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        if (line.starts_with("ouverture du navigateur pour la connexion url="))
            logged_url = line.ends_with("&state=…&code_challenge=…");
    }
    EXPECT_TRUE(logged_url);

    // The worker keeps the new token in the desktop's keyring.
    ASSERT_TRUE(store_token(endpoints, result->token));
    EXPECT_EQ(load_token(endpoints), std::optional<std::string>("tok-ana"));
    // Takes the token out again so that it does not stay in the test desktop's keyring.
    delete_token(endpoints);
}

TEST_F(SignInBrowser, ReopeningTheSameAddressFinishesTheSameSignIn) {
    fake.set_authorize_user("tok-ana");
    std::string url = start_sign_in("favicon");
    // Visiting only the favicon leaves the sign-in waiting. The first browser must be done before
    // the address is opened again, because open() deletes the log it writes.
    ASSERT_EQ(visits().size(), 1u);
    open(url, "authorize");
    auto result = finished();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->token, "tok-ana");
    EXPECT_TRUE(is_page(visits().at(0).second, "Connecté"));
}

TEST_F(SignInBrowser, AUserWhoRefusesEndsTheSignInWithTheServicesError) {
    start_sign_in("authorize");  // no user signs in on the service's page
    auto result = finished();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "connexion annulée : access_denied");
    EXPECT_TRUE(is_page(visits().at(0).second, "Connexion annulée"));
    // A refusal brings no code, so there is nothing to exchange.
    EXPECT_TRUE(fake.requests_to("POST", "/companion/token").empty());
}

TEST_F(SignInBrowser, AnOpenerThatCannotRunIsABrowserError) {
    fs::path empty = fs::temp_directory_path() / ("no-opener-" + std::to_string(::getpid()));
    fs::create_directories(empty);
    struct Case {
        const char* opener;
        const char* path;
        std::string text;
    };
    const Case cases[] = {
        {nullptr, empty.c_str(), "connexion annulée : navigateur : xdg-open introuvable"},
        // Without its steps the stand-in browser exits with status 3.
        {FAKE_BROWSER_EXE, nullptr,
         std::string("connexion annulée : navigateur : ") + FAKE_BROWSER_EXE +
             " a échoué (code 3)"},
    };
    for (const auto& c : cases) {
        ScopedEnv opener("TREVALON_OPENER", c.opener);
        // Optional so that PATH is replaced only in the case that needs it: there xdg-open is
        // looked up in an empty folder.
        std::optional<ScopedEnv> path;
        if (c.path) path.emplace("PATH", c.path);
        ScopedEnv steps("FAKE_BROWSER_STEPS", nullptr);
        auto prepared = prepare_sign_in(endpoints);
        ASSERT_TRUE(prepared);
        auto opened = open_in_browser(prepared->authorize_url);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().is<CloudError::Cancelled>());
        EXPECT_EQ(opened.error().message(), c.text);
    }
    fs::remove_all(empty);
}

}  // namespace
}  // namespace recorder_cloud
