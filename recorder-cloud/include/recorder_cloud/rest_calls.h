// The 21 calls of the Morwick REST interface, one function each, on a given ApiClient.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recorder_cloud/api_client.h"

namespace recorder_cloud {

// The game guessed from a captured window, as the service receives it (the capture library's
// own hint is copied into this).
struct GameHint {
    std::optional<std::string> window_title;
    std::optional<std::string> app_name;
    std::optional<std::string> exe_name;
    std::optional<std::uint32_t> steam_app_id;
    bool operator==(const GameHint&) const = default;
};

// The game of a published take.
struct PublishGame {
    struct Catalog {
        std::string id;
        std::string name;
        bool operator==(const Catalog&) const = default;
    };
    struct Custom {
        std::string name;
        bool operator==(const Custom&) const = default;
    };
    struct NoGame {
        bool operator==(const NoGame&) const = default;
    };
    std::variant<Catalog, Custom, NoGame> choice;
    bool operator==(const PublishGame&) const = default;
};

struct BugReport {
    std::string title;
    std::string description;
    std::string app_version;
    std::vector<std::string> logs;
    std::map<std::string, std::string> context;
};

template <class T>
using CloudResult = recorder_support::Result<T, CloudError>;
using CloudStatus = recorder_support::Status<CloudError>;

inline constexpr int kGameSearchLimit = 8;

CloudResult<UserInfo> get_me(ApiClient& api);
CloudResult<TimeResponse> get_server_time(ApiClient& api);
CloudResult<std::vector<GameSummary>> search_games(ApiClient& api, std::string_view query);
// Made on a client built without a token.
CloudResult<TokenResponse> exchange_code(ApiClient& api, std::string_view code,
                                         std::string_view code_verifier);
CloudStatus revoke_token(ApiClient& api);

CloudResult<CaptureSession> create_session(ApiClient& api);
CloudResult<CaptureSession> join_session(ApiClient& api, std::string_view invite_code);
CloudResult<CaptureSession> get_session(ApiClient& api, std::string_view session_id);
CloudStatus leave_session(ApiClient& api, std::string_view session_id);
CloudResult<CaptureSession> set_ready(ApiClient& api, std::string_view session_id, bool ready);
CloudResult<CaptureSession> send_game_hint(ApiClient& api, std::string_view session_id,
                                           const std::optional<GameHint>& hint);
CloudResult<CaptureSession> start_session(ApiClient& api, std::string_view session_id);
CloudResult<CaptureSession> stop_session(ApiClient& api, std::string_view session_id);
CloudResult<CaptureSession> discard_take(ApiClient& api, std::string_view session_id);
CloudResult<CaptureSession> report_capture(ApiClient& api, std::string_view session_id,
                                           double origin_ms,
                                           std::optional<double> duration_seconds);
CloudResult<CaptureSession> publish_take(ApiClient& api, std::string_view session_id,
                                         std::string_view title,
                                         const std::optional<PublishGame>& game);
CloudResult<CaptureSession> add_marker(ApiClient& api, std::string_view session_id, double at_ms);
// `status` is "uploading", "uploaded" or "failed".
CloudResult<CaptureSession> set_upload_status(ApiClient& api, std::string_view session_id,
                                              std::string_view pov_id, std::string_view status);

CloudResult<UploadUrl> get_upload_url(ApiClient& api, std::string_view review_id,
                                      std::string_view pov_id);
CloudStatus refresh_video(ApiClient& api, std::string_view review_id, std::string_view pov_id);

CloudResult<BugReportCreated> send_bug_report(ApiClient& api, const BugReport& report);
// The body sent by send_bug_report: trimmed title and description, version cut to 64
// characters, non-blank context values cut to 500, the last 200 log lines cut to 1000.
nlohmann::json bug_report_body(const BugReport& report);

}  // namespace recorder_cloud
