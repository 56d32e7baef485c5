// Everything the user can capture: monitors, top-level windows with their game hints,
// microphones and output devices, with the identifiers a recording configuration names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder_capture/game_hint.h"
#include "recorder_capture/records.h"
#include "recorder_support/result.h"

namespace recorder_capture {

// The audio host of device ids "{host}:{device}".
inline constexpr std::string_view kAudioHostName = "pulse";

struct VideoSourceInfo {
    std::string label;
    std::optional<GameHint> game_hint;  // never for monitors
    CaptureSource source;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const VideoSourceInfo&) const = default;
};

struct AudioDeviceInfo {
    AudioDeviceId id;
    std::string name;
    AudioSourceKind kind = AudioSourceKind::Microphone;
    bool is_default = false;
    bool operator==(const AudioDeviceInfo&) const = default;
};

struct AudioDeviceLists {
    std::vector<AudioDeviceInfo> microphones;
    std::vector<AudioDeviceInfo> system_outputs;
};

struct SourceList {
    std::vector<VideoSourceInfo> video_sources;  // monitors, then windows
    std::vector<AudioDeviceInfo> microphones;
    std::vector<AudioDeviceInfo> system_outputs;  // loopback: sinks and monitors of sinks
};

// Fails only with CaptureError::Screen when the monitors cannot be enumerated; any other
// failure shortens a list and is logged.
recorder_support::Result<SourceList, CaptureError> list_sources();

// Never fails: a list that cannot be read is empty and logged.
AudioDeviceLists list_audio_devices();

// "pulse:{device}".
AudioDeviceId make_audio_device_id(std::string_view device);

// The device part of an id whose host is ours (any letter case);
// CaptureError::AudioDeviceNotFound with the whole id otherwise.
recorder_support::Result<std::string, CaptureError> audio_device_part(const AudioDeviceId& id);

}  // namespace recorder_capture
