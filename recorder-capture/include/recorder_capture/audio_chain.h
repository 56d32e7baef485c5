// One opened audio source and the steps that bring its device buffers to 48 kHz stereo in a
// bounded FIFO: channel layout, resampling, and the one-second bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pulse/audio_host.h"
#include "recorder_capture/audio_device.h"
#include "recorder_capture/audio_resampler.h"
#include "recorder_capture/audio_sync.h"
#include "recorder_capture/records.h"
#include "recorder_capture/sample_fifo.h"
#include "recorder_support/channel.h"
#include "recorder_support/result.h"

namespace recorder_capture {

enum class ChannelLayout : std::uint8_t { Stereo = 0, Mono = 1 };
std::string debug_text(ChannelLayout layout);

// A memory bound only: the sound is kept in place by audio_sync.h, well within it. One second,
// beyond the late-sound wait plus the output latency that a source may hold meanwhile.
inline constexpr std::size_t kFifoBoundFrames = 48000;

// Power-weighted downmix state, one entry per device channel.
struct MonoState {
    std::vector<float> power;
    std::vector<bool> active;
    explicit MonoState(std::size_t channels) : power(channels, 0.0f), active(channels, true) {}
};

struct SourceChain {
    recorder_support::Sender<AudioBuffer> recycle_tx;
    recorder_support::Receiver<AudioBuffer> data_rx;
    std::vector<float> staging;  // interleaved stereo at the device's rate
    SampleFifo fifo{48000};      // interleaved stereo at 48 kHz
    std::optional<MonoState> mono;
    std::optional<Resampler> resampler;
    SourceSync sync;
    std::uint16_t channels = 0;
    AudioSourceKind kind = AudioSourceKind::Microphone;
    DeviceStream device;  // last: destroyed first, so the stream stops before its channels go
};

// Opens the device and builds its chain (see open_device_stream for the id's form).
recorder_support::Result<SourceChain, CaptureError> open_audio_source(
    platform::pulse::AudioHost& host, std::string_view id, bool loopback, AudioSourceKind kind);

// A chain over channels the caller feeds itself, without a device (tests, benchmarks).
recorder_support::Result<SourceChain, CaptureError> make_source_chain(
    AudioSourceKind kind, std::uint32_t sample_rate, std::uint16_t channels,
    recorder_support::Receiver<AudioBuffer> data_rx,
    recorder_support::Sender<AudioBuffer> recycle_tx);

// Appends the buffer's whole frames to `staging` as stereo: with `mono`, the power-weighted
// mean of the active channels on both sides; else channels 0 and 1 (one channel: twice).
void bring_to_stereo(const AudioBuffer& buffer, std::uint16_t channels,
                     std::optional<MonoState>& mono, std::vector<float>& staging);

// Moves `staging` into `fifo`, through the resampler 480 frames at a time when there is one.
recorder_support::Status<CaptureError> move_staging_to_fifo(SourceChain& chain);

// Discards the oldest frames beyond kFifoBoundFrames; returns how many were discarded.
std::uint64_t apply_fifo_bound(SampleFifo& fifo);

// Takes every waiting buffer through staging into the FIFO and recycles it; then applies the
// bound. Returns the frames trimmed.
recorder_support::Result<std::uint64_t, CaptureError> ingest_waiting_buffers(SourceChain& chain);

// Gives every waiting buffer back unread.
void discard_waiting_buffers(SourceChain& chain);

}  // namespace recorder_capture
