// The application's view of the capture session and the bridge between the cloud worker and
// the engine: it schedules the synchronised start and stop of each take, reports the capture
// to the service and queues the uploads of this player's recordings of published takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "recorder_cloud/cloud_messages.h"
#include "recorder_engine/messages.h"
#include "recorder_support/clock.h"

namespace trevalon {

// The publish dialog's game search.
struct GameSearch {
    std::string text;
    std::string last_sent;
    std::vector<recorder_cloud::GameSummary> results;
    std::optional<recorder_support::Instant> last_edit;
};

struct ScheduledTake {
    std::string session_id;
    std::uint64_t start_key = 0;
    bool operator==(const ScheduledTake&) const = default;
};

// Sent and total bytes of an upload under way.
using UploadBytes = std::pair<std::uint64_t, std::uint64_t>;

struct SessionTracker {
    std::optional<recorder_cloud::CaptureSession> session;
    std::optional<recorder_cloud::UserInfo> account;
    bool sign_in_pending = false;

    // Fields of the window's panels; the command-line modes carry them untouched.
    std::string invite_code;
    std::string publish_title;
    std::optional<GameSearch> game_search;
    std::optional<recorder_cloud::PublishGame> publish_game;
    std::optional<std::pair<std::string, std::optional<recorder_cloud::GameHint>>> last_game_hint;

    std::optional<ScheduledTake> scheduled_take;
    std::optional<recorder_support::Instant> stop_deadline;
    bool stop_done = false;
    std::optional<std::uint64_t> capture_origin;  // FILETIME
    // The scheduled take's recording has finished: later recordings are not this take's.
    bool take_recorded = false;
    std::vector<std::chrono::nanoseconds> take_markers;
    std::uint32_t marker_count = 0;
    std::optional<std::uint64_t> last_marker;  // FILETIME

    std::map<std::uint64_t, std::filesystem::path> local_recordings;    // by start key
    std::set<std::string> queued_uploads;                               // pov ids
    std::map<std::string, std::optional<UploadBytes>> upload_progress;  // none: queued
    std::uint32_t upload_failures = 0;
    double clock_offset_ms = 0.0;
};

struct UploadIndicator {
    struct Finalising {
        bool operator==(const Finalising&) const = default;
    };
    struct Preparing {
        bool operator==(const Preparing&) const = default;
    };
    struct Sending {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        std::uint32_t count = 0;
        bool operator==(const Sending&) const = default;
    };
    std::variant<Finalising, Preparing, Sending> kind;
    bool operator==(const UploadIndicator&) const = default;
};

// Where the tracker's commands go; the callers bind them to the two handles' `send`.
struct TrackerOutputs {
    std::function<void(recorder_engine::EngineCommand)> engine;
    std::function<void(recorder_cloud::CloudCommand)> cloud;
};

// Both clocks read once per call, so that tests can run the tracker on a fake clock.
struct TrackerClock {
    recorder_support::Instant now;
    double unix_ms = 0;
    static TrackerClock read();
};

// The first upload slot of the take that is this player's; the only one that counts.
const recorder_cloud::TakeUpload* my_upload(const recorder_cloud::Take& take);

// A take's startAtMs as the key of the tracker's maps: truncated toward zero, NaN and
// negative values give 0, values past the 64-bit range saturate.
std::uint64_t start_key(double start_at_ms);

// Folds one cloud event into the tracker; the text to show, if any.
std::optional<std::string> apply_cloud_event(SessionTracker& tracker,
                                             const recorder_cloud::CloudEvent& event);

// Remembers the file of the scheduled take and reports the capture to the service.
void on_engine_event(SessionTracker& tracker, const recorder_engine::EngineEvent& event,
                     const TrackerOutputs& out);

// The per-pass driver: queues uploads, schedules the synchronised start, stops at the stop
// instant. The time after which it wants to be called again, if any.
std::optional<recorder_support::Duration> schedule_synced_start(
    SessionTracker& tracker, recorder_engine::RecordingState engine_state,
    const TrackerOutputs& out, const TrackerClock& clock = TrackerClock::read());

std::optional<UploadIndicator> upload_indicator(const SessionTracker& tracker);

}  // namespace trevalon
