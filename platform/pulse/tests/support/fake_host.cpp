// The test host: scripted devices and hand-driven streams.
#include "fake_pulse/fake_host.h"

namespace platform::pulse {

using recorder_support::err;
using recorder_support::ok_unit;

// Lets a test play the part of the sound server. build_input_stream creates a FakeStream holding
// the callbacks and hands out a FakeInputStream that shares it; the test fetches the same
// FakeStream with stream_of and pushes packets or errors through it. Packets get through only
// between play and the destruction of the input stream, errors from building until destruction.
void FakeStream::deliver(const void* data, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // The callback runs with mutex_ held, so it must not call back into this object or destroy the
    // input stream: the mutex is not recursive.
    if (alive_ && playing_ && on_packet_) on_packet_(static_cast<const std::byte*>(data), bytes);
}

void FakeStream::fail(const std::string& text) {
    std::lock_guard lock(mutex_);
    // Unlike packets, an error does not need playing_: a stream can fail before it is started.
    if (alive_ && on_error_) on_error_(text);
}

bool FakeStream::playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

bool FakeStream::alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

// The InputStream handed to the code under test; destroying it silences the FakeStream.
class FakeInputStream final : public InputStream {
  public:
    FakeInputStream(std::shared_ptr<FakeStream> control, std::optional<std::string> play_error)
        : control_(std::move(control)), play_error_(std::move(play_error)) {}
    ~FakeInputStream() override {
        // Taking the lock waits for a delivery in progress on another thread; afterwards no
        // callback runs, and whatever the callbacks captured has been released.
        std::lock_guard lock(control_->mutex_);
        control_->alive_ = false;
        control_->on_packet_ = nullptr;
        control_->on_error_ = nullptr;
    }
    recorder_support::Status<std::string> play() override {
        // A scripted failure returns before playing_ is set, so deliver stays without effect.
        if (play_error_) return err(*play_error_);
        std::lock_guard lock(control_->mutex_);
        control_->playing_ = true;
        return ok_unit();
    }

  private:
    // Shared with the host's list, so a test can still ask alive() after the input stream is gone.
    std::shared_ptr<FakeStream> control_;
    std::optional<std::string> play_error_;
};

// The pointer leads into devices_, which is not changed after construction, so it stays valid as
// long as the host.
const FakeDevice* FakeHost::lookup(const std::string& id) const {
    for (const auto& d : devices_)
        if (d.id == id) return &d;
    return nullptr;
}

std::shared_ptr<FakeStream> FakeHost::stream_of(const std::string& id) const {
    std::lock_guard lock(mutex_);
    // Searches from the back, because building twice on one device adds a second entry and the
    // newest is wanted.
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it)
        if (it->first == id) return it->second;
    return nullptr;
}

recorder_support::Result<std::optional<AudioDevice>, std::string> FakeHost::find_device(
    std::string_view id) {
    // The text is copied and not cleared, so later calls fail as well.
    if (listing_error_) return err(*listing_error_);
    const FakeDevice* d = lookup(std::string(id));
    if (d == nullptr) return std::optional<AudioDevice>();
    return std::optional<AudioDevice>(AudioDevice{d->id, d->direction});
}

recorder_support::Result<DeviceConfig, std::string> FakeHost::default_input_config(
    const AudioDevice& device) {
    const FakeDevice* d = lookup(device.id);
    // Direction is checked before config_error: a device of the wrong direction gives the fixed
    // text even if a configuration error is scripted.
    if (d == nullptr || d->direction != DeviceDirection::Input)
        return err(std::string(kNoInputText));
    if (d->config_error) return err(*d->config_error);
    return d->config;
}

recorder_support::Result<DeviceConfig, std::string> FakeHost::default_output_config(
    const AudioDevice& device) {
    const FakeDevice* d = lookup(device.id);
    if (d == nullptr || d->direction != DeviceDirection::Output)
        return err(std::string(kNoOutputText));
    if (d->config_error) return err(*d->config_error);
    return d->config;
}

recorder_support::Result<std::unique_ptr<InputStream>, std::string> FakeHost::build_input_stream(
    const AudioDevice& device, const DeviceConfig&, PacketCallback on_packet,
    StreamErrorCallback on_error) {
    const FakeDevice* d = lookup(device.id);
    if (d == nullptr) return err(std::string("périphérique disparu"));
    if (d->build_error) return err(*d->build_error);
    // The stream is filled in completely before it enters streams_, where another thread could
    // find it.
    auto control = std::make_shared<FakeStream>();
    control->on_packet_ = std::move(on_packet);
    control->on_error_ = std::move(on_error);
    control->alive_ = true;
    {
        std::lock_guard lock(mutex_);
        streams_.emplace_back(d->id, control);
    }
    return std::unique_ptr<InputStream>(std::make_unique<FakeInputStream>(control, d->play_error));
}

}  // namespace platform::pulse
