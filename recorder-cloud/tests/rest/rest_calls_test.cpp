// Every REST call's method, path, query, headers and body as the fake service receives them,
// and a whole session road through the fake's session model.
#include "recorder_cloud/rest_calls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fake_morwick/fake_morwick.h"

namespace recorder_cloud {
namespace {

using fake_morwick::FakeMorwick;
using fake_morwick::ScriptedReply;

// A small session that the client accepts, for rows that look at the request and not at the
// reply's content. Adjacent literals are joined into one string.
const char* kSessionReply =
    R"({"id":"s1","inviteCode":"C","status":"lobby","hostUserId":"u1","serverNowMs":1,)"
    R"("participants":[]})";
const char* kGrantReply =
    R"({"uploadUrl":"http://127.0.0.1:9/files/","signature":"sig","expirationTimestamp":17,)"
    R"("videoId":"v","libraryId":"l"})";

// Despite the name, it also builds the 204, 404 and 500 replies below; fields other than status
// and body keep their defaults.
ScriptedReply ok_reply(std::string body, int status = 200) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// One row of the table: a call, the request it must produce and the reply it is fed. An absent
// query means no query part at all, which the loop tells apart from an empty one.
struct CallCase {
    const char* what;
    std::function<bool(ApiClient&)> call;  // true when the call succeeded
    std::string method;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> body;  // nullopt: no body at all
    std::string reply;                // what the fake answers
};

// A template, because the calls return results of different types and the table needs a plain bool
// from each.
bool ok(const auto& result) {
    return result.ok();
}

// Bodies are compared as text, so the order of keys counts: the expected strings list them
// alphabetically, as nlohmann::json's default object stores them. Changing a call's path, escaping
// or body format shows up here as a failing row named by its first field.
TEST(RestCalls, EveryCallAsSent) {
    const GameHint full{"Fenêtre", "App", "game.exe", 730u};
    // Fields left out of a hint are expected as explicit nulls, not as missing keys. Passing no
    // hint at all sends a null gameHint instead.
    const GameHint bare{std::nullopt, "App", std::nullopt, std::nullopt};
    BugReport report;
    // The padding must be gone from the sent title, which the row below expects as "Titre".
    report.title = "  Titre  ";
    report.description = "desc";
    report.app_version = "0.4.1";
    // Several rows pin down edge cases. Text is escaped byte by byte in UTF-8, so "é" becomes
    // %C3%A9, and a space becomes %20, not a plus sign. Infinite and NaN numbers go out as null,
    // since JSON cannot express them, and 12.0 goes out as 12. A slash inside an id is escaped so
    // that it stays within its segment, and an id of ".." has its dots escaped too, since a bare
    // dot-dot segment would be resolved away. Calls that return no data must succeed on replies
    // that are not JSON, such as "whatever".
    const std::vector<CallCase> cases = {
        {"get_me", [](ApiClient& a) { return ok(get_me(a)); }, "GET", "/me", std::nullopt,
         std::nullopt, R"({"id":"u1","username":"Ana"})"},
        {"get_server_time", [](ApiClient& a) { return ok(get_server_time(a)); }, "GET", "/time",
         std::nullopt, std::nullopt, R"({"nowMs":5})"},
        {"search a b&c", [](ApiClient& a) { return ok(search_games(a, "a b&c")); }, "GET",
         "/games/search", "q=a%20b%26c&limit=8", std::nullopt, "[]"},
        {"search é", [](ApiClient& a) { return ok(search_games(a, "é")); }, "GET", "/games/search",
         "q=%C3%A9&limit=8", std::nullopt, "[]"},
        {"search empty", [](ApiClient& a) { return ok(search_games(a, "")); }, "GET",
         "/games/search", "q=&limit=8", std::nullopt, "[]"},
        {"search kept characters",
         [](ApiClient& a) { return ok(search_games(a, "Az09!()*-._~/+'")); }, "GET",
         "/games/search", "q=Az09!()*-._~%2F%2B%27&limit=8", std::nullopt, "[]"},
        {"exchange_code", [](ApiClient& a) { return ok(exchange_code(a, "c0de", "ver")); }, "POST",
         "/companion/token", std::nullopt, R"({"code":"c0de","codeVerifier":"ver"})",
         R"({"token":"t","user":{"id":"u","username":"n"}})"},
        {"revoke_token", [](ApiClient& a) { return ok(revoke_token(a)); }, "DELETE",
         "/companion/token", std::nullopt, std::nullopt, ""},
        {"create_session", [](ApiClient& a) { return ok(create_session(a)); }, "POST",
         "/capture-sessions", std::nullopt, "{}", kSessionReply},
        {"join_session", [](ApiClient& a) { return ok(join_session(a, "AB 12")); }, "POST",
         "/capture-sessions/join", std::nullopt, R"({"inviteCode":"AB 12"})", kSessionReply},
        {"get_session", [](ApiClient& a) { return ok(get_session(a, "s1")); }, "GET",
         "/capture-sessions/s1", std::nullopt, std::nullopt, kSessionReply},
        {"leave_session", [](ApiClient& a) { return ok(leave_session(a, "s1")); }, "POST",
         "/capture-sessions/s1/leave", std::nullopt, std::nullopt, "whatever"},
        {"set_ready", [](ApiClient& a) { return ok(set_ready(a, "s1", true)); }, "POST",
         "/capture-sessions/s1/ready", std::nullopt, R"({"ready":true})", kSessionReply},
        {"set_ready false", [](ApiClient& a) { return ok(set_ready(a, "s1", false)); }, "POST",
         "/capture-sessions/s1/ready", std::nullopt, R"({"ready":false})", kSessionReply},
        {"game hint full", [&](ApiClient& a) { return ok(send_game_hint(a, "s1", full)); }, "POST",
         "/capture-sessions/s1/game-hint", std::nullopt,
         R"({"gameHint":{"appName":"App","exeName":"game.exe","steamAppId":730,"windowTitle":"Fenêtre"}})",
         kSessionReply},
        {"game hint bare", [&](ApiClient& a) { return ok(send_game_hint(a, "s1", bare)); }, "POST",
         "/capture-sessions/s1/game-hint", std::nullopt,
         R"({"gameHint":{"appName":"App","exeName":null,"steamAppId":null,"windowTitle":null}})",
         kSessionReply},
        {"game hint none", [](ApiClient& a) { return ok(send_game_hint(a, "s1", std::nullopt)); },
         "POST", "/capture-sessions/s1/game-hint", std::nullopt, R"({"gameHint":null})",
         kSessionReply},
        {"start_session", [](ApiClient& a) { return ok(start_session(a, "s1")); }, "POST",
         "/capture-sessions/s1/start", std::nullopt, "{}", kSessionReply},
        {"stop_session", [](ApiClient& a) { return ok(stop_session(a, "s1")); }, "POST",
         "/capture-sessions/s1/stop", std::nullopt, "{}", kSessionReply},
        {"discard_take", [](ApiClient& a) { return ok(discard_take(a, "s1")); }, "POST",
         "/capture-sessions/s1/discard", std::nullopt, "{}", kSessionReply},
        {"report without duration",
         [](ApiClient& a) { return ok(report_capture(a, "s1", 1700000000123.25, std::nullopt)); },
         "POST", "/capture-sessions/s1/report", std::nullopt, R"({"originMs":1700000000123.25})",
         kSessionReply},
        {"report with duration",
         [](ApiClient& a) { return ok(report_capture(a, "s1", 12.0, 61.5)); }, "POST",
         "/capture-sessions/s1/report", std::nullopt, R"({"durationSeconds":61.5,"originMs":12})",
         kSessionReply},
        {"report with a duration not finite",
         [](ApiClient& a) { return ok(report_capture(a, "s1", INFINITY, NAN)); }, "POST",
         "/capture-sessions/s1/report", std::nullopt, R"({"durationSeconds":null,"originMs":null})",
         kSessionReply},
        {"publish without a game",
         [](ApiClient& a) { return ok(publish_take(a, "s1", "Prise 1", std::nullopt)); }, "POST",
         "/capture-sessions/s1/publish", std::nullopt, R"({"title":"Prise 1"})", kSessionReply},
        {"publish a catalogue game",
         [](ApiClient& a) {
             // For a catalogue game the id alone identifies it: the name "Jeu" is not sent, and
             // gameName is null.
             return ok(publish_take(a, "s1", "P", PublishGame{PublishGame::Catalog{"g7", "Jeu"}}));
         },
         "POST", "/capture-sessions/s1/publish", std::nullopt,
         R"({"gameId":"g7","gameName":null,"title":"P"})", kSessionReply},
        {"publish a custom game",
         [](ApiClient& a) {
             // The reverse of the catalogue case: the name is sent and gameId is null.
             return ok(publish_take(a, "s1", "P", PublishGame{PublishGame::Custom{"Mon jeu"}}));
         },
         "POST", "/capture-sessions/s1/publish", std::nullopt,
         R"({"gameId":null,"gameName":"Mon jeu","title":"P"})", kSessionReply},
        {"publish no game",
         [](ApiClient& a) {
             // Choosing no game sends both keys as null, whereas passing nullopt, as in the row
             // without a game, leaves both keys out.
             return ok(publish_take(a, "s1", "P", PublishGame{PublishGame::NoGame{}}));
         },
         "POST", "/capture-sessions/s1/publish", std::nullopt,
         R"({"gameId":null,"gameName":null,"title":"P"})", kSessionReply},
        {"add_marker", [](ApiClient& a) { return ok(add_marker(a, "s1", 1700000000500.0)); },
         "POST", "/capture-sessions/s1/markers", std::nullopt, R"({"atMs":1700000000500})",
         kSessionReply},
        {"add_marker NaN", [](ApiClient& a) { return ok(add_marker(a, "s1", NAN)); }, "POST",
         "/capture-sessions/s1/markers", std::nullopt, R"({"atMs":null})", kSessionReply},
        {"set_upload_status",
         [](ApiClient& a) { return ok(set_upload_status(a, "s1", "pov9", "uploading")); }, "POST",
         "/capture-sessions/s1/upload-status", std::nullopt,
         R"({"povId":"pov9","status":"uploading"})", kSessionReply},
        {"get_upload_url", [](ApiClient& a) { return ok(get_upload_url(a, "r1", "pov9")); }, "GET",
         "/reviews/r1/povs/pov9/upload-url", std::nullopt, std::nullopt, kGrantReply},
        {"refresh_video", [](ApiClient& a) { return ok(refresh_video(a, "r1", "pov9")); }, "POST",
         "/reviews/r1/povs/pov9/refresh-video", std::nullopt, std::nullopt, "{not json"},
        {"send_bug_report", [&](ApiClient& a) { return ok(send_bug_report(a, report)); }, "POST",
         "/bug-reports", std::nullopt,
         R"({"appVersion":"0.4.1","context":{},"description":"desc","source":"companion","title":"Titre"})",
         R"({"issueNumber":42})"},
        {"ids are one path segment each",
         [](ApiClient& a) { return ok(get_upload_url(a, "../me", "a/b?c#d")); }, "GET",
         "/reviews/..%2Fme/povs/a%2Fb%3Fc%23d/upload-url", std::nullopt, std::nullopt, kGrantReply},
        {"a dot-dot id cannot climb", [](ApiClient& a) { return ok(leave_session(a, "..")); },
         "POST", "/capture-sessions/%2E%2E/leave", std::nullopt, std::nullopt, ""},
    };

    FakeMorwick fake;
    ApiClient api(fake.base_url(), std::string("tok-1"));
    for (const CallCase& c : cases) {
        // One fake serves all the rows, so the log is emptied first; the size check below then
        // counts this row's requests alone.
        fake.clear_requests();
        // The script is registered under the escaped path, without the query.
        fake.script(c.method, c.path, ok_reply(c.reply));
        // Not fatal, so that a refused call still gets its request compared below.
        EXPECT_TRUE(c.call(api)) << c.what;
        auto sent = fake.requests();
        // Exactly one request: a retry or a preliminary call would fail here. It is fatal because
        // the first element is read next.
        ASSERT_EQ(sent.size(), 1u) << c.what;
        const auto& r = sent[0];
        EXPECT_EQ(r.method, c.method) << c.what;
        EXPECT_EQ(r.path, c.path) << c.what;
        // Checked apart from the text, because value_or turns a missing query into the same empty
        // string as a query with nothing after the question mark.
        EXPECT_EQ(r.has_query, c.query.has_value()) << c.what;
        EXPECT_EQ(r.query, c.query.value_or("")) << c.what;
        EXPECT_EQ(r.header("Authorization"), "Bearer tok-1") << c.what;
        if (c.body) {
            EXPECT_EQ(r.body, *c.body) << c.what;
            EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << c.what;
        } else {
            EXPECT_EQ(r.body, "") << c.what;
            EXPECT_FALSE(r.header("Content-Type")) << c.what;
            // A request without a body may either omit the length or give it as zero.
            EXPECT_TRUE(!r.header("Content-Length") || r.header("Content-Length") == "0") << c.what;
        }
        // This header would ask the server for an interim answer before the body is sent.
        EXPECT_FALSE(r.header("Expect")) << c.what;
    }
}

// exchange_code is the call that obtains a token, so it has to work on a client that has none. The
// reply is scripted, so the made-up code and verifier are not judged.
TEST(RestCalls, WithoutATokenNoAuthorizationIsSent) {
    FakeMorwick fake;
    ApiClient api(fake.base_url(), std::nullopt);
    fake.script("POST", "/companion/token",
                ok_reply(R"({"token":"t","user":{"id":"u","username":"n"}})"));
    ASSERT_TRUE(exchange_code(api, "c", "v"));
    EXPECT_FALSE(fake.requests().at(0).header("Authorization"));
}

// A 204 is a success by status, but these calls have to return a session, so an empty body must
// surface as UnexpectedResponse and not as a default session. add_marker is held to the same rule,
// though its body carries a null atMs.
TEST(RestCalls, EmptyObjectCallsNeedASessionInReply) {
    FakeMorwick fake;
    ApiClient api(fake.base_url(), std::string("tok"));
    const std::pair<const char*, std::function<CloudResult<CaptureSession>()>> calls[] = {
        {"/capture-sessions", [&] { return create_session(api); }},
        {"/capture-sessions/s1/start", [&] { return start_session(api, "s1"); }},
        {"/capture-sessions/s1/stop", [&] { return stop_session(api, "s1"); }},
        {"/capture-sessions/s1/discard", [&] { return discard_take(api, "s1"); }},
        {"/capture-sessions/s1/markers", [&] { return add_marker(api, "s1", NAN); }},
    };
    for (const auto& [path, call] : calls) {
        fake.script("POST", path, ok_reply("", 204));
        auto r = call();
        ASSERT_FALSE(r) << path;
        EXPECT_TRUE(r.error().is<CloudError::UnexpectedResponse>()) << path;
    }
}

// The counterpart of the test above: these calls ignore the reply's body on failure as well. Even
// a body with the key "errors.x" yields the plain "HTTP 500", whereas other calls put the server's
// key in the message, as errors.notHost below shows.
TEST(RestCalls, BodilessCallsFailOnlyByStatus) {
    FakeMorwick fake;
    ApiClient api(fake.base_url(), std::string("tok"));
    fake.script("POST", "/reviews/r/povs/p/refresh-video", ok_reply("{}", 404));
    auto refresh = refresh_video(api, "r", "p");
    ASSERT_FALSE(refresh);
    EXPECT_EQ(refresh.error().message(), "refusé par Morwick (404) : HTTP 404");
    fake.script("POST", "/capture-sessions/s/leave", ok_reply(R"({"key":"errors.x"})", 500));
    auto leave = leave_session(api, "s");
    ASSERT_FALSE(leave);
    EXPECT_EQ(leave.error().message(), "refusé par Morwick (500) : HTTP 500");
}

TEST(RestCalls, BugReportBody) {
    BugReport report;
    // Trimming must cover the no-break space and the newline as well as ordinary spaces, while the
    // double space inside the title stays.
    report.title = "\u00a0 Titre  du bug \n";
    report.description = " quoi ";
    // Longer than the limit: 70 characters in, 64 expected out.
    report.app_version = std::string(70, 'v');
    // Context values follow other rules than the title: a blank one is dropped with its key, a
    // padded one keeps its spaces, and a long one is cut from 600 to 500 characters.
    report.context = {{"OS", "windows x86_64"},
                      {"blank", "   "},
                      {"padded", " x "},
                      {"long", std::string(600, 'c')}};
    // The newest lines are the ones kept: of 250, the first 50 are dropped to leave 200, so the
    // list starts at "ligne 51".
    for (int i = 1; i <= 250; ++i) report.logs.push_back("ligne " + std::to_string(i));
    report.logs.back().clear();
    // Each "é" takes two bytes in UTF-8, so this line shows that the limit counts characters. The
    // expected 1000 characters are 2000 bytes; a cut at 1000 bytes would leave only 500 of them.
    for (int i = 0; i < 1200; ++i) report.logs.back() += "é";
    nlohmann::json body = bug_report_body(report);
    EXPECT_EQ(body["title"], "Titre  du bug");
    EXPECT_EQ(body["description"], "quoi");
    EXPECT_EQ(body["appVersion"], std::string(64, 'v'));
    EXPECT_EQ(body["source"], "companion");
    EXPECT_FALSE(body["context"].contains("blank"));
    EXPECT_EQ(body["context"]["padded"], " x ");
    EXPECT_EQ(body["context"]["long"], std::string(500, 'c'));
    ASSERT_EQ(body["logs"].size(), 200u);
    EXPECT_EQ(body["logs"][0], "ligne 51");
    std::string cut;
    for (int i = 0; i < 1000; ++i) cut += "é";
    EXPECT_EQ(body["logs"][199], cut);

    // With nothing filled in, the logs key is left out, but the context is still sent as an empty
    // object.
    BugReport empty;
    nlohmann::json bare = bug_report_body(empty);
    EXPECT_FALSE(bare.contains("logs"));
    EXPECT_EQ(bare["context"], nlohmann::json::object());
}

// Two signed-in clients share one fake, and each step builds on the state left by those before it:
// join, start, stop, publish, upload, leave. Most steps are fatal assertions because the later
// ones use their results or need the session to have moved on.
TEST(RestCalls, SessionRoadThroughTheFakeService) {
    FakeMorwick fake;
    fake.add_user({"host-token", "u1", "Ana"});
    fake.add_user({"guest-token", "u2", "Bo"});
    ApiClient host(fake.base_url(), std::string("host-token"));
    ApiClient guest(fake.base_url(), std::string("guest-token"));

    auto created = create_session(host);
    ASSERT_TRUE(created) << created.error().message();
    const std::string id = created->id;
    auto joined = join_session(guest, created->invite_code);
    ASSERT_TRUE(joined) << joined.error().message();
    ASSERT_EQ(joined->participants.size(), 2u);
    // The flag depends on who asks. This is the guest's reply, so the host, listed first, is not
    // "me" and the guest, listed second, is.
    EXPECT_FALSE(joined->participants[0].is_me);
    EXPECT_TRUE(joined->participants[1].is_me);
    ASSERT_TRUE(set_ready(guest, id, true));
    ASSERT_TRUE(send_game_hint(guest, id,
                               GameHint{"Chess Club", std::nullopt, std::nullopt, std::nullopt}));

    auto started = start_session(host, id);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, CaptureSessionState::Recording);
    ASSERT_TRUE(started->start_at_ms);
    // The start lies ahead of the server's clock. Both times come from the same reply, so the
    // local clock plays no part.
    EXPECT_GT(*started->start_at_ms, started->server_now_ms);
    // The session is already recording, yet the error is about the caller's role and not about the
    // state.
    auto refused = start_session(guest, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "refusé par Morwick (403) : errors.notHost");

    ASSERT_TRUE(report_capture(guest, id, *started->start_at_ms, std::nullopt));
    // Markers are absolute times in milliseconds, not offsets into the take; this one falls half a
    // second after the common start.
    ASSERT_TRUE(add_marker(guest, id, *started->start_at_ms + 500));
    auto stopped = stop_session(host, id);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, CaptureSessionState::Stopped);
    ASSERT_TRUE(stopped->stop_at_ms);
    ASSERT_TRUE(publish_take(host, id, "Prise 1", std::nullopt));

    // The host published, and the guest learns of the take and its review by asking for the
    // session again.
    auto polled = get_session(guest, id);
    ASSERT_TRUE(polled);
    ASSERT_EQ(polled->takes.size(), 1u);
    const Take& take = polled->takes[0];
    ASSERT_TRUE(take.review_id);
    ASSERT_EQ(take.uploads.size(), 2u);
    // The uploads follow the participants' order here, so index 1 is the guest's own; the is_me
    // check below confirms it before the pov id is used.
    const TakeUpload& mine = take.uploads[1];
    EXPECT_TRUE(mine.is_me);
    EXPECT_EQ(mine.status, UploadState::Pending);
    ASSERT_TRUE(mine.pov_id);
    // The fake must give back the exact double it received, so the marker's time has to survive
    // the trip through JSON without rounding.
    EXPECT_EQ(fake.markers(id), std::vector<double>{*started->start_at_ms + 500});

    auto grant = get_upload_url(guest, *take.review_id, *mine.pov_id);
    ASSERT_TRUE(grant) << grant.error().message();
    // The fake derives the video id from the pov id, which ties the grant to the requested pov.
    EXPECT_EQ(grant->video_id, "video-" + *mine.pov_id);
    auto uploading = set_upload_status(guest, id, *mine.pov_id, "uploading");
    ASSERT_TRUE(uploading);
    // The status goes out as a string and is read back as an enum value from the session in the
    // reply.
    EXPECT_EQ(uploading->takes[0].uploads[1].status, UploadState::Uploading);
    EXPECT_TRUE(refresh_video(guest, *take.review_id, *mine.pov_id));

    // When the host leaves, the session closes for the others. The guest can still read it, while
    // the host, no longer a participant, is refused.
    ASSERT_TRUE(leave_session(host, id));
    auto closed = get_session(guest, id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, CaptureSessionState::Closed);
    auto gone = get_session(host, id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "refusé par Morwick (403) : errors.notParticipant");

    // Kept for the end, because the guest's token stops working from here on.
    ASSERT_TRUE(revoke_token(guest));
    auto revoked = get_me(guest);
    ASSERT_FALSE(revoked);
    EXPECT_TRUE(revoked.error().is<CloudError::NotSignedIn>());
}

TEST(RestCalls, ClockSkewAndGameSearch) {
    FakeMorwick fake;
    fake.add_user({"tok", "u1", "Ana"});
    // One hour behind, in milliseconds.
    fake.set_clock_skew_ms(-3600000);
    // The second game has no release year, so the catalogue also holds an entry with that field
    // missing.
    fake.set_games(
        nlohmann::json::array({{{"id", "g1"}, {"name", "Chess Club"}, {"releaseYear", 2001}},
                               {{"id", "g2"}, {"name", "Go"}}}));
    ApiClient api(fake.base_url(), std::string("tok"));
    auto time = get_server_time(api);
    ASSERT_TRUE(time);
    // Fractional milliseconds since the epoch, the same unit as now_ms.
    auto local = std::chrono::duration<double, std::milli>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // For a local time of 1700000000000 the server should say about 1699996400000. The two clocks
    // are read at different moments, and the 2000 ms tolerance absorbs that gap.
    EXPECT_NEAR(time->now_ms, local - 3600000, 2000);
    // The lowercase query has to find "Chess Club", so matching ignores case, and it must leave
    // "Go" out.
    auto games = search_games(api, "chess");
    ASSERT_TRUE(games);
    ASSERT_EQ(games->size(), 1u);
    EXPECT_EQ(games->at(0).release_year, 2001);
}

}  // namespace
}  // namespace recorder_cloud
