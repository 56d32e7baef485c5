// What the window and the session modes say to the cloud worker, what it answers, and what its
// short-lived threads ("cloud-login", "cloud-upload") hand back to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recorder_cloud/cloud_error.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/wire_records.h"

namespace recorder_cloud {

// One player's recording to send as its point of view of a published take.
struct UploadJob {
    std::string review_id;
    std::string pov_id;
    std::filesystem::path file;
    std::string title;
    // Compares all four fields: two jobs for the same pov_id with different titles are not equal.
    bool operator==(const UploadJob&) const = default;
};

namespace command {
struct SignIn {};
struct SignOut {};
struct CreateSession {};
struct JoinSession {
    std::string code;
};
struct LeaveSession {};
struct SetReady {
    bool ready = false;
};
struct SendGameHint {
    std::optional<GameHint> hint;
};
struct SearchGames {
    std::string query;
};
struct StartSession {};
struct StopSession {};
struct ReportCapture {
    // Empty means no duration is given, which is distinct from a duration of 0.
    std::optional<double> duration_seconds;
    std::uint64_t started_at = 0;  // FILETIME ticks
};
struct AddMarker {
    // A tick is 100 ns, while the worker's marker queue holds service milliseconds, so the unit
    // changes on the way: marks 25,000,000 ticks apart are 2,500 ms apart.
    std::uint64_t at = 0;  // FILETIME ticks
};
struct Publish {
    std::string title;
    std::optional<PublishGame> game;
};
struct Discard {};
struct QueueUpload {
    UploadJob job;
};
struct SendBugReport {
    BugReport report;
};
// Sent by ~CloudHandle, which then waits for the thread, so the loop has to end on it for the
// owner to be released.
struct Shutdown {};
}  // namespace command

using CloudCommand =
    std::variant<command::SignIn, command::SignOut, command::CreateSession, command::JoinSession,
                 command::LeaveSession, command::SetReady, command::SendGameHint,
                 command::SearchGames, command::StartSession, command::StopSession,
                 command::ReportCapture, command::AddMarker, command::Publish, command::Discard,
                 command::QueueUpload, command::SendBugReport, command::Shutdown>;

namespace event {
struct SignInStarted {};
struct SignedIn {
    UserInfo user;
};
struct SignedOut {};
// An empty session is a message in itself: the same event tells of a session and of having none.
struct Session {
    std::optional<CaptureSession> session;
};
// Sent once a clock measure had a usable sample; the offset is in milliseconds and may have a
// fraction.
struct ClockSynced {
    double offset_ms = 0;
};
struct UploadStarted {
    std::string pov_id;
};
// Both counts start at 0, so a reader that divides sent by total must allow for a total of 0; 50
// of 200 is a quarter.
struct UploadProgress {
    std::string pov_id;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
};
struct UploadDone {
    std::string pov_id;
    std::string url;
};
// The query travels with its games, so that results for "ab" can be told from those for "abc" sent
// just after.
struct GameSearchResults {
    std::string query;
    std::vector<GameSummary> games;
};
// Tied to one upload by pov_id, unlike Error, which carries nothing but its text.
struct UploadFailed {
    std::string pov_id;
    std::string text;
};
struct BugReportSent {
    std::uint64_t issue_number = 0;
};
// Holds the text meant for the user, such as kBugReportSignInText when nobody is signed in.
struct BugReportFailed {
    std::string text;
};
struct Error {
    std::string text;
};
}  // namespace event

using CloudEvent =
    std::variant<event::SignInStarted, event::SignedIn, event::SignedOut, event::Session,
                 event::ClockSynced, event::UploadStarted, event::UploadProgress, event::UploadDone,
                 event::GameSearchResults, event::UploadFailed, event::BugReportSent,
                 event::BugReportFailed, event::Error>;

namespace background {
// May still be waiting in the channel when its sign-in is cancelled; the worker counts such
// results in stale_sign_in_results.
struct SignInFinished {
    recorder_support::Result<TokenResponse, CloudError> result;
};
// The status has no value on success, so the job comes back with it to tell which upload ended.
struct UploadFinished {
    UploadJob job;
    recorder_support::Status<CloudError> result;
};
}  // namespace background

using BackgroundResult = std::variant<background::SignInFinished, background::UploadFinished>;

}  // namespace recorder_cloud
