// The window's top bar: brand, state chip, bug report link, account and invite code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "recorder_cloud/wire_records.h"
#include "recorder_engine/messages.h"
#include "recorder_support/clock.h"
#include "recording_config/recording_config.h"
#include "trevalon/session_tracker.h"
#include "trevalon/ui/ground/texture.h"
#include "trevalon/ui/ground/worker_ports.h"

namespace trevalon::ui {

enum class ChipStyle { Red, Green, Amber };

struct StateChip {
    std::string text;
    std::optional<std::string> detail;
    ChipStyle style = ChipStyle::Green;
    bool operator==(const StateChip&) const = default;
};

struct StateChipInput {
    bool take_in_progress = false;
    recorder_engine::RecordingState engine = recorder_engine::RecordingState::Idle;
    std::optional<std::uint64_t> elapsed_seconds;  // known once the recording started
    std::optional<UploadIndicator> upload;
    std::optional<recorder_cloud::CaptureSessionState> session_status;
    bool has_video_source = false;
};

// The first matching row: take, finishing, uploads, configuring, stopped take, no source.
StateChip state_chip(const StateChipInput& in);

// "59:59" below an hour, "1:02:05" from one on.
std::string format_elapsed(std::uint64_t seconds);

// Whole seconds from `started` to `now`; 0 when the clock reads earlier.
std::uint64_t elapsed_seconds(recorder_support::Instant started, recorder_support::Instant now);

// What the bar shows of the application; sign-in and sign-out go to `cloud`.
struct TopBarFields {
    const Texture* logo = nullptr;
    const SessionTracker& session;
    CloudPort* cloud = nullptr;
    bool take_in_progress = false;
    recorder_engine::RecordingState engine_state = recorder_engine::RecordingState::Idle;
    std::optional<recorder_support::Instant> recording_started_at;
    const recording_config::RecordingConfig& choices;
};

// What the user asked of the bar in this frame.
struct TopBarRequest {
    bool open_bug_report = false;
};

// `width` × `height`: the top panel's drawing area, the cursor at its top-left corner.
TopBarRequest top_bar(const TopBarFields& bar, float width, float height);

}  // namespace trevalon::ui
