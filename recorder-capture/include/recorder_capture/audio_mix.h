// One production pass: take n frames from each source's FIFO, apply its live gain, meter it,
// sum the sources and clamp the mix to [-1, 1].
#pragma once

#include <cstdint>
#include <vector>

#include "recorder_capture/audio_chain.h"
#include "recorder_capture/records.h"

namespace recorder_capture {

inline constexpr float kPeakDecay = 0.92f;

// Fills `mix` with 2n samples: the sum of the sources (microphone first), each short source
// contributing at the start and counted in `underruns`. Levels of a source that gave nothing
// are left as they were.
void produce_mix(std::vector<SourceChain>& sources, std::uint64_t n, const AudioControls& controls,
                 AudioLevels& levels, std::uint64_t& underruns, std::vector<float>& mix);

// A pass with nobody to take the mix (the meters alone): the same meters, underruns and
// samples taken from each FIFO as `produce_mix`, without making the mix.
void meter_pass(std::vector<SourceChain>& sources, std::uint64_t n, const AudioControls& controls,
                AudioLevels& levels, std::uint64_t& underruns);

}  // namespace recorder_capture
