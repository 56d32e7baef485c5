// The engine's side of one recording's "encoder" thread: what it is given, what it reports,
// and the handle that feeds and joins it. The thread writes one MP4 file (H.264 or HEVC
// video, AAC audio) and ends only when both of its input channels are closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recorder_capture/records.h"
#include "recorder_encoder/error.h"
#include "recorder_support/channel.h"
#include "recorder_support/clock.h"
#include "recorder_support/result.h"
#include "recorder_support/thread.h"
#include "recording_config/recording_config.h"

namespace recorder_encoder {

// Everything one recording's encoder needs; moved into the thread.
struct EncoderConfig {
    // The MP4 to write: absent or still empty, never overwritten. When no picture comes,
    // an empty file there (the reserved name) is removed again.
    std::filesystem::path path;
    std::uint32_t fps = 30;
    std::uint32_t max_width = 1920;
    std::uint32_t max_height = 1080;
    std::uint32_t video_kbps = 4500;
    std::uint32_t audio_kbps = 160;
    recording_config::VideoCodec codec = recording_config::VideoCodec::Hevc;
    bool audio_enabled = false;  // a microphone or system-sound device is chosen
    recording_config::EncoderPreset preset = recording_config::EncoderPreset::VeryFast;
    // The capture's start instant when the start is scheduled: the first picture is
    // awaited until 5 s after the later of this instant and the spawn.
    std::optional<recorder_support::Instant> start;
    // Pictures come in real time: behind it, the encoder leaves pictures out to catch up.
    // Off, every picture is encoded however fast they come (tests feeding a whole take at once).
    bool real_time = true;
};

// The encoder's part of a recording configuration, for the file `path`; `start` is the
// scheduled start instant, if any. Audio is on when a device is chosen.
EncoderConfig encoder_config_for(const recording_config::RecordingConfig& config,
                                 std::filesystem::path path,
                                 std::optional<recorder_support::Instant> start);

// Counters of one finished recording.
struct EncoderStats {
    std::string video_encoder;  // FFmpeg name, e.g. "libx264"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t video_frames = 0;          // pictures sent to the encoder, reused ones included
    std::uint64_t video_frames_reused = 0;   // same pixel buffer sent again without conversion
    std::uint64_t audio_samples = 0;         // audio frames (per channel) sent to AAC
    std::uint64_t bytes_written = 0;         // file size after the trailer, 0 if unreadable
    std::uint64_t video_frames_skipped = 0;  // left out to catch up with real time, time kept
    bool operator==(const EncoderStats&) const = default;
};
// EncoderStats { video_encoder: "libx264", width: 1280, height: 720, ... }
std::string debug_text(const EncoderStats& stats);

// What the encoder thread reports on the status channel: Started once the MP4 header is
// written, Progress at most every 500 ms, and always one Finished last.
struct EncoderEvent {
    struct Started {
        std::string encoder;  // FFmpeg name of the video encoder in use
        std::uint32_t width;
        std::uint32_t height;
    };
    struct Progress {
        std::uint64_t video_frames;
        std::chrono::nanoseconds media_time;  // video_frames / fps
    };
    struct Finished {
        recorder_support::Result<EncoderStats, EncoderError> result;
    };
    std::variant<Started, Progress, Finished> kind;
};

// The running encoder. Hand `frames` to the EncoderFrameSink and `audio` to the audio
// capture and keep no other sender: the file is finished once every sender is released.
class EncoderHandle {
  public:
    // The video channel (kEncoderVideoChannelFrames pictures).
    recorder_support::Sender<recorder_capture::VideoFrame> frames;
    // The audio channel (kEncoderAudioChannelFrames of sound); absent when audio is off.
    std::optional<recorder_support::Sender<recorder_capture::AudioBlock>> audio;

    EncoderHandle() = default;
    EncoderHandle(EncoderHandle&&) noexcept = default;
    EncoderHandle& operator=(EncoderHandle&& other) noexcept;
    // Without join the thread is let go: it finishes alone once its inputs close.
    ~EncoderHandle();

    // Waits for the thread to end, without limit; a second call does nothing.
    void join();

    // Where the take ends, from the capture's start instant; told before the capture is
    // released. Both streams then end together after the last picture slot wholly before it.
    void end_take_after(std::chrono::nanoseconds length);

  private:
    friend recorder_support::Result<EncoderHandle, EncoderError> spawn_encoder(
        EncoderConfig, recorder_support::Sender<EncoderEvent>);
    recorder_support::NamedThread thread_;
    std::shared_ptr<std::atomic<std::int64_t>> take_length_;  // in ns, negative while unknown
};

// Starts the "encoder" thread for one recording; it reports on `status` (the engine's
// unbounded channel) and never waits on it. Fails with Thread when no thread can start.
recorder_support::Result<EncoderHandle, EncoderError> spawn_encoder(
    EncoderConfig config, recorder_support::Sender<EncoderEvent> status);

// The candidate video encoders present in this FFmpeg build, HEVC ones first, in
// candidate order. Presence says nothing of the hardware: one may still fail to open.
std::vector<std::string> probe_video_encoders();

}  // namespace recorder_encoder
