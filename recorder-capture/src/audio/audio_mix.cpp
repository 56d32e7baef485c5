// Gain, meters, sum and clamp of one production pass, in one sweep per source.
#include "recorder_capture/audio_mix.h"

#include <algorithm>
#include <cmath>

namespace recorder_capture {

namespace {

// Adds gain * `taken` into `mix` (unless there is no mix to make) and meters the scaled
// samples. Eight independent lanes keep the sums from waiting on each other.
template <bool kMix>
void add_scaled(const float* __restrict taken, std::size_t k, float gain, float* __restrict mix,
                AudioLevels::Entry& meters) {
    constexpr std::size_t kLanes = 8;
    float largest[kLanes] = {};
    float squares[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= k; i += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            float y = taken[i + l] * gain;
            if constexpr (kMix) mix[i + l] += y;
            // Written this way round, a NaN never becomes the largest value.
            float magnitude = std::fabs(y);
            largest[l] = largest[l] < magnitude ? magnitude : largest[l];
            squares[l] += y * y;
        }
    }
    for (; i < k; ++i) {
        float y = taken[i] * gain;
        if constexpr (kMix) mix[i] += y;
        float magnitude = std::fabs(y);
        largest[0] = largest[0] < magnitude ? magnitude : largest[0];
        squares[0] += y * y;
    }
    float peak = 0.0f, sum = 0.0f;
    for (std::size_t l = 0; l < kLanes; ++l) {
        peak = std::max(peak, largest[l]);
        sum += squares[l];
    }
    float decayed = meters.peak.load() * kPeakDecay;
    meters.peak.store(std::isnan(decayed) ? peak : std::max(peak, decayed));
    meters.rms.store(std::sqrt(sum / float(k)));
}

// Within [-1, 1]; a NaN from a float device becomes silence rather than reaching the encoder.
float clamped(float x) {
    if (x >= -1.0f) return x <= 1.0f ? x : 1.0f;
    return x < -1.0f ? -1.0f : 0.0f;
}

template <bool kMix>
void take_from_sources(std::vector<SourceChain>& sources, std::uint64_t n,
                       const AudioControls& controls, AudioLevels& levels, std::uint64_t& underruns,
                       float* mix) {
    for (SourceChain& source : sources) {
        if (source.fifo.size() / 2 < n) ++underruns;
        float gain = controls.factor(source.kind);
        std::size_t k = std::min(source.fifo.size(), std::size_t(n) * 2);
        if (k == 0) continue;  // its meters stay as they were
        add_scaled<kMix>(source.fifo.begin(), k, gain, mix, levels[source.kind]);
        source.fifo.drop_front(k);
    }
}

}  // namespace

void produce_mix(std::vector<SourceChain>& sources, std::uint64_t n, const AudioControls& controls,
                 AudioLevels& levels, std::uint64_t& underruns, std::vector<float>& mix) {
    mix.assign(std::size_t(n) * 2, 0.0f);
    take_from_sources<true>(sources, n, controls, levels, underruns, mix.data());
    for (float& x : mix) x = clamped(x);
}

void meter_pass(std::vector<SourceChain>& sources, std::uint64_t n, const AudioControls& controls,
                AudioLevels& levels, std::uint64_t& underruns) {
    take_from_sources<false>(sources, n, controls, levels, underruns, nullptr);
}

}  // namespace recorder_capture
