// The API client against the fake service: the reply and status rules, request hygiene
// (headers, redirects, proxies, TLS), endpoints from the environment and the error texts.
#include "recorder_cloud/api_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "fake_morwick/fake_morwick.h"
#include "recorder_cloud/endpoints.h"
#include "recorder_cloud/json_body.h"
#include "recorder_cloud/rest_calls.h"
#include "test_support/scoped_env.h"

namespace recorder_cloud {
namespace {

using fake_morwick::FakeMorwick;
using fake_morwick::ScriptedReply;

// Checks how the API client turns HTTP replies and connection failures into results, mostly
// against a scripted fake service on the local machine. This helper builds the replies that tests
// queue for a route; a call then consumes the reply, and the test compares the error text and the
// requests the fake recorded. Cases the fake does not cover, such as a broken proxy tunnel or a
// body that never arrives, use a small raw socket server. Environment variables are set for one
// scope at a time, so that tests do not affect each other.
ScriptedReply reply(int status, std::string body = {}, std::string type = "application/json") {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(type);
    return r;
}

using test_support::ScopedEnv;

// GoogleTest builds a new fixture for each test, so recorded requests and scripted replies do not
// carry over. The token "tok" belongs to the one known user.
class ApiClientTest : public ::testing::Test {
  protected:
    void SetUp() override { fake.add_user({"tok", "u1", "Ana"}); }
    FakeMorwick fake;
};

TEST(Endpoints, FromEnvironment) {
    {
        // nullptr stands for a variable that is not set, which differs from the empty string
        // tested below.
        ScopedEnv api("MW_API_URL", nullptr);
        ScopedEnv web("MW_WEB_URL", "http://web.test/");
        Endpoints e = Endpoints::from_env();
        EXPECT_EQ(e.api_base, builtin_api_url());
        EXPECT_EQ(e.web_base, "http://web.test/");
    }
    {
        // These two bytes cannot occur in UTF-8, so the value is ignored in favour of the built-in
        // address.
        ScopedEnv api("MW_API_URL", "\xff\xfe");
        ScopedEnv web("MW_WEB_URL", nullptr);
        Endpoints e = Endpoints::from_env();
        EXPECT_EQ(e.api_base, builtin_api_url()) << "not valid Unicode";
        EXPECT_EQ(e.web_base, builtin_web_url());
    }
    {
        // Spaces and slashes survive at this level; trailing slashes are removed later, by
        // ApiClient.
        ScopedEnv api("MW_API_URL", "  http://x//  ");
        EXPECT_EQ(Endpoints::from_env().api_base, "  http://x//  ") << "taken unchanged";
    }
    {
        // An empty variable counts as set and does not bring back the built-in address. A client
        // with an empty base then fails as unreachable, as a later test shows.
        ScopedEnv api("MW_API_URL", "");
        EXPECT_EQ(Endpoints::from_env().api_base, "");
    }
    EXPECT_TRUE(builtin_api_url().starts_with("https://"));
    EXPECT_TRUE(builtin_web_url().starts_with("https://"));
}

// The texts are compared whole because report_cloud_error passes message() to the window
// unchanged. The last row also contains the system's own text for the error code.
TEST(CloudErrorText, EveryCase) {
    const std::pair<CloudError, std::string> cases[] = {
        {CloudError::unreachable("délai"), "Morwick injoignable : délai"},
        {CloudError::not_signed_in(), "non connecté à Morwick"},
        {CloudError::rejected(404, "errors.x"), "refusé par Morwick (404) : errors.x"},
        {CloudError::rejected(0, "aucune session"), "refusé par Morwick (0) : aucune session"},
        {CloudError::unexpected_response("missing field `id`"),
         "réponse inattendue de Morwick : missing field `id`"},
        {CloudError::cancelled("délai dépassé"), "connexion annulée : délai dépassé"},
        {CloudError::credential_store("verrouillé"), "trousseau : verrouillé"},
        {CloudError::upload("trop d'échecs consécutifs"), "upload : trop d'échecs consécutifs"},
        {CloudError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
         "fichier : No such file or directory"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

// Keys are sorted by their bytes: "Alpha" comes before "alpha", and "é" follows "zeta" because its
// first UTF-8 byte is above that of any ASCII letter. NaN and infinity have no JSON form and
// become null through json_float.
TEST(JsonBody, CompactSortedShortest) {
    nlohmann::json body = {{"zeta", 1},
                           {"Alpha", true},
                           {"alpha", nullptr},
                           {"é", "\"x\""},
                           {"f", 0.1},
                           {"g", 1700000000000.0},
                           {"h", json_float(NAN)},
                           {"i", json_float(-INFINITY)},
                           {"j", nlohmann::json::object()},
                           {"k", 5e-324},
                           {"l", 1e300}};
    EXPECT_EQ(to_compact_json(body),
              R"({"Alpha":true,"alpha":null,"f":0.1,"g":1.7e+12,"h":null,"i":null,)"
              R"("j":{},"k":5e-324,"l":1e+300,"zeta":1,"é":"\"x\""})");
    // Numbers take the shorter notation. 1700000000000.0 became 1.7e+12 above, but this value
    // needs all its digits, so the exponent form would be longer.
    EXPECT_EQ(to_compact_json(1700000000123.5), "1700000000123.5");
}

TEST_F(ApiClientTest, BaseUrlLosesTrailingSlashes) {
    EXPECT_EQ(ApiClient(fake.base_url() + "//", std::nullopt).base_url(), fake.base_url());
    // A base made of nothing but a slash ends up empty.
    EXPECT_EQ(ApiClient("/", std::nullopt).base_url(), "");
    ApiClient api(fake.base_url() + "//", std::string("tok"));
    ASSERT_TRUE(get_me(api));
    // The path has a single slash although the base was given with two at its end.
    EXPECT_EQ(fake.requests().back().path, "/me");
}

// For calls that return a record, 401 means not signed in whatever the body says. Other refusals
// show the body's key if it is a string, even an empty one, and fall back to "HTTP" and the status
// if it is missing, null or not JSON. A success must contain the expected record.
TEST_F(ApiClientTest, JsonReplyRule) {
    struct Case {
        const char* what;
        ScriptedReply scripted;
        std::string expected;  // display text of the error, empty for success
    };
    const std::string html = "<html><body>Not Found</body></html>";
    const Case cases[] = {
        {"401 with a key", reply(401, R"({"key":"errors.expired"})"), "non connecté à Morwick"},
        {"404 with a key", reply(404, R"({"key":"errors.sessionNotFound"})"),
         "refusé par Morwick (404) : errors.sessionNotFound"},
        {"404 with HTML", reply(404, html, "text/html"), "refusé par Morwick (404) : HTTP 404"},
        {"404 empty", reply(404), "refusé par Morwick (404) : HTTP 404"},
        {"404 key null", reply(404, R"({"key":null})"), "refusé par Morwick (404) : HTTP 404"},
        {"404 key empty", reply(404, R"({"key":""})"), "refusé par Morwick (404) : "},
        {"500 with a long key", reply(500, R"({"key":")" + std::string(300, 'k') + R"("})"),
         "refusé par Morwick (500) : " + std::string(300, 'k')},
        {"302 is not followed",
         [] {
             // Following the redirect would reach the fake's normal /me reply and turn this case
             // into a success.
             ScriptedReply r = reply(302);
             r.headers = {{"Location", "/me"}};
             return r;
         }(),
         "refusé par Morwick (302) : HTTP 302"},
        {"200 empty", reply(200),
         "réponse inattendue de Morwick : EOF while parsing a value at line 1 column 0"},
        {"200 wrong record", reply(200, R"({"id":"u"})"),
         "réponse inattendue de Morwick : missing field `username` at line 1 column 10"},
        {"201 good record", reply(201, R"({"id":"u","username":"n"})"), ""},
    };
    ApiClient api(fake.base_url(), std::string("tok"));
    // The parse errors include a position: {"id":"u"} is 10 characters long, and the missing field
    // is noticed at its closing brace, hence column 10.
    for (const Case& c : cases) {
        fake.script("GET", "/me", c.scripted);
        auto r = get_me(api);
        // Success becomes an empty string, so one comparison serves both outcomes.
        EXPECT_EQ(r ? std::string() : r.error().message(), c.expected) << c.what;
    }
    // An extra request would reveal a followed redirect or a retry.
    EXPECT_EQ(fake.requests_to("GET", "/me").size(), std::size(cases))
        << "one request each, no follow";
}

// Calls that need only the status ignore the body. The 404 here has a key, yet gives "HTTP 404"
// where the record rule would show "errors.x". A body above the size cap is no error either.
TEST_F(ApiClientTest, StatusRuleNeverReadsTheBody) {
    struct Case {
        const char* what;
        ScriptedReply scripted;
        std::string expected;
    };
    const Case cases[] = {
        {"200 with anything", reply(200, "not json at all"), ""},
        {"204", reply(204), ""},
        {"401", reply(401, R"({"key":"errors.x"})"), "non connecté à Morwick"},
        {"404 with a key", reply(404, R"({"key":"errors.x"})"),
         "refusé par Morwick (404) : HTTP 404"},
        {"500", reply(500, R"({"key":"errors.x"})"), "refusé par Morwick (500) : HTTP 500"},
        {"200 with a huge body", reply(200, std::string(kMaxReplyBytes + 10, 'x'), "text/plain"),
         ""},
    };
    ApiClient api(fake.base_url(), std::string("tok"));
    for (const Case& c : cases) {
        fake.script("POST", "/capture-sessions/s1/leave", c.scripted);
        auto r = leave_session(api, "s1");
        EXPECT_EQ(r ? std::string() : r.error().message(), c.expected) << c.what;
    }
}

// The cap excludes its own value: a reply of kMaxReplyBytes - 1 bytes is accepted and one of
// kMaxReplyBytes is refused.
TEST_F(ApiClientTest, ReplyCapOfTenMebibytes) {
    ApiClient api(fake.base_url(), std::string("tok"));
    std::string longest = R"({"nowMs":5})";
    // The JSON text has 11 characters, so spaces fill the rest up to 10485759 bytes. JSON allows
    // whitespace after the value, so the reply still parses.
    longest.append(kMaxReplyBytes - 1 - longest.size(), ' ');
    fake.script("GET", "/time", reply(200, longest));
    auto ok = get_server_time(api);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->now_ms, 5);

    // One more space makes exactly 10485760 bytes, the first refused size.
    fake.script("GET", "/time", reply(200, longest + " "));
    auto too_long = get_server_time(api);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(),
              "réponse inattendue de Morwick : body too long: 10485760 bytes or more");

    // With an error status the oversized body does not matter: the status is reported, not the
    // length.
    fake.script("GET", "/time", reply(503, std::string(kMaxReplyBytes, ' ')));
    auto refused = get_server_time(api);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "refusé par Morwick (503) : HTTP 503");
}

// A line break inside the token would end the Authorization header and let the rest pass as
// another header. The call fails before anything is sent, and the error names the header without
// repeating its value.
TEST_F(ApiClientTest, HeaderValuesWithLineBreaksAreNeverSent) {
    for (const char* token : {"tok\r\nX-Injected: 1", "tok\n", "tok\r"}) {
        ApiClient api(fake.base_url(), std::string(token));
        auto r = get_me(api);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<CloudError::Unreachable>()) << r.error().message();
        EXPECT_EQ(r.error().message(),
                  "Morwick injoignable : valeur d'en-tête invalide : Authorization");
    }
    EXPECT_TRUE(fake.requests().empty());
}

// An empty base, one without a scheme and one with a scheme other than HTTP give the same kind of
// error as a service that does not answer.
TEST_F(ApiClientTest, AddressesThatDoNotParseAreUnreachable) {
    for (std::string base :
         {std::string(), std::string("relative/api"), std::string("ftp://127.0.0.1:1")}) {
        ApiClient api(base, std::string("tok"));
        auto r = get_me(api);
        ASSERT_FALSE(r) << base;
        EXPECT_TRUE(r.error().is<CloudError::Unreachable>()) << base;
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ApiClientTest, RefusedConnectionAndDroppedConnectionAreUnreachable) {
    // Relies on nothing listening on this local port.
    ApiClient nobody("http://127.0.0.1:9", std::string("tok"));
    auto refused = get_me(nobody);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<CloudError::Unreachable>());

    // The fake closes the connection without a reply, and does so for this one request only.
    ScriptedReply drop;
    drop.drop = true;
    fake.script("GET", "/me", drop);
    ApiClient api(fake.base_url(), std::string("tok"));
    auto dropped = get_me(api);
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().is<CloudError::Unreachable>()) << dropped.error().message();

    auto after = get_me(api);
    EXPECT_TRUE(after) << "a failed call leaves the client usable";
    // The dropped call and the successful one make two; an automatic retry would make three.
    EXPECT_EQ(fake.requests_to("GET", "/me").size(), 2u) << "never retried";
}

TEST_F(ApiClientTest, BigBodiesGoWithoutExpectOrFormType) {
    ApiClient api(fake.base_url(), std::string("tok"));
    BugReport report;
    report.title = "t";
    // Three mebibytes is enough for some HTTP libraries to add "Expect: 100-continue" by
    // themselves and wait for the server's consent before sending the body.
    report.description = std::string(3 * 1024 * 1024, 'd');
    ASSERT_TRUE(send_bug_report(api, report));
    const auto sent = fake.requests_to("POST", "/bug-reports").at(0);
    EXPECT_FALSE(sent.header("Expect"));
    EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");

    (void)leave_session(api, "s1");
    // A POST without a body must not be labelled as form data, a default in some HTTP libraries.
    const auto empty = fake.requests_to("POST", "/capture-sessions/s1/leave").at(0);
    EXPECT_FALSE(empty.header("Content-Type")) << "no form type on a bodiless POST";
    EXPECT_TRUE(empty.body.empty());
}

TEST_F(ApiClientTest, ProxyFromTheEnvironment) {
    // A second fake plays the proxy, so each side's record shows which way a request went.
    FakeMorwick proxy;
    // Cleared so that the settings of the machine running the tests do not decide the outcome.
    ScopedEnv no_proxy("no_proxy", nullptr);
    ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    ScopedEnv all("ALL_PROXY", nullptr);
    ScopedEnv all_lower("all_proxy", nullptr);
    for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy"}) {
        // Lives for one turn of the loop, so each variable is tested without the previous one.
        ScopedEnv set(variable, proxy.base_url().c_str());
        ApiClient api(fake.base_url(), std::string("tok"));
        (void)get_me(api);
        ASSERT_EQ(proxy.requests().size(), 1u) << variable;
        // A plain HTTP request sent to a proxy names the full address, not just the path.
        EXPECT_EQ(proxy.requests()[0].path, fake.base_url() + "/me") << variable;
        EXPECT_TRUE(fake.requests().empty()) << variable;
        // Without this the next variable would not start from zero requests.
        proxy.clear_requests();
    }
    ScopedEnv set("HTTP_PROXY", proxy.base_url().c_str());
    // The exemption takes precedence over the proxy set just above.
    ScopedEnv except("NO_PROXY", "127.0.0.1");
    ApiClient api(fake.base_url(), std::string("tok"));
    EXPECT_TRUE(get_me(api));
    EXPECT_TRUE(proxy.requests().empty()) << "NO_PROXY exempts the address";
}

// A raw server on 127.0.0.1 that answers every request with `answer`, then closes the
// connection at once or, with `hold`, keeps it open and silent until the server ends.
class RawServer {
  public:
    // The port is left at zero for bind, so the system picks a free one and getsockname reads it
    // back. If any of these calls fails, no thread is started and the port stays 0.
    explicit RawServer(std::string answer, bool hold = false)
        : answer_(std::move(answer)), hold_(hold) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown makes the blocked accept return an error, which ends serve. Only after the join
    // may held_ be read without a lock, and the listening socket is closed last so that its number
    // cannot be reused while the thread still uses it.
    ~RawServer() {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (int c : held_) close(c);
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connects() const { return connects_; }

  private:
    void serve() {
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string head;
            char buf[512];
            // The request head may arrive in several pieces, so reading goes on until the blank
            // line that ends it.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                // Leaves only the inner loop: the answer is still attempted, and MSG_NOSIGNAL
                // keeps a vanished client from killing the process with SIGPIPE.
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            if (head.starts_with("CONNECT ")) ++connects_;
            (void)send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            if (hold_)
                held_.push_back(c);
            else
                close(c);
        }
    }

    std::string answer_;
    bool hold_;
    // Written by the serving thread and closed by the destructor after that thread has ended.
    std::vector<int> held_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the test reads it while the serving thread may still be running.
    std::atomic<int> connects_{0};
    std::thread thread_;
};

TEST(ApiClientProxy, ProxyRefusalOrBrokenTunnelIsUnreachable) {
    ScopedEnv no_proxy("no_proxy", nullptr);
    ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    ScopedEnv all("ALL_PROXY", nullptr);
    ScopedEnv all_lower("all_proxy", nullptr);
    ScopedEnv https_upper("HTTPS_PROXY", nullptr);
    // The proxy's answer to CONNECT is not the service's reply: a refused or broken tunnel is
    // no reply at all, also for the status-rule calls.
    for (const char* answer : {"HTTP/1.1 200 Connection established\r\n\r\n",
                               "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}) {
        // With the first answer the tunnel is granted and then closed, so the TLS handshake cannot
        // finish; with the second it is refused outright.
        RawServer proxy(answer);
        ScopedEnv set("https_proxy", proxy.url().c_str());
        ApiClient api("https://127.0.0.1:1", std::string("tok"));
        // The case most easily mistaken: taking the proxy's 200 for the service's reply would make
        // this call a success.
        auto left = leave_session(api, "s1");
        ASSERT_FALSE(left) << answer;
        EXPECT_TRUE(left.error().is<CloudError::Unreachable>()) << left.error().message();
        auto me = get_me(api);
        ASSERT_FALSE(me) << answer;
        EXPECT_TRUE(me.error().is<CloudError::Unreachable>()) << me.error().message();
        // One CONNECT for each of the two calls: the failed tunnel is neither reused nor retried.
        EXPECT_EQ(proxy.connects(), 2) << answer;
    }
}

TEST(ApiClientTls, SelfSignedCertificateIsRefused) {
    fake_morwick::Options options;
    options.tls = true;
    FakeMorwick fake(options);
    fake.add_user({"tok", "u1", "Ana"});
    // Makes sure the fake really uses TLS; otherwise the refusal below would prove nothing.
    ASSERT_TRUE(fake.base_url().starts_with("https://127.0.0.1:"));
    ApiClient api(fake.base_url(), std::string("tok"));
    auto r = get_me(api);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CloudError::Unreachable>()) << r.error().message();
    // Ties the failure to the certificate and not to some other connection problem.
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
    EXPECT_TRUE(fake.requests().empty()) << "nothing reaches an unverified peer";
}

TEST(ApiClientStall, StatusCallsEndOnTheHeadersAndA401DoesNotWaitForItsBody) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* what;
        std::string head;  // sent, then nothing more while the connection stays open
        std::function<std::string(ApiClient&)> call;
        std::string expected;  // the error's text, empty for success
    };
    auto text = [](const auto& r) { return r ? std::string() : r.error().message(); };
    // Announces 50 bytes that never come. A call that waited for the body would hang until its
    // time limit.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n";
    // Stops in the middle of the JSON, far short of the 5000 bytes announced. The 401 alone must
    // settle the result, for record calls as well as status calls.
    const std::string refused =
        "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
        "Content-Length: 5000\r\n\r\n{\"key\":";
    const Case cases[] = {
        {"leave", ok, [&](ApiClient& a) { return text(leave_session(a, "s1")); }, ""},
        {"revoke", ok, [&](ApiClient& a) { return text(revoke_token(a)); }, ""},
        {"refresh-video", ok, [&](ApiClient& a) { return text(refresh_video(a, "r1", "p1")); }, ""},
        {"leave refused", refused, [&](ApiClient& a) { return text(leave_session(a, "s1")); },
         "non connecté à Morwick"},
        {"me refused", refused, [&](ApiClient& a) { return text(get_me(a)); },
         "non connecté à Morwick"},
        {"token exchange refused", refused,
         [&](ApiClient& a) { return text(exchange_code(a, "c", "v")); }, "non connecté à Morwick"},
    };
    for (const auto& c : cases) {
        // Holding the connection open matters: closing it would end the body early and hide a
        // client that waits for it.
        RawServer server(c.head, true);
        ApiClient api(server.url(), std::string("tok"));
        auto start = Clock::now();
        EXPECT_EQ(c.call(api), c.expected) << c.what;
        // Far below the call's 15 s limit, which a stalled body would have used up.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.what;
    }
}

TEST_F(ApiClientTest, StalledRouteEndsUnreachableAtFifteenSeconds) {
    ScriptedReply stall;
    // Longer than the client's 15 seconds, so it is the client that gives up, not the fake that
    // answers.
    stall.delay = std::chrono::seconds(25);
    stall.status = 200;
    stall.body = R"({"nowMs":1})";
    fake.script("GET", "/time", stall);
    ApiClient api(fake.base_url(), std::string("tok"));
    auto start = std::chrono::steady_clock::now();
    auto r = get_server_time(api);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<CloudError::Unreachable>()) << r.error().message();
    // The lower bound leaves 100 ms for timer inaccuracy and shows that the call did not fail
    // early. The upper bound allows two seconds of delay and stays well below the 25 seconds after
    // which a reply would come.
    EXPECT_GE(took, std::chrono::milliseconds(14900));
    EXPECT_LT(took, std::chrono::milliseconds(17000));
}

}  // namespace
}  // namespace recorder_cloud
