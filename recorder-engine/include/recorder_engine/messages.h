// What goes into the engine (EngineCommand) and what comes out (EngineEvent), and the
// engine's states.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recorder_capture/records.h"
#include "recorder_capture/source_list.h"
#include "recorder_support/clock.h"
#include "recording_config/recording_config.h"

namespace recorder_engine {

enum class RecordingState : std::uint8_t { Idle = 0, Configuring = 1, Recording = 2, Stopping = 3 };

// "Idle", "Configuring", "Recording", "Stopping".
std::string_view debug_text(RecordingState state);

struct EngineCommand {
    struct ListSources {};
    struct Configure {
        recording_config::RecordingConfig config;
    };
    struct SetGain {
        float gain;
        recorder_capture::AudioSourceKind source;
    };
    struct SetMuted {
        recorder_capture::AudioSourceKind source;
        bool muted;
    };
    struct Start {};
    struct StartAt {
        recorder_support::Instant at;
    };
    struct Stop {};
    // While paused and Idle the capture that feeds the preview and the meters is stopped (a
    // window in the background shows neither); a take still starts its own capture.
    struct PausePreview {
        bool paused;
    };
    struct Shutdown {};

    std::variant<ListSources, Configure, SetGain, SetMuted, Start, StartAt, Stop, PausePreview,
                 Shutdown>
        kind;
};

struct EngineEvent {
    struct StateChanged {
        RecordingState state;
    };
    struct Sources {
        recorder_capture::SourceList list;
    };
    struct Configured {
        std::vector<std::string> encoders;
    };
    struct RecordingStarted {
        std::filesystem::path path;
        recorder_support::Instant started_at;
        std::uint64_t started_wall;  // FILETIME of the capture's start instant
        // The capture's start instant itself, a little before started_at: a take N s long
        // is stopped N s after it.
        recorder_support::Instant capture_start{};
    };
    struct EncoderStarted {
        std::string encoder;
        std::uint32_t width;
        std::uint32_t height;
    };
    struct Progress {
        std::uint64_t video_frames;
        std::chrono::nanoseconds media_time;
    };
    struct RecordingFinished {
        std::filesystem::path path;
        std::string encoder;
        std::chrono::nanoseconds duration;
        std::uint64_t video_frames;
        std::uint64_t bytes_written;
        std::uint32_t width;
        std::uint32_t height;
    };
    struct Error {
        std::string text;
    };

    std::variant<StateChanged, Sources, Configured, RecordingStarted, EncoderStarted, Progress,
                 RecordingFinished, Error>
        kind;

    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
    template <class K>
    const K& as() const {
        return std::get<K>(kind);
    }
};

}  // namespace recorder_engine
