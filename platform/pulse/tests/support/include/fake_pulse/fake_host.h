// An audio host for tests: devices with any format, scripted failures, and streams whose
// packets and errors the test delivers itself.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/audio_host.h"

namespace platform::pulse {

struct FakeDevice {
    std::string id;
    DeviceDirection direction = DeviceDirection::Input;
    DeviceConfig config;
    std::optional<std::string> config_error;  // default configuration unavailable
    std::optional<std::string> build_error;   // the stream cannot be built
    std::optional<std::string> play_error;    // the stream cannot be started
};

// A stream of the fake host; `deliver` and `fail` call its callbacks on the caller's thread.
class FakeStream {
  public:
    void deliver(const void* data, std::size_t bytes);
    void fail(const std::string& text);
    bool playing() const;
    bool alive() const;

  private:
    friend class FakeHost;
    friend class FakeInputStream;
    mutable std::mutex mutex_;
    PacketCallback on_packet_;
    StreamErrorCallback on_error_;
    bool playing_ = false;
    bool alive_ = false;
};

class FakeHost final : public AudioHost {
  public:
    explicit FakeHost(std::vector<FakeDevice> devices) : devices_(std::move(devices)) {}

    // The next find_device fails with this text (the listing fails).
    void fail_listing(std::string text) { listing_error_ = std::move(text); }

    // The control side of the last stream built on this device (nullptr if none yet).
    std::shared_ptr<FakeStream> stream_of(const std::string& id) const;

    std::string_view name() const override { return "pulse"; }
    recorder_support::Result<std::optional<AudioDevice>, std::string> find_device(
        std::string_view id) override;
    recorder_support::Result<DeviceConfig, std::string> default_input_config(
        const AudioDevice& device) override;
    recorder_support::Result<DeviceConfig, std::string> default_output_config(
        const AudioDevice& device) override;
    recorder_support::Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const AudioDevice& device, const DeviceConfig& config, PacketCallback on_packet,
        StreamErrorCallback on_error) override;

  private:
    const FakeDevice* lookup(const std::string& id) const;

    std::vector<FakeDevice> devices_;
    std::optional<std::string> listing_error_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<FakeStream>>> streams_;
};

}  // namespace platform::pulse
