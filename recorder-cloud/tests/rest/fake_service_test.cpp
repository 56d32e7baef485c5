// What later tests rely on of the fake service: sign-in redirect and PKCE, upload grants,
// scripted delays, bug reports, and the executable for end-to-end scripts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "fake_morwick/fake_morwick.h"
#include "recorder_cloud/http_agent.h"
#include "recorder_cloud/rest_calls.h"

namespace recorder_cloud {
namespace {

using fake_morwick::FakeMorwick;

// The digest as lowercase hex, two digits per byte, so the 32 bytes of SHA-256 give 64 characters.
// The signature check below compares whole strings, so both the case and the zero padding matter:
// a byte of 10 must come out as "0a", not "a".
std::string sha256_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    std::string out;
    // Room for two digits and the terminating NUL that snprintf writes.
    char byte[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        out += byte;
    }
    return out;
}

TEST(FakeService, AuthorizeRedirectsToTheLoopbackWithACodeBoundToTheChallenge) {
    FakeMorwick fake;
    fake.add_user({"tok", "u1", "Ana"});
    fake.set_authorize_user("tok");
    // RFC 7636 appendix B: verifier and its S256 challenge.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    HttpAgent agent(std::chrono::seconds(5));
    // The agent has to hand the 302 back instead of following it, because the code is read from
    // the Location header.
    auto page = agent.send(
        {"GET",
         fake.base_url() + "/companion/authorize?port=4321&state=st&code_challenge=" + challenge,
         {},
         std::nullopt});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 302);
    auto location = page->header("Location");
    ASSERT_TRUE(location);
    ASSERT_TRUE(location->starts_with("http://127.0.0.1:4321/callback?state=st&code="))
        << *location;
    // The code is the last parameter, so everything after the five characters of "code=" belongs
    // to it.
    std::string code = location->substr(location->find("code=") + 5);

    ApiClient anonymous(fake.base_url(), std::nullopt);
    auto wrong = exchange_code(anonymous, code, "not-the-verifier");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "refusé par Morwick (400) : errors.invalidVerifier");

    // A fresh code is fetched, so the successful exchange below does not depend on whether the
    // failed attempt used up the first one.
    page = agent.send(
        {"GET",
         fake.base_url() + "/companion/authorize?port=4321&state=st&code_challenge=" + challenge,
         {},
         std::nullopt});
    code = page->header("Location")->substr(page->header("Location")->find("code=") + 5);
    auto token = exchange_code(anonymous, code, verifier);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->token, "tok");
    EXPECT_EQ(token->user, (UserInfo{"u1", "Ana"}));
    EXPECT_FALSE(exchange_code(anonymous, code, verifier)) << "a code serves once";
}

TEST(FakeService, UploadGrantIsSignedAndPointsAtTheConfiguredServer) {
    fake_morwick::Options options;
    options.upload_url = "http://127.0.0.1:1080/files/";
    FakeMorwick fake(options);
    fake.add_user({"tok", "u1", "Ana"});
    ApiClient api(fake.base_url(), std::string("tok"));
    auto s = create_session(api);
    ASSERT_TRUE(s);
    ASSERT_TRUE(start_session(api, s->id));
    ASSERT_TRUE(stop_session(api, s->id));
    // The review id and the pov id needed for the grant are both read from the take in this reply.
    auto published = publish_take(api, s->id, "P", std::nullopt);
    ASSERT_TRUE(published);
    const Take& take = published->takes.at(0);
    auto grant = get_upload_url(api, *take.review_id, *take.uploads.at(0).pov_id);
    ASSERT_TRUE(grant) << grant.error().message();
    EXPECT_EQ(grant->upload_url, "http://127.0.0.1:1080/files/");
    // The signed text is the four values joined without separators, the expiration in decimal:
    // library "l", key "k", expiration 17 and video "v" would hash "lk17v". The key is the default
    // one held by the same options the fake was built with.
    EXPECT_EQ(grant->signature,
              sha256_hex(grant->library_id + options.upload_key +
                         std::to_string(grant->expiration_timestamp) + grant->video_id));
    auto unknown = get_upload_url(api, *take.review_id, "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "refusé par Morwick (404) : errors.notFound");
}

TEST(FakeService, DelayThenNormalAnswerAndScriptsRunOut) {
    FakeMorwick fake;
    fake.add_user({"tok", "u1", "Ana"});
    fake_morwick::ScriptedReply slow;
    slow.delay = std::chrono::milliseconds(300);
    // The slow reply serves two requests; the third falls back to the fake's own answer.
    fake.script("GET", "/me", slow, 2);
    ApiClient api(fake.base_url(), std::string("tok"));
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto me = get_me(api);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(me);
        // Comparing two booleans checks both directions: rounds 0 and 1 must take at least 300 ms,
        // and round 2 must take less.
        EXPECT_EQ(took >= std::chrono::milliseconds(300), i < 2) << i;
    }
}

TEST(FakeService, BugReports) {
    FakeMorwick fake;
    fake.add_user({"tok", "u1", "Ana"});
    ApiClient api(fake.base_url(), std::string("tok"));
    BugReport report;
    report.title = "t";
    auto sent = send_bug_report(api, report);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->issue_number, 1u);
    EXPECT_EQ(fake.bug_reports().at(0)["title"], "t");
    fake.set_bug_reports_enabled(false);
    auto refused = send_bug_report(api, report);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "refusé par Morwick (503) : errors.bugReportsUnavailable");
    ApiClient anonymous(fake.base_url(), std::nullopt);
    // Reports are still switched off here, yet the caller without a token gets NotSignedIn and not
    // the 503: the missing sign-in takes precedence.
    auto signed_out = send_bug_report(anonymous, report);
    ASSERT_FALSE(signed_out);
    EXPECT_TRUE(signed_out.error().is<CloudError::NotSignedIn>());
}

TEST(FakeService, ExecutableServesUntilTerminated) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        // The child's standard output is now the pipe, which is how the port reaches the parent.
        // The argument list is variadic, so its end must be a null of pointer type, hence the
        // cast.
        execl(FAKE_MORWICK_EXE, FAKE_MORWICK_EXE, "--user", "tok:u9:Zoé", "--skew-ms", "5000",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves at once, without running the exit handlers
        // or flushing the buffers copied from the test process.
        _exit(127);
    }
    // While the parent held its own write end open, read would never see end of file, and a child
    // that died before printing a line would hang the test.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    ASSERT_TRUE(line.starts_with("PORT=")) << line;
    ApiClient api("http://127.0.0.1:" + line.substr(5), std::string("tok"));
    auto me = get_me(api);
    // A failure here must not end the test, since the child still has to be stopped and reaped
    // below.
    EXPECT_TRUE(me) << me.error().message();
    if (me) {
        EXPECT_EQ(me->username, "Zoé");
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // A process killed by SIGTERM's default action does not count as exited, so this also requires
    // the executable to catch the signal and finish with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace recorder_cloud
