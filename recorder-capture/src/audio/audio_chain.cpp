// Opening a source chain and the per-buffer steps up to the FIFO.
#include "recorder_capture/audio_chain.h"

#include <algorithm>
#include <cmath>

#include "recorder_support/log.h"

namespace recorder_capture {

using recorder_support::err;
using recorder_support::ok_unit;

namespace {

// Counted in interleaved samples, so this reserves room for 1920 stereo frames.
constexpr std::size_t kStagingSamples = 3840;
// Weight of the old power in the per-buffer average. A channel that goes silent beside an equally
// loud steady one keeps counting for 134 buffers, since 0.95^134 is still above 0.001, and drops
// out at the 135th. A pause between words therefore doesn't switch it off.
constexpr float kPowerKeep = 0.95f;
constexpr float kPowerTake = 0.050000012f;  // 1 - 0.95 as a 32-bit float
// At or below this power the whole input counts as silent, and the comparison against the loudest
// channel is skipped.
constexpr float kSmallestNormal = 1.1754944e-38f;
constexpr float kActiveRatio = 0.001f;  // 30 dB below the loudest channel

// Mono here means that both output sides carry the same value, not that one sample is stored per
// frame: staging and FIFO stay stereo for every source.
ChannelLayout layout_of(AudioSourceKind kind) {
    return kind == AudioSourceKind::Microphone ? ChannelLayout::Mono : ChannelLayout::Stereo;
}

void recycle(SourceChain& chain, AudioBuffer buffer) {
    // A buffer the recycle channel refuses is released.
    (void)chain.recycle_tx.try_send(std::move(buffer));
}

// Averages only the channels that carry sound, so an unused microphone input doesn't halve the
// level. It first updates the smoothed power of each channel, then picks the active ones, then
// writes each frame's average to both sides. Needs at least one frame, because the mean divides by
// `frames`.
void downmix_active(const AudioBuffer& buffer, std::size_t frames, std::size_t channels,
                    MonoState& mono, std::vector<float>& staging) {
    for (std::size_t c = 0; c < channels; ++c) {
        float sum = 0.0f;
        for (std::size_t f = 0; f < frames; ++f) {
            float x = buffer[f * channels + c];
            sum += x * x;
        }
        float mean_square = sum / float(frames);
        mono.power[c] = mean_square * kPowerTake + mono.power[c] * kPowerKeep;
    }
    float loudest = 0.0f;
    for (float p : mono.power)
        if (!std::isnan(p)) loudest = std::max(loudest, p);
    std::size_t active = 0;
    for (std::size_t c = 0; c < channels; ++c) {
        // With powers 0.5 and 0.0001 the threshold is 0.0005, so the second channel is left out
        // and the first keeps its full level. When everything is silent all channels stay active.
        mono.active[c] = loudest <= kSmallestNormal || mono.power[c] >= loudest * kActiveRatio;
        if (mono.active[c]) ++active;
    }
    // The sum is divided by the number of active channels, so two equal signals keep their level
    // instead of doubling. The test for zero keeps the division defined.
    float scale = 1.0f / float(active == 0 ? 1 : active);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            if (mono.active[c]) sum += buffer[f * channels + c];
        float v = sum * scale;
        staging.push_back(v);
        staging.push_back(v);
    }
}

}  // namespace

std::string debug_text(ChannelLayout layout) {
    return layout == ChannelLayout::Stereo ? "Stereo" : "Mono";
}

// Builds the chain without a device, which open_audio_source attaches afterwards. It fails only
// when the resampler can't be created.
recorder_support::Result<SourceChain, CaptureError> make_source_chain(
    AudioSourceKind kind, std::uint32_t sample_rate, std::uint16_t channels,
    recorder_support::Receiver<AudioBuffer> data_rx,
    recorder_support::Sender<AudioBuffer> recycle_tx) {
    SourceChain chain;
    chain.recycle_tx = std::move(recycle_tx);
    chain.data_rx = std::move(data_rx);
    chain.channels = channels;
    chain.kind = kind;
    // At the output rate no resampler exists, and move_staging_to_fifo then copies staging
    // straight to the FIFO.
    if (sample_rate != kOutputRate) {
        // Every microphone layout writes the same value to both sides.
        bool equal_sides = layout_of(kind) == ChannelLayout::Mono;
        auto resampler = Resampler::create(sample_rate, equal_sides);
        if (!resampler)
            return err(CaptureError{CaptureError::Resampler{std::move(resampler).error()}});
        chain.resampler.emplace(std::move(*resampler));
    }
    // A microphone with a single channel needs no power tracking: bring_to_stereo copies its
    // sample to both sides.
    if (layout_of(kind) == ChannelLayout::Mono && channels >= 2) chain.mono.emplace(channels);
    chain.staging.reserve(kStagingSamples);
    return chain;
}

// Wires two bounded channels in opposite directions: filled buffers travel from the stream
// callback to the chain, and emptied ones travel back for reuse. The stream is already playing
// when the chain is built, so early packets wait in the data channel.
recorder_support::Result<SourceChain, CaptureError> open_audio_source(
    platform::pulse::AudioHost& host, std::string_view id, bool loopback, AudioSourceKind kind) {
    auto [data_tx, data_rx] = recorder_support::bounded_channel<AudioBuffer>(kDataChannelBuffers);
    auto [recycle_tx, recycle_rx] =
        recorder_support::bounded_channel<AudioBuffer>(kRecycleChannelBuffers);
    // Fills the recycle channel before the stream starts, so the first callbacks find buffers with
    // memory already reserved.
    for (std::size_t i = 0; i < kRecycleChannelBuffers; ++i) {
        AudioBuffer buffer;
        buffer.reserve(kRecycledBufferSamples);
        (void)recycle_tx.try_send(std::move(buffer));
    }

    auto device = open_device_stream(host, id, loopback, std::move(data_tx), std::move(recycle_rx));
    if (!device) return err(std::move(device).error());

    recorder_support::log::info("recorder_capture::audio", "flux audio ouvert",
                                {{"channel", debug_text(kind)},
                                 {"mode", debug_text(layout_of(kind))},
                                 {"device", id},
                                 {"rate", device->sample_rate},
                                 {"ch", device->channels}});

    auto chain = make_source_chain(kind, device->sample_rate, device->channels, std::move(data_rx),
                                   std::move(recycle_tx));
    if (!chain) return err(std::move(chain).error());
    // Until this move the local `device` owns the stream, so a failure in make_source_chain
    // releases it on return.
    chain->device = std::move(*device);
    return chain;
}

void bring_to_stereo(const AudioBuffer& buffer, std::uint16_t channels,
                     std::optional<MonoState>& mono, std::vector<float>& staging) {
    // Guards the division below; a buffer with no channels adds nothing.
    if (channels == 0) return;
    // Rounds down, so samples of an incomplete last frame are ignored: 7 samples on 2 channels
    // give 3 frames.
    std::size_t frames = buffer.size() / channels;
    if (mono) {
        // An empty buffer must not reach the downmix: 0 / 0 would put a NaN in the smoothed
        // powers, and it would stay there in later averages.
        if (frames >= 1) downmix_active(buffer, frames, channels, *mono, staging);
        return;
    }
    // Kept as an index because the resize may move the storage; the pointer is taken only
    // afterwards.
    std::size_t start = staging.size();
    staging.resize(start + frames * 2);
    float* out = staging.data() + start;
    // One channel is written to both sides; of more than two, the first two are kept.
    std::size_t right = channels == 1 ? 0 : 1;
    for (std::size_t f = 0; f < frames; ++f) {
        out[f * 2] = buffer[f * channels];
        out[f * 2 + 1] = buffer[f * channels + right];
    }
}

// Without a resampler everything staged moves at once. With one, only whole chunks are consumed
// and the rest stays in staging for the next buffer: 2.5 chunks staged means two processed and
// half a chunk kept.
recorder_support::Status<CaptureError> move_staging_to_fifo(SourceChain& chain) {
    if (!chain.resampler) {
        chain.fifo.append(chain.staging.data(), chain.staging.size());
        chain.staging.clear();
        return ok_unit();
    }
    constexpr std::size_t chunk_samples = kResamplerChunkFrames * 2;
    std::size_t used = 0;
    while (chain.staging.size() - used >= chunk_samples) {
        auto done = chain.resampler->process_chunk(chain.staging.data() + used, chain.fifo);
        if (!done) return err(CaptureError{CaptureError::Resampler{std::move(done).error()}});
        used += chunk_samples;
    }
    // Erases once after the loop, so the remainder is shifted to the front a single time however
    // many chunks were used.
    chain.staging.erase(chain.staging.begin(), chain.staging.begin() + std::ptrdiff_t(used));
    return ok_unit();
}

// Limits latency by dropping the oldest sound, and returns the number of frames lost. With 100
// frames over the bound, 200 samples leave the front and 100 is returned.
std::uint64_t apply_fifo_bound(SampleFifo& fifo) {
    std::size_t frames = fifo.size() / 2;
    if (frames <= kFifoBoundFrames) return 0;
    std::size_t excess = frames - kFifoBoundFrames;
    fifo.drop_front(excess * 2);
    return excess;
}

// Drains what has arrived without waiting for more. The bound is applied once at the end, so the
// FIFO may exceed it during the loop. The result is the number of frames that bound dropped.
recorder_support::Result<std::uint64_t, CaptureError> ingest_waiting_buffers(SourceChain& chain) {
    while (auto buffer = chain.data_rx.try_recv()) {
        bring_to_stereo(*buffer, chain.channels, chain.mono, chain.staging);
        auto moved = move_staging_to_fifo(chain);
        // The buffer goes back before the outcome is checked, so a resampler error doesn't take it
        // out of circulation.
        recycle(chain, std::move(*buffer));
        if (!moved) return err(std::move(moved).error());
    }
    return apply_fifo_bound(chain.fifo);
}

// Throws away received packets but still returns their buffers to the callback. Sound already in
// staging or the FIFO is left alone.
void discard_waiting_buffers(SourceChain& chain) {
    while (auto buffer = chain.data_rx.try_recv()) recycle(chain, std::move(*buffer));
}

}  // namespace recorder_capture
