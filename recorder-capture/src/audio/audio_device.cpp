// open_device_stream and the stream callbacks.
#include "recorder_capture/audio_device.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "recorder_capture/audio_convert.h"
#include "recorder_support/log.h"

namespace recorder_capture {

using platform::pulse::AudioHost;
using recorder_support::err;
using recorder_support::TrySend;

namespace {

constexpr std::string_view kLogTarget = "recorder_capture::audio::device";
constexpr std::string_view kMonitorSuffix = ".monitor";

// Sizes are compared first because std::equal reads as many characters from `b` as `a` has. The
// casts are needed since std::tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

CaptureError not_found(std::string_view id) {
    return CaptureError{CaptureError::AudioDeviceNotFound{std::string(id)}};
}

CaptureError audio_error(std::string text) {
    return CaptureError{CaptureError::Audio{std::move(text)}};
}

}  // namespace

// Turns one packet into one buffer and hands it over without waiting for the consumer: a full data
// channel costs the packet, not a stalled audio callback. Only a Full result is counted as
// dropped.
void PacketForwarder::on_audio_data(const std::byte* data, std::size_t bytes) {
    // With no recycled buffer waiting, an empty one is used and memory is allocated below.
    AudioBuffer buffer = recycle_rx_.try_recv().value_or(AudioBuffer{});
    // Clearing keeps the capacity, which is the point of recycling. Without it the new samples
    // would follow the old ones.
    buffer.clear();
    std::size_t samples = bytes / platform::pulse::sample_format_bytes(format_);
    if (buffer.capacity() < samples) buffer.reserve(samples);
    append_converted(format_, data, bytes, buffer);
    // A refused buffer is released here with its sound.
    if (data_tx_.try_send(std::move(buffer)) == TrySend::Full)
        dropped_->fetch_add(1, std::memory_order_relaxed);
}

void on_stream_error(const std::string& text) {
    recorder_support::log::error(kLogTarget, fmt::format("flux audio : {}", text));
}

StreamEndRecord::~StreamEndRecord() {
    // A record that holds no counter stands for no stream and logs nothing.
    if (!dropped_) return;
    recorder_support::log::info(
        kLogTarget, "flux audio fermé",
        {{"device", device_}, {"dropped_buffers", dropped_->load(std::memory_order_relaxed)}});
}

// Resolves the id, picks a configuration, checks its format, then builds and starts the stream.
// Every failure returns before a DeviceStream exists, so the caller gets either a playing stream
// or an error.
recorder_support::Result<DeviceStream, CaptureError> open_device_stream(
    AudioHost& host, std::string_view id, bool loopback,
    recorder_support::Sender<AudioBuffer> data_tx,
    recorder_support::Receiver<AudioBuffer> recycle_rx) {
    auto colon = id.find(':');
    // Only the first colon separates host from device, so a device name may contain colons itself:
    // "host:a:b" looks up "a:b". The host is matched without regard to case, the device part is
    // passed on as written.
    if (colon == std::string_view::npos || !equals_ignoring_case(id.substr(0, colon), host.name()))
        return err(not_found(id));
    std::string_view device_part = id.substr(colon + 1);

    auto found = host.find_device(device_part);
    // A failed lookup and a lookup that finds nothing are both reported as a missing device.
    if (!found || !*found) return err(not_found(id));
    // Refers into `found`, which has to stay alive until the stream is built.
    const platform::pulse::AudioDevice& device = **found;

    // Settings saved by earlier versions may name a sink's monitor source for the game sound:
    // it is recorded as the input it is.
    bool as_output = loopback && !device_part.ends_with(kMonitorSuffix);
    auto config =
        as_output ? host.default_output_config(device) : host.default_input_config(device);
    if (!config) return err(audio_error(std::move(config).error()));

    // Refused before any stream is built, because append_converted would yield empty buffers for
    // such a format.
    if (!is_accepted_format(config->format)) {
        std::string name = config->format_name.empty()
                               ? std::string(platform::pulse::sample_format_name(config->format))
                               : config->format_name;
        return err(audio_error(fmt::format("format d'échantillon non géré : {}", name)));
    }

    // Shared by the forwarder, which counts, and the end record, which reports the total when it
    // is destroyed.
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto forwarder = std::make_shared<PacketForwarder>(config->format, std::move(data_tx),
                                                       std::move(recycle_rx), dropped);
    auto stream = host.build_input_stream(
        device, *config,
        [forwarder](const std::byte* data, std::size_t bytes) {
            forwarder->on_audio_data(data, bytes);
        },
        on_stream_error);
    forwarder.reset();  // the stream's callback now holds the only share
    if (!stream) return err(audio_error(std::move(stream).error()));

    auto playing = (*stream)->play();
    // On failure the local `stream` is released on return.
    if (!playing) return err(audio_error(std::move(playing).error()));

    DeviceStream result;
    result.end_record = StreamEndRecord(std::string(id), std::move(dropped));
    result.stream = std::move(*stream);
    // The rate and channel count come from the device's configuration; make_source_chain uses them
    // to decide on resampling and downmixing.
    result.sample_rate = config->sample_rate;
    result.channels = config->channels;
    return result;
}

}  // namespace recorder_capture
