// The REST calls: paths, bodies and reply rules of each.
#include "recorder_cloud/rest_calls.h"

#include <fmt/format.h>

#include "recorder_cloud/json_body.h"
#include "recorder_cloud/percent_encoding.h"

namespace recorder_cloud {
namespace {

using nlohmann::json;

// Turns each service call into one HTTP request on the ApiClient passed in and its reply into a
// CloudResult or CloudStatus. Paths come from session_path or pov_path when they carry ids, and
// bodies are JSON objects built on the spot. Replies with data go through read_json_reply or
// post_json, those without through check_status or post_empty. The functions keep no state between
// calls, so session, review and pov ids are passed in again for each request. Most session changes
// answer with a CaptureSession.
template <class T>
CloudResult<T> get_json(ApiClient& api, const std::string& path) {
    return read_json_reply<T>(api.send("GET", path, nullptr, ReplyBody::ReadExcept401));
}

// Gives "/capture-sessions/abc" for id "abc" and no action, and "/capture-sessions/abc/leave" with
// action "leave". Only the id is encoded; the action is appended as it is, so it must already be a
// valid path segment.
std::string session_path(std::string_view session_id, std::string_view action = {}) {
    // Appended piece by piece: `"/" + std::string(...)` trips a false -Wrestrict at -O3.
    std::string path = fmt::format("/capture-sessions/{}", encode_path_segment(session_id));
    if (!action.empty()) {
        path += '/';
        path += action;
    }
    return path;
}

// Review "r1", pov "p2" and action "refresh-video" give "/reviews/r1/povs/p2/refresh-video". Both
// ids are encoded, the action is not. Unlike in session_path the action is required: an empty one
// would leave a trailing slash.
std::string pov_path(std::string_view review_id, std::string_view pov_id, std::string_view action) {
    return fmt::format("/reviews/{}/povs/{}/{}", encode_path_segment(review_id),
                       encode_path_segment(pov_id), action);
}

// Keeps "unknown" and "empty" apart: no value becomes JSON null, while an empty string stays "".
json optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

}  // namespace

CloudResult<UserInfo> get_me(ApiClient& api) {
    return get_json<UserInfo>(api, "/me");
}

CloudResult<TimeResponse> get_server_time(ApiClient& api) {
    return get_json<TimeResponse>(api, "/time");
}

CloudResult<std::vector<GameSummary>> search_games(ApiClient& api, std::string_view query) {
    // The query is encoded because it is free text inside a URL: a raw "&" would end the q value
    // and start another parameter.
    return get_json<std::vector<GameSummary>>(
        api, fmt::format("/games/search?q={}&limit={}", percent_encode(query), kGameSearchLimit));
}

CloudResult<TokenResponse> exchange_code(ApiClient& api, std::string_view code,
                                         std::string_view code_verifier) {
    // nlohmann::json reads a braced list of pairs that each start with a string as an object, so
    // this is {"code": ..., "codeVerifier": ...} and not an array. The verifier is the text whose
    // hash went out earlier as the code challenge.
    json body = {{"code", code}, {"codeVerifier", code_verifier}};
    return read_json_reply<TokenResponse>(
        api.send("POST", "/companion/token", &body, ReplyBody::ReadExcept401));
}

CloudStatus revoke_token(ApiClient& api) {
    // Only success or failure matters to the caller, so no reply body is requested.
    return check_status(api.send("DELETE", "/companion/token", nullptr, ReplyBody::Skip));
}

CloudResult<CaptureSession> create_session(ApiClient& api) {
    // json::object() sends "{}"; a default-constructed json would be null instead.
    return post_json(api, "/capture-sessions", json::object());
}

CloudResult<CaptureSession> join_session(ApiClient& api, std::string_view invite_code) {
    return post_json(api, "/capture-sessions/join", {{"inviteCode", invite_code}});
}

CloudResult<CaptureSession> get_session(ApiClient& api, std::string_view session_id) {
    return get_json<CaptureSession>(api, session_path(session_id));
}

CloudStatus leave_session(ApiClient& api, std::string_view session_id) {
    // Returns a bare status, unlike the neighbouring calls, which hand back the session.
    return post_empty(api, session_path(session_id, "leave"));
}

CloudResult<CaptureSession> set_ready(ApiClient& api, std::string_view session_id, bool ready) {
    return post_json(api, session_path(session_id, "ready"), {{"ready", ready}});
}

// Without a hint the body is {"gameHint": null}. With one, all four keys are written and each
// unset field is null, so a hint with only an appName still names the other three.
CloudResult<CaptureSession> send_game_hint(ApiClient& api, std::string_view session_id,
                                           const std::optional<GameHint>& hint) {
    json value = nullptr;
    if (hint) {
        value = json::object();
        value["windowTitle"] = optional_text(hint->window_title);
        value["appName"] = optional_text(hint->app_name);
        value["exeName"] = optional_text(hint->exe_name);
        // Both branches are wrapped in json because the conditional operator needs one common
        // type.
        value["steamAppId"] = hint->steam_app_id ? json(*hint->steam_app_id) : json(nullptr);
    }
    json body = json::object();
    body["gameHint"] = std::move(value);
    return post_json(api, session_path(session_id, "game-hint"), body);
}

CloudResult<CaptureSession> start_session(ApiClient& api, std::string_view session_id) {
    return post_json(api, session_path(session_id, "start"), json::object());
}

CloudResult<CaptureSession> stop_session(ApiClient& api, std::string_view session_id) {
    return post_json(api, session_path(session_id, "stop"), json::object());
}

CloudResult<CaptureSession> discard_take(ApiClient& api, std::string_view session_id) {
    return post_json(api, session_path(session_id, "discard"), json::object());
}

CloudResult<CaptureSession> report_capture(ApiClient& api, std::string_view session_id,
                                           double origin_ms,
                                           std::optional<double> duration_seconds) {
    json body = json::object();
    body["originMs"] = json_float(origin_ms);
    // An unknown duration leaves the key out altogether; it is not sent as null, as an unset hint
    // field is.
    if (duration_seconds) body["durationSeconds"] = json_float(*duration_seconds);
    return post_json(api, session_path(session_id, "report"), body);
}

CloudResult<CaptureSession> publish_take(ApiClient& api, std::string_view session_id,
                                         std::string_view title,
                                         const std::optional<PublishGame>& game) {
    json body = json::object();
    body["title"] = title;
    // Without a game neither key is sent. With one, both keys are present and start as null, then
    // the held alternative fills its own: a Catalog choice sets gameId and leaves gameName null, a
    // Custom choice does the reverse.
    if (game) {
        body["gameId"] = nullptr;
        body["gameName"] = nullptr;
        if (auto* catalog = std::get_if<PublishGame::Catalog>(&game->choice))
            body["gameId"] = catalog->id;
        else if (auto* custom = std::get_if<PublishGame::Custom>(&game->choice))
            body["gameName"] = custom->name;
    }
    return post_json(api, session_path(session_id, "publish"), body);
}

CloudResult<CaptureSession> add_marker(ApiClient& api, std::string_view session_id, double at_ms) {
    json body = json::object();
    body["atMs"] = json_float(at_ms);
    return post_json(api, session_path(session_id, "markers"), body);
}

CloudResult<CaptureSession> set_upload_status(ApiClient& api, std::string_view session_id,
                                              std::string_view pov_id, std::string_view status) {
    return post_json(api, session_path(session_id, "upload-status"),
                     {{"povId", pov_id}, {"status", status}});
}

CloudResult<UploadUrl> get_upload_url(ApiClient& api, std::string_view review_id,
                                      std::string_view pov_id) {
    return get_json<UploadUrl>(api, pov_path(review_id, pov_id, "upload-url"));
}

CloudStatus refresh_video(ApiClient& api, std::string_view review_id, std::string_view pov_id) {
    return post_empty(api, pov_path(review_id, pov_id, "refresh-video"));
}

CloudResult<BugReportCreated> send_bug_report(ApiClient& api, const BugReport& report) {
    // The body is a named local because send takes its address, so it has to outlive the call.
    json body = bug_report_body(report);
    return read_json_reply<BugReportCreated>(
        api.send("POST", "/bug-reports", &body, ReplyBody::ReadExcept401));
}

}  // namespace recorder_cloud
