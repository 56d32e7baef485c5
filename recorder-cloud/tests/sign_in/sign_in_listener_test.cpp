// The loopback listener against raw connections: stray, forged, malformed, oversized, idle
// and trickling requests never end or stall the wait; the deadline; the code exchange.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "fake_morwick/fake_morwick.h"
#include "recorder_cloud/sign_in.h"
#include "recorder_support/log_pipeline.h"

namespace recorder_cloud {
namespace {

using namespace std::chrono_literals;
using fake_morwick::FakeMorwick;

// The listener's debug lines too (the paths of stray requests), before the first record.
const bool kAuthDebug = setenv("SPDLOG_LEVEL", "info,recorder_cloud::auth=debug", 1) == 0;

// Answers are compared whole, so a change to any header or to the page's markup has to be made
// here as well.
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// Builds the complete expected response. The length counts bytes, not characters: the "é" of
// "Connecté" adds two in UTF-8.
std::string page(const std::string& title, const std::string& message) {
    std::string body =
        "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\"><title>" + title +
        "</title><body style=\"margin:0;min-height:100vh;display:flex;align-items:center;"
        "justify-content:center;background:#1D0C0C;color:#FDF9F9;font-family:Saira,system-ui,"
        "sans-serif\"><div style=\"border:1px solid #503131;background:#291414;padding:32px "
        "40px;max-width:420px\"><h1 style=\"margin:0 0 12px;font-size:20px;color:#FF3F5B\">" +
        title + "</h1><p style=\"margin:0;color:#9B8B8A\">" + message + "</p></div></body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
const std::string kSuccessPage = page(
    "Connecté", "Morwick Companion est connecté à votre compte. Vous pouvez fermer cet onglet.");
const std::string kCancelledPage =
    page("Connexion annulée",
         "La connexion n'a pas abouti. Revenez dans Morwick Companion pour réessayer.");

// Returns a socket the caller must close, or -1 when the connection fails, which the tests also
// use to see that a listener is gone.
int connect_to(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // Without this limit, a listener that neither answers nor closes would hang the test; after 20
    // s the read fails and counts as the end.
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// Everything the listener answers until it closes (a reset reads as the end).
std::string read_answer(int fd) {
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
    return answer;
}

std::string round_trip(std::uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    // Distinct from the empty string, which is the expected answer when the listener closes
    // without replying.
    if (fd < 0) return "<no connection>";
    // The listener may have closed already. MSG_NOSIGNAL turns that into a failed send instead of
    // a SIGPIPE that would kill the test process.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Ending the sending side marks the end of the request, so one without a line feed, or an
    // empty one, is complete at once rather than at the time limit.
    shutdown(fd, SHUT_WR);
    std::string answer = read_answer(fd);
    close(fd);
    return answer;
}

// One sign-in waiting on its own thread, its API being the fake service.
class RunningSignIn {
  public:
    // Opens the listener but does not serve it yet; until start(), connections only queue. The
    // port, state and verifier are copied out before the prepared sign-in is moved.
    explicit RunningSignIn(const std::string& api_base, SignInTimings timings = {}) {
        auto prepared = prepare_sign_in({api_base, "http://web.test"});
        EXPECT_TRUE(prepared);
        port = prepared->listener.port();
        state = prepared->state;
        verifier = prepared->verifier;
        prepared_ = std::move(prepared).value();
        timings_ = std::move(timings);
        api_base_ = api_base;
    }
    // Can be called once, since it moves the prepared sign-in away. The task uses this object
    // through its pointer, so the object must stay where it is while the task runs.
    void start() {
        result_ = std::async(std::launch::async, [this] {
            return run_loopback_sign_in(std::move(prepared_), {api_base_, "http://web.test"},
                                        timings_);
        });
    }
    bool finished_within(std::chrono::milliseconds limit) {
        return result_.wait_for(limit) == std::future_status::ready;
    }
    // Can be called once, because get() empties the future.
    CloudResult<TokenResponse> result() {
        EXPECT_TRUE(finished_within(30s));
        return result_.get();
    }

    std::uint16_t port = 0;
    std::string state;
    std::string verifier;

  private:
    PreparedSignIn prepared_;
    SignInTimings timings_;
    std::string api_base_;
    // Declared last so that it is destroyed first: the destructor of a future from std::async
    // waits for the task, which still uses the members above.
    std::future<CloudResult<TokenResponse>> result_;
};

class SignInListener : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.add_user({"tok-1", "u1", "Ana"});
        fake.add_sign_in_code("good-code", "tok-1");
    }
    // The sign-in is held by pointer because its task keeps the object's address.
    std::unique_ptr<RunningSignIn> start(SignInTimings timings = {}) {
        auto sign_in = std::make_unique<RunningSignIn>(fake.base_url(), std::move(timings));
        sign_in->start();
        return sign_in;
    }
    // A genuine redirect: it carries the state this sign-in expects.
    std::string callback(const RunningSignIn& s, const std::string& code) {
        return "GET /callback?state=" + s.state + "&code=" + code + " HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    FakeMorwick fake;
};

TEST_F(SignInListener, StrayForgedAndMalformedRequestsDoNotEndTheWait) {
    auto sign_in = start();
    // The 17 characters of "GET /favicon.ico?" plus the closing space and line feed make 19, so
    // the padding brings the request to exactly 8192 bytes.
    std::string padded_line = "GET /favicon.ico?" + std::string(8192 - 19, 'a') + " \n";
    ASSERT_EQ(padded_line.size(), kSignInRequestLimit);
    // Without a line feed: the line ends with the stream.
    std::string full_line = "GET /favicon.ico?" + std::string(8192 - 17, 'a');
    // Both lines sit exactly on the limit and must be answered. The last two cases add one byte to
    // this one, and even a line feed as byte 8193 gets the connection closed.
    ASSERT_EQ(full_line.size(), kSignInRequestLimit);
    const std::pair<std::string, std::string> cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", kNotFound},
        {"GET /callback HTTP/1.1\r\n\r\n", kNotFound},
        {"GET /callbackX?state=" + sign_in->state + "&code=c HTTP/1.1\r\n\r\n", kNotFound},
        {"GET\r\n\r\n", kNotFound},
        {"", kNotFound},
        {"nonsense", kNotFound},
        {padded_line, kNotFound},
        {full_line, kNotFound},
        {"GET /callback? HTTP/1.1\r\n\r\n", kCancelledPage},
        {"GET /callback?code=good-code HTTP/1.1\r\n\r\n", kCancelledPage},
        {"GET /callback?state=forged&code=good-code HTTP/1.1\r\n\r\n", kCancelledPage},
        {"GET /callback?state=" + sign_in->state + "x&code=good-code HTTP/1.1\r\n\r\n",
         kCancelledPage},
        {"GET /callback?State=" + sign_in->state + "&code=good-code HTTP/1.1\r\n\r\n",
         kCancelledPage},
        // Closed without an answer: not UTF-8, and a line longer than the 8 KiB read.
        {"GET /callback?state=\xff&code=good-code HTTP/1.1\r\n\r\n", ""},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", ""},
        {full_line + "a", ""},
        {full_line + "\n", ""},
    };
    for (const auto& [request, answer] : cases) {
        EXPECT_EQ(round_trip(sign_in->port, request), answer) << request.substr(0, 80);
        // A zero wait only polls: the sign-in must still be running after each of these requests.
        EXPECT_FALSE(sign_in->finished_within(0ms)) << request.substr(0, 80);
    }

    // The same listener must still accept the genuine redirect after everything sent above.
    EXPECT_EQ(round_trip(sign_in->port, callback(*sign_in, "good-code")), kSuccessPage);
    auto result = sign_in->result();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->token, "tok-1");
    EXPECT_EQ(result->user.username, "Ana");
}

TEST_F(SignInListener, IdleAndTricklingConnectionsOnlyGetTheirOwnTimeLimit) {
    SignInTimings timings;
    timings.connection_limit = 300ms;
    auto sign_in = start(timings);

    // Connections are taken in the order they arrive, so the idle one is served first, the
    // trickling one second and the real callback last.
    int idle = connect_to(sign_in->port);
    int trickling = connect_to(sign_in->port);
    // These checks come before the thread is created: leaving the test with a joinable std::thread
    // would terminate the process.
    ASSERT_GE(idle, 0);
    ASSERT_GE(trickling, 0);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            // A byte every 20 ms never leaves a gap near 300 ms. A limit that restarted with each
            // byte would not expire, so this shows that it covers the whole connection.
            send(trickling, "G", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(20ms);
        }
    });

    // The two connections ahead cost about 300 ms each, 600 ms in all. The lower bound is 50 ms
    // less because the first limit may already be running when this is read.
    auto start_time = std::chrono::steady_clock::now();
    std::string answer = round_trip(sign_in->port, callback(*sign_in, "good-code"));
    auto waited = std::chrono::steady_clock::now() - start_time;
    stop = true;
    // The thread must have ended before its socket is closed below, or it could send on a closed
    // descriptor.
    trickle.join();

    EXPECT_EQ(answer, kSuccessPage);
    // Two connections served before, each cut at its limit however it behaves.
    EXPECT_GE(waited, 550ms);
    EXPECT_LT(waited, 5s);
    // Both were cut off without any reply.
    EXPECT_EQ(read_answer(idle), "");
    EXPECT_EQ(read_answer(trickling), "");
    close(idle);
    close(trickling);
    EXPECT_TRUE(sign_in->result());
}

TEST_F(SignInListener, TheRedirectDecidesHowTheSignInEnds) {
    struct Case {
        std::string query;
        std::string answer;
        std::string outcome;  // the error's text, or "token"
    };
    // Together these fix the precedence: a code wins over an error, the first of two errors
    // counts, and having neither is a refusal. An empty code is still a code and goes to the
    // service.
    const Case cases[] = {
        {"state={s}&error=access_denied", kCancelledPage, "connexion annulée : access_denied"},
        {"error=first&state={s}&error=second", kCancelledPage, "connexion annulée : first"},
        {"state={s}", kCancelledPage, "connexion annulée : refusée"},
        {"state={s}&code=good-code&error=ignored", kSuccessPage, "token"},
        // A code the service refuses: the browser must not say "Connecté".
        {"state={s}&code=stale", kCancelledPage, "refusé par Morwick (400) : errors.invalidCode"},
        {"state={s}&code=", kCancelledPage, "refusé par Morwick (400) : errors.invalidCode"},
    };
    for (const auto& c : cases) {
        // Registered before each sign-in, so no case depends on what an earlier one did with the
        // code.
        fake.add_sign_in_code("good-code", "tok-1");
        auto sign_in = start();
        std::string query = c.query;
        // The state exists only once the sign-in is prepared, so it is filled in here; each query
        // must contain the marker.
        query.replace(query.find("{s}"), 3, sign_in->state);
        EXPECT_EQ(round_trip(sign_in->port, "GET /callback?" + query + " HTTP/1.1\r\n\r\n"),
                  c.answer)
            << c.query;
        auto result = sign_in->result();
        EXPECT_EQ(result ? "token" : result.error().message(), c.outcome) << c.query;
        // The listener is closed whatever the outcome.
        EXPECT_EQ(connect_to(sign_in->port), -1) << c.query;
    }
    auto posts = fake.requests_to("POST", "/companion/token");
    // The fake service is shared by the whole loop. Only the cases with a code post one, in this
    // order: good-code, stale and the empty code.
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(posts[2].body)["code"], "");
}

// The last line of the recent-log ring holding `marker`.
std::optional<std::string> ring_line(std::string_view marker) {
    std::optional<std::string> found;
    for (const auto& line : recorder_support::log::RecentLogs::instance().snapshot())
        if (line.find(marker) != std::string::npos) found = line;
    return found;
}

TEST_F(SignInListener, OutsideTextReachesTheLogOnOneLineWithItsControlsEscaped) {
    // The line for a stray request is a debug line, so without this level it would not be in the
    // ring.
    ASSERT_TRUE(kAuthDebug);
    auto sign_in = start();
    // The control characters are raw bytes in the path here, whereas the next request has them
    // percent-encoded in its error value. The logged path also leaves out the query.
    EXPECT_EQ(round_trip(sign_in->port, "GET /\x1b[2Jicon\x1b]0;x\x07.ico?q HTTP/1.1\r\n\r\n"),
              kNotFound);
    // Decoded, the value holds a colour sequence, then a line break and text shaped like a log
    // line of its own. Unescaped, it would read as a separate entry.
    EXPECT_EQ(round_trip(sign_in->port, "GET /callback?state=" + sign_in->state +
                                            "&error=%1B%5B31mrouge%0D%0A2025-01-01T00:00:00Z"
                                            "%20ERROR%20faux%0A HTTP/1.1\r\n\r\n"),
              kCancelledPage);
    auto result = sign_in->result();
    ASSERT_FALSE(result);

    auto stray = ring_line("requête étrangère à la connexion");
    ASSERT_TRUE(stray);
    EXPECT_TRUE(stray->ends_with(" path=/\\u{1b}[2Jicon\\u{1b}]0;x\\u{7}.ico")) << *stray;
    auto refused = ring_line("connexion refusée");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(
        refused->ends_with(" error=\\u{1b}[31mrouge\\r\\n2025-01-01T00:00:00Z ERROR faux\\n"))
        << *refused;
    for (const auto& line : {*stray, *refused}) {
        EXPECT_EQ(line.find_first_of("\r\n\x1b\x07"), std::string::npos) << line;
    }
}

TEST_F(SignInListener, AnUnreachableServiceAnswersTheCancelledPage) {
    auto sign_in = std::make_unique<RunningSignIn>("http://127.0.0.1:1");
    sign_in->start();
    // The state is right, so the code exchange is attempted and fails. The browser must then see
    // the cancelled page, not the success page.
    EXPECT_EQ(round_trip(sign_in->port, callback(*sign_in, "good-code")), kCancelledPage);
    auto result = sign_in->result();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<CloudError::Unreachable>()) << result.error().message();
}

// A clock that moves only when the listener sleeps.
struct SteppedClock {
    // Atomic because the listener's thread moves it while the test's thread reads it.
    std::atomic<std::int64_t> ns{1'000'000'000};
    recorder_support::Instant now() const {
        return recorder_support::Instant(std::chrono::nanoseconds(ns.load()));
    }
    // The hooks keep a pointer to this clock, so it must outlive the sign-in; the tests declare it
    // first.
    SignInTimings timings(recorder_support::Duration limit) {
        SignInTimings t;
        t.wait_limit = limit;
        t.now = [this] { return now(); };
        // Returns at once and only moves the time, so a wait of 300 s passes without any real
        // delay.
        t.sleep = [this](recorder_support::Duration d) {
            ns += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        };
        return t;
    }
};

TEST_F(SignInListener, NothingArrivingEndsWithTheDeadlineWithinOnePoll) {
    SteppedClock clock;
    const auto deadline = clock.now() + 300s;
    auto sign_in = start(clock.timings(300s));
    auto result = sign_in->result();
    auto ended = clock.now();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "connexion annulée : délai dépassé");
    EXPECT_GE(ended, deadline);
    // The deadline is checked between sleeps, so the wait may overshoot it by one poll, allowed
    // here as 100 ms.
    EXPECT_LE(ended, deadline + 100ms);
    EXPECT_EQ(connect_to(sign_in->port), -1);
}

TEST_F(SignInListener, ARequestAlreadyWaitingIsServedEvenAfterTheDeadline) {
    SteppedClock clock;
    // With a limit of zero, the deadline is reached as soon as the wait begins. The request can
    // only succeed if a waiting connection is taken before the deadline ends the wait.
    RunningSignIn sign_in(fake.base_url(), clock.timings(0s));
    std::future<std::string> answer = std::async(std::launch::async, [&] {
        return round_trip(sign_in.port, callback(sign_in, "good-code"));
    });
    std::this_thread::sleep_for(100ms);  // the request sits in the listener's backlog
    sign_in.start();
    EXPECT_EQ(answer.get(), kSuccessPage);
    EXPECT_TRUE(sign_in.result());
}

TEST_F(SignInListener, TheThreadSendsItsOutcomeAndDropsItWhenTheWorkerIsGone) {
    SignInTimings timings;
    timings.wait_limit = 300ms;
    {
        auto prepared = prepare_sign_in({fake.base_url(), "http://web.test"});
        ASSERT_TRUE(prepared);
        auto [tx, rx] = recorder_support::unbounded_channel<BackgroundResult>();
        auto started = std::chrono::steady_clock::now();
        // Called directly on the test's own thread, so the outcome is already in the channel when
        // it returns and try_recv need not wait.
        run_sign_in_thread(std::move(prepared).value(), {fake.base_url(), "http://web.test"},
                           std::move(tx), timings);
        auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_GE(waited, 300ms);
        EXPECT_LT(waited, 3s);
        auto finished = rx.try_recv();
        ASSERT_TRUE(finished.has_value());
        auto& result = std::get<background::SignInFinished>(*finished).result;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "connexion annulée : délai dépassé");
    }
    auto prepared = prepare_sign_in({fake.base_url(), "http://web.test"});
    ASSERT_TRUE(prepared);
    auto [tx, rx] = recorder_support::unbounded_channel<BackgroundResult>();
    // With the receiving end closed, the outcome cannot be delivered. The check is simply that the
    // call below still returns normally after its 300 ms.
    rx.close();
    run_sign_in_thread(std::move(prepared).value(), {fake.base_url(), "http://web.test"},
                       std::move(tx), timings);
}

}  // namespace
}  // namespace recorder_cloud
