// The audio device layer the capture code is written against: find a device, read its
// default format, build an input stream on it (loopback for an output), play it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pulse/sample_format.h"
#include "recorder_support/result.h"

namespace platform::pulse {

enum class DeviceDirection { Input, Output };

// One endpoint: a PulseAudio source (input) or sink (output), by its name.
struct AudioDevice {
    std::string id;
    DeviceDirection direction = DeviceDirection::Input;
};

// A device's own format; no other is ever asked for.
struct DeviceConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
    std::string format_name;  // shown when the format is refused
};

// One packet: whole frames of interleaved samples in the stream's format.
using PacketCallback = std::function<void(const std::byte* data, std::size_t bytes)>;
// A running stream's failure, with the layer's own text.
using StreamErrorCallback = std::function<void(const std::string& text)>;

// A built stream; destroying it stops it and ends its callbacks before returning.
class InputStream {
  public:
    virtual ~InputStream() = default;
    virtual recorder_support::Status<std::string> play() = 0;
};

class AudioHost {
  public:
    virtual ~AudioHost() = default;

    // The host part of device ids ("pulse").
    virtual std::string_view name() const = 0;

    // The device with this exact id, nothing when there is none; an error when the server
    // cannot be asked.
    virtual recorder_support::Result<std::optional<AudioDevice>, std::string> find_device(
        std::string_view id) = 0;

    // Fail with "Device does not support input" / "... output" for the other direction.
    virtual recorder_support::Result<DeviceConfig, std::string> default_input_config(
        const AudioDevice& device) = 0;
    virtual recorder_support::Result<DeviceConfig, std::string> default_output_config(
        const AudioDevice& device) = 0;

    // Builds a paused stream reading `device` (an output is read through its monitor).
    // Callbacks run on the stream's own thread.
    virtual recorder_support::Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const AudioDevice& device, const DeviceConfig& config, PacketCallback on_packet,
        StreamErrorCallback on_error) = 0;
};

inline constexpr std::string_view kNoInputText = "Device does not support input";
inline constexpr std::string_view kNoOutputText = "Device does not support output";

// The host over the default PulseAudio server; each stream gets its own connection and thread.
std::shared_ptr<AudioHost> pulse_host();

}  // namespace platform::pulse
