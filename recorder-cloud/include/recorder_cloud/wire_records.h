// The records the Morwick service answers with, read from its JSON replies (wire_reader.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recorder_cloud {

// Plain value records, filled from one JSON reply and then passed around by value. CaptureSession
// is the root of the largest tree: it owns its participants, detected game and takes, and each
// take owns its uploads, so a copy shares nothing with its source. An optional field must be
// tested before use. Defaulted equality picks up an added field by itself and compares doubles
// exactly.
enum class CaptureSessionState { Lobby, Recording, Stopped, Closed };
enum class UploadState { Pending, Uploading, Uploaded, Failed };

// "Lobby", "Recording", "Stopped", "Closed".
std::string_view name(CaptureSessionState state);
// The service's status words: "lobby"… and "pending", "uploading", "uploaded", "failed".
std::string_view wire_word(CaptureSessionState state);
std::string_view wire_word(UploadState state);

struct UserInfo {
    std::string id;
    std::string username;
    bool operator==(const UserInfo&) const = default;
};

struct TokenResponse {
    std::string token;
    UserInfo user;
    bool operator==(const TokenResponse&) const = default;
};

struct TimeResponse {
    // A double keeps present-day Unix milliseconds exact: about 1.7e12, far below 2^53 (about
    // 9.0e15), which leaves room for a fraction.
    double now_ms = 0;
    bool operator==(const TimeResponse&) const = default;
};

struct GameSummary {
    std::string id;
    std::string name;
    std::optional<std::string> cover_url;
    std::optional<std::int32_t> release_year;
    bool operator==(const GameSummary&) const = default;
};

struct GameRef {
    std::string id;
    std::string name;
    bool operator==(const GameRef&) const = default;
};

struct DetectedGame {
    std::string id;
    std::string name;
    std::optional<std::string> cover_url;
    // Unsigned, like the two below: convert before subtracting, since 1 - 2 gives 4294967295 here.
    std::uint32_t agreeing = 0;
    std::uint32_t detected = 0;
    std::uint32_t players = 0;
    double confidence = 0;
    bool operator==(const DetectedGame&) const = default;
};

struct Participant {
    std::string id;
    std::string user_id;
    std::string username;
    bool is_host = false;
    bool is_me = false;
    bool is_ready = false;
    // Test this and the duration separately: report_capture takes an origin with or without a
    // duration.
    std::optional<double> capture_origin_ms;
    std::optional<double> capture_duration_seconds;
    std::optional<GameRef> detected_game;
    bool operator==(const Participant&) const = default;
};

struct TakeUpload {
    std::string user_id;
    std::string username;
    bool is_me = false;
    // Check it before get_upload_url or set_upload_status, which take a plain text and have no
    // form for a missing id.
    std::optional<std::string> pov_id;
    UploadState status = UploadState::Pending;
    bool operator==(const TakeUpload&) const = default;
};

struct Take {
    std::string id;
    std::optional<std::string> review_id;
    std::string title;
    double start_at_ms = 0;
    std::vector<TakeUpload> uploads;
    bool operator==(const Take&) const = default;
};

// Equality compares every field, server_now_ms included; a NaN is never equal.
struct CaptureSession {
    std::string id;
    std::string invite_code;
    // A default-built session reads as Lobby at server time 0, so the status alone does not prove
    // that a reply was read.
    CaptureSessionState status = CaptureSessionState::Lobby;
    std::string host_user_id;
    std::optional<double> start_at_ms;
    std::optional<double> stop_at_ms;
    double server_now_ms = 0;
    std::vector<Participant> participants;
    std::optional<DetectedGame> detected_game;
    std::vector<Take> takes;
    bool operator==(const CaptureSession&) const = default;

    // A complete, independent copy.
    CaptureSession clone() const { return *this; }
};

struct UploadUrl {
    std::string upload_url;
    std::string signature;
    std::int64_t expiration_timestamp = 0;
    std::string video_id;
    std::string library_id;
    bool operator==(const UploadUrl&) const = default;
};

struct ErrorBody {
    // When present, rejected_from uses it as the error's message; when empty, the message stays
    // "HTTP 404" or the like.
    std::optional<std::string> key;
    bool operator==(const ErrorBody&) const = default;
};

struct BugReportCreated {
    std::uint64_t issue_number = 0;
    bool operator==(const BugReportCreated&) const = default;
};

}  // namespace recorder_cloud
