// One audio device opened as a running input stream whose packets, converted to floats,
// travel to the audio thread in recycled buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pulse/audio_host.h"
#include "recorder_capture/records.h"
#include "recorder_support/channel.h"
#include "recorder_support/result.h"

namespace recorder_capture {

// One packet: interleaved floats in the device's channel order.
using AudioBuffer = std::vector<float>;

inline constexpr std::size_t kDataChannelBuffers = 200;
inline constexpr std::size_t kRecycleChannelBuffers = 32;
inline constexpr std::size_t kRecycledBufferSamples = 8192;

// The stream callback's state: the two channel ends, and the count of packets lost because
// the data channel was full.
class PacketForwarder {
  public:
    PacketForwarder(platform::pulse::SampleFormat format,
                    recorder_support::Sender<AudioBuffer> data_tx,
                    recorder_support::Receiver<AudioBuffer> recycle_rx,
                    std::shared_ptr<std::atomic<std::uint64_t>> dropped)
        : format_(format),
          data_tx_(std::move(data_tx)),
          recycle_rx_(std::move(recycle_rx)),
          dropped_(std::move(dropped)) {}

    // Never waits; allocates only when no recycled buffer is there or the packet is larger.
    void on_audio_data(const std::byte* data, std::size_t bytes);

  private:
    platform::pulse::SampleFormat format_;
    recorder_support::Sender<AudioBuffer> data_tx_;
    recorder_support::Receiver<AudioBuffer> recycle_rx_;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
};

// Logs a running stream's failure; the stream is left as it is.
void on_stream_error(const std::string& text);

// Logs "flux audio fermé" with the packets lost to a full data channel when it is destroyed.
class StreamEndRecord {
  public:
    StreamEndRecord() = default;
    StreamEndRecord(std::string device, std::shared_ptr<std::atomic<std::uint64_t>> dropped)
        : device_(std::move(device)), dropped_(std::move(dropped)) {}
    StreamEndRecord(StreamEndRecord&&) noexcept = default;
    StreamEndRecord& operator=(StreamEndRecord&&) noexcept = default;
    ~StreamEndRecord();

  private:
    std::string device_;
    std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
};

// A playing stream; destroying it stops the stream (and its thread), then logs its end.
struct DeviceStream {
    StreamEndRecord end_record;  // declared first: logged after the stream has stopped
    std::unique_ptr<platform::pulse::InputStream> stream;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

// Opens `id` ("pulse:<device>", host name in any case) as an input, or with `loopback` and a
// device part not ending in ".monitor" as an output read by loopback, in the device's own
// format. On failure the channel ends are released with whatever was built.
recorder_support::Result<DeviceStream, CaptureError> open_device_stream(
    platform::pulse::AudioHost& host, std::string_view id, bool loopback,
    recorder_support::Sender<AudioBuffer> data_tx,
    recorder_support::Receiver<AudioBuffer> recycle_rx);

}  // namespace recorder_capture
