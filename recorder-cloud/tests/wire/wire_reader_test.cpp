// Reading the service's replies: the failure table, positional form, equality and copies.
#include "recorder_cloud/wire_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace recorder_cloud {
namespace {

const char* kSession = R"({"id":"s1","inviteCode":"ABCD","status":"lobby","hostUserId":"u1",)"
                       R"("serverNowMs":1700000000000.5,"participants":[)"
                       R"({"id":"p1","userId":"u1","username":"Ana","isHost":true,"isMe":true,)"
                       R"("isReady":false}]%s})";

std::string session_with(const std::string& extra) {
    std::string text = kSession;
    text.replace(text.find("%s"), 2, extra);
    return text;
}

template <class T>
std::string error_of(std::string_view body) {
    auto r = read_reply<T>(body);
    return r ? std::string() : r.error();
}

using Reader = std::string (*)(std::string_view);

struct Case {
    const char* what;
    Reader read;
    std::string body;
    std::string error;  // empty: reads
};

TEST(WireReader, FailureTable) {
    const Case cases[] = {
        {"session without takes", error_of<CaptureSession>, session_with(""), ""},
        {"takes null", error_of<CaptureSession>, session_with(R"(,"takes":null)"),
         "invalid type: null, expected a sequence at line 1 column 210"},
        {"detectedGame null", error_of<CaptureSession>, session_with(R"(,"detectedGame":null)"),
         ""},
        {"unknown status word", error_of<CaptureSession>, R"({"status":"paused"})",
         "unknown variant `paused`, expected one of `lobby`, `recording`, `stopped`, `closed` "
         "at line 1 column 18"},
        {"unknown upload word", error_of<CaptureSession>,
         session_with(R"(,"takes":[{"id":"t","title":"x","startAtMs":1,"uploads":[)"
                      R"({"userId":"u","username":"n","isMe":true,"status":"done"}]}])"),
         "unknown variant `done`, expected one of `pending`, `uploading`, `uploaded`, `failed` "
         "at line 1 column 310"},
        {"extra keys at every depth", error_of<CaptureSession>,
         session_with(R"(,"extra":{"a":[1,{"b":null}],"c":"d"},"takes":[{"id":"t","title":"x",)"
                      R"("startAtMs":1,"more":[[],{}],"uploads":[]}])"),
         ""},
        {"players written 2.0", error_of<DetectedGame>,
         R"({"id":"g","name":"n","agreeing":1,"detected":1,"players":2.0,"confidence":1})",
         "invalid type: floating point `2.0`, expected u32 at line 1 column 61"},
        {"players with exponent", error_of<DetectedGame>,
         R"({"id":"g","name":"n","agreeing":1,"detected":1,"players":1e1,"confidence":1})",
         "invalid type: floating point `1e1`, expected u32 at line 1 column 61"},
        {"agreeing negative", error_of<DetectedGame>,
         R"({"id":"g","name":"n","agreeing":-1,"detected":1,"players":2,"confidence":1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 35"},
        {"releaseYear too large", error_of<std::vector<GameSummary>>,
         R"([{"id":"g","name":"n","releaseYear":3000000000}])",
         "invalid value: integer `3000000000`, expected i32 at line 1 column 47"},
        {"releaseYear null", error_of<std::vector<GameSummary>>,
         R"([{"id":"g","name":"n","releaseYear":null}])", ""},
        {"issueNumber negative", error_of<BugReportCreated>, R"({"issueNumber":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 18"},
        {"issueNumber beyond u64", error_of<BugReportCreated>,
         R"({"issueNumber":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 36"},
        {"expiration beyond i64", error_of<UploadUrl>,
         R"({"uploadUrl":"u","signature":"s","expirationTimestamp":9223372036854775808,)"
         R"("videoId":"v","libraryId":"l"})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 75"},
        {"coverUrl twice", error_of<std::vector<GameSummary>>,
         R"([{"id":"g","name":"n","coverUrl":"a","coverUrl":"b"}])",
         "duplicate field `coverUrl` at line 1 column 47"},
        {"optional key twice even when null", error_of<ErrorBody>, R"({"key":null,"key":"x"})",
         "duplicate field `key` at line 1 column 17"},
        {"unknown key repeated", error_of<std::vector<GameSummary>>,
         R"([{"x":1,"id":"g","x":2,"name":"n","x":{}}])", ""},
        {"search of nothing", error_of<std::vector<GameSummary>>, "[]", ""},
        {"search element without name", error_of<std::vector<GameSummary>>,
         R"([{"id":"a","name":"A"},{"id":"b"}])", "missing field `name` at line 1 column 33"},
        {"search not a list", error_of<std::vector<GameSummary>>, R"({"id":"a"})",
         "invalid type: map, expected a sequence at line 1 column 1"},
        {"required null", error_of<UserInfo>, R"({"id":null,"username":"n"})",
         "invalid type: null, expected a string at line 1 column 10"},
        {"text of wrong type", error_of<UserInfo>, R"({"id":7,"username":"n"})",
         "invalid type: integer `7`, expected a string at line 1 column 8"},
        {"record of wrong type", error_of<UserInfo>, R"("ana")",
         "invalid type: string \"ana\", expected struct UserInfo at line 1 column 5"},
        {"boolean of wrong type", error_of<TakeUpload>,
         R"({"userId":"u","username":"n","isMe":"yes","status":"pending"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 41"},
        {"error body empty", error_of<ErrorBody>, "{}", ""},
        {"error body with extras", error_of<ErrorBody>, R"({"a":1,"key":"errors.x","b":[]})", ""},
        {"positional user", error_of<UserInfo>, R"(["u1","Ana"])", ""},
        {"positional user too short", error_of<UserInfo>, R"(["u1"])",
         "invalid length 1, expected struct UserInfo with 2 elements at line 1 column 6"},
        {"positional user too long", error_of<UserInfo>, R"(["u1","Ana",3])",
         "invalid length 3, expected struct UserInfo with 2 elements at line 1 column 14"},
        {"positional time", error_of<TimeResponse>, R"([5])", ""},
        {"positional time empty", error_of<TimeResponse>, R"([])",
         "invalid length 0, expected struct TimeResponse with 1 element at line 1 column 2"},
        {"positional session of 8", error_of<CaptureSession>,
         R"(["s","c","recording","u",1,null,2,[]])", ""},
        {"positional session of 7", error_of<CaptureSession>,
         R"(["s","c","recording","u",1,null,2])",
         "invalid length 7, expected struct CaptureSession with 10 elements at line 1 column 34"},
        {"positional session without optional stopAtMs", error_of<CaptureSession>,
         R"(["s","c","lobby","u",1])",
         "invalid length 5, expected struct CaptureSession with 10 elements at line 1 column 23"},
        {"positional nested participant", error_of<CaptureSession>,
         R"(["s","c","lobby","u",null,null,2,[["p","u","n",true,false,true,null,null]]])", ""},
        {"positional participant of 7", error_of<CaptureSession>,
         R"(["s","c","lobby","u",null,null,2,[["p","u","n",true,false,true,null]]])",
         "invalid length 7, expected struct Participant with 9 elements at line 1 column 68"},
        {"missing required at close", error_of<TokenResponse>, R"({"token":"t"})",
         "missing field `user` at line 1 column 13"},
        {"empty body", error_of<UserInfo>, "", "EOF while parsing a value at line 1 column 0"},
        {"blank body", error_of<UserInfo>, " \n", "EOF while parsing a value at line 2 column 0"},
        {"trailing characters", error_of<TimeResponse>, R"({"nowMs":1} x)",
         "trailing characters at line 1 column 13"},
        {"trailing white space", error_of<TimeResponse>, "{\"nowMs\":1} \r\n\t ", ""},
        {"position on a later line", error_of<UserInfo>, "{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}",
         "duplicate field `id` at line 3 column 6"},
        {"float beyond f64", error_of<TimeResponse>, R"({"nowMs":1e400})",
         "number overflow parsing '1e400' at line 1 column 14"},
        {"not JSON", error_of<UserInfo>, R"({"id":tru})",
         "syntax error while parsing value - invalid literal; last read: '\"id\":tru}' at line 1 "
         "column 10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(c.body), c.error) << c.what;
    }
}

TEST(WireReader, ValuesOfAGoodSession) {
    auto r = read_reply<CaptureSession>(session_with(
        R"(,"startAtMs":1700000005000,"detectedGame":{"id":"g","name":"Jeu","agreeing":1,)"
        R"("detected":1,"players":1,"confidence":0.5},"takes":[{"id":"t","reviewId":"r",)"
        R"("title":"Prise","startAtMs":5,"uploads":[{"userId":"u1","username":"Ana",)"
        R"("isMe":true,"povId":"p","status":"uploading"}]}])"));
    ASSERT_TRUE(r) << r.error();
    const CaptureSession& s = r.value();
    EXPECT_EQ(s.start_at_ms, 1700000005000.0);
    EXPECT_FALSE(s.stop_at_ms);
    EXPECT_EQ(s.server_now_ms, 1700000000000.5);
    ASSERT_EQ(s.participants.size(), 1u);
    EXPECT_FALSE(s.participants[0].detected_game);
    EXPECT_TRUE(s.participants[0].is_host);
    ASSERT_TRUE(s.detected_game);
    EXPECT_EQ(s.detected_game->confidence, 0.5);
    EXPECT_FALSE(s.detected_game->cover_url);
    ASSERT_EQ(s.takes.size(), 1u);
    EXPECT_EQ(s.takes[0].uploads[0].status, UploadState::Uploading);
    EXPECT_EQ(s.takes[0].uploads[0].pov_id, "p");

    auto error = read_reply<ErrorBody>(R"({"a":{"key":"inner"},"key":"errors.x"})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->key, "errors.x");
}

TEST(WireReader, BodyCapIsTenMebibytes) {
    std::string longest = R"({"nowMs":1})";
    longest.append(kMaxReplyBytes - 1 - longest.size(), ' ');
    EXPECT_TRUE(read_reply<TimeResponse>(longest));
    longest += ' ';
    auto r = read_reply<TimeResponse>(longest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "body too long: 10485760 bytes or more");
}

TEST(WireReader, SkipsLargeUnknownValuesWithoutKeepingThem) {
    std::string body = R"({"id":"a","username":"b","junk":[)";
    for (int i = 0; i < 200000; ++i) body += "[1,{\"x\":2}],";
    body += "0]}";
    EXPECT_TRUE(read_reply<UserInfo>(body));

    std::string deep = R"({"id":"a","username":"b","junk":)";
    deep += std::string(4'000'000, '[') + std::string(4'000'000, ']') + "}";
    EXPECT_TRUE(read_reply<UserInfo>(deep));
    deep.pop_back();
    deep += "]}";
    EXPECT_FALSE(read_reply<UserInfo>(deep));
}

TEST(WireRecords, EqualityCoversEveryField) {
    auto base = read_reply<CaptureSession>(session_with(
        R"(,"takes":[{"id":"t","title":"x","startAtMs":1,"uploads":[{"userId":"u","username":"n",)"
        R"("isMe":true,"status":"pending"}]}])"));
    ASSERT_TRUE(base);
    CaptureSession a = base.value();
    CaptureSession b = a.clone();
    EXPECT_EQ(a, b);

    b.server_now_ms += 1;
    EXPECT_NE(a, b) << "serverNowMs takes part";

    b = a.clone();
    Participant other = b.participants[0];
    other.id = "p2";
    b.participants.push_back(other);
    CaptureSession c = a.clone();
    c.participants.insert(c.participants.begin(), other);
    EXPECT_NE(b, c) << "same players in another order";

    b = a.clone();
    b.start_at_ms = NAN;
    CaptureSession d = b.clone();
    EXPECT_NE(b, d) << "NaN is never equal";
}

TEST(WireRecords, CloneIsIndependent) {
    auto base = read_reply<CaptureSession>(session_with(
        R"(,"takes":[{"id":"t","title":"x","startAtMs":1,"uploads":[{"userId":"u","username":"n",)"
        R"("isMe":true,"status":"pending"}]}])"));
    ASSERT_TRUE(base);
    CaptureSession original = base.value();
    CaptureSession copy = original.clone();
    original.takes[0].uploads[0].status = UploadState::Failed;
    original.participants[0].username = "changed";
    EXPECT_EQ(copy.takes[0].uploads[0].status, UploadState::Pending);
    EXPECT_EQ(copy.participants[0].username, "Ana");
}

TEST(WireRecords, StateNames) {
    EXPECT_EQ(name(CaptureSessionState::Lobby), "Lobby");
    EXPECT_EQ(name(CaptureSessionState::Recording), "Recording");
    EXPECT_EQ(name(CaptureSessionState::Stopped), "Stopped");
    EXPECT_EQ(name(CaptureSessionState::Closed), "Closed");
}

}  // namespace
}  // namespace recorder_cloud
