// RecordingConfig: every choice one recording depends on (folder, audio devices and gains,
// video source, rate, size ceiling, bitrates, encoder choices), its defaults and validation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "recorder_capture/records.h"
#include "recorder_support/result.h"
#include "recording_config/config_error.h"

namespace recording_config {

// Hevc makes the encoder try the HEVC encoders before the H.264 ones.
enum class VideoCodec : std::uint8_t { H264 = 0, Hevc = 1 };
// Encoder speed against quality.
enum class EncoderPreset : std::uint8_t { UltraFast = 0, VeryFast = 1, Fast = 2 };

// "H264", "Hevc"; "UltraFast", "VeryFast", "Fast".
std::string_view debug_text(VideoCodec codec);
std::string_view debug_text(EncoderPreset preset);

// Fixed limits of validation (not settings).
inline constexpr std::uint32_t kMaxFps = 30;
inline constexpr std::uint32_t kMaxWidth = 1920;
inline constexpr std::uint32_t kMaxHeight = 1080;

// One audio source: no device means the source is not captured at all.
struct AudioSourceSettings {
    std::optional<recorder_capture::AudioDeviceId> device;
    float gain = 1.0f;  // linear
    bool muted = false;
    bool operator==(const AudioSourceSettings&) const = default;
};

// A plain value; a default-constructed one holds the defaults (the system's temporary
// folder, no devices, no video source, 30 fps, 1920x1080, 4500 kbit/s, Hevc, VeryFast,
// 160 kbit/s), which never validate since there is no video source.
struct RecordingConfig {
    std::filesystem::path output_dir = system_temp_dir();
    AudioSourceSettings microphone;    // audio source index 0
    AudioSourceSettings system_audio;  // audio source index 1, loopback of an output
    std::optional<recorder_capture::CaptureSource> video_source;
    std::uint32_t fps = 30;
    std::uint32_t max_width = 1920;
    std::uint32_t max_height = 1080;
    std::uint32_t video_kbps = 4500;
    VideoCodec codec = VideoCodec::Hevc;
    EncoderPreset preset = EncoderPreset::VeryFast;
    std::uint32_t audio_kbps = 160;

    bool operator==(const RecordingConfig&) const = default;

    // The first broken rule, in order: video source, fps, size ceiling, output folder.
    // Devices, gains, bitrates, codec and preset are taken as they are.
    recorder_support::Status<ConfigError> validate() const;

    // True when a microphone or a system-sound device is chosen.
    bool audio_enabled() const { return microphone.device || system_audio.device; }

    // The system's temporary folder (TMPDIR, else /tmp).
    static std::filesystem::path system_temp_dir();
};

}  // namespace recording_config
