// Gain, meters, sum and clamp of one production pass, in one sweep per source.
#include "recorder_capture/audio_mix.h"

#include <algorithm>
#include <cmath>

namespace recorder_capture {

namespace {

// Adds gain * `taken` into `mix` and meters the scaled samples. Eight independent lanes keep
// the sums from waiting on each other.
void add_scaled(const float* __restrict taken, std::size_t k, float gain, float* __restrict mix,
                AudioLevels::Entry& meters) {
    constexpr std::size_t kLanes = 8;
    float largest[kLanes] = {};
    float squares[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= k; i += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            float y = taken[i + l] * gain;
            mix[i + l] += y;
            // Written this way round, a NaN never becomes the largest value.
            float magnitude = std::fabs(y);
            largest[l] = largest[l] < magnitude ? magnitude : largest[l];
            squares[l] += y * y;
        }
    }
    for (; i < k; ++i) {
        float y = taken[i] * gain;
        mix[i] += y;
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

}  // namespace

void produce_mix(std::vector<SourceChain>& sources, std::uint64_t n, const AudioControls& controls,
                 AudioLevels& levels, std::uint64_t& underruns, std::vector<float>& mix) {
    mix.assign(std::size_t(n) * 2, 0.0f);
    for (SourceChain& source : sources) {
        if (source.fifo.size() / 2 < n) ++underruns;
        float gain = controls.factor(source.kind);
        std::size_t k = std::min(source.fifo.size(), mix.size());
        if (k == 0) continue;  // its meters stay as they were
        add_scaled(source.fifo.begin(), k, gain, mix.data(), levels[source.kind]);
        source.fifo.drop_front(k);
    }
    for (float& x : mix) x = clamped(x);
}

}  // namespace recorder_capture
