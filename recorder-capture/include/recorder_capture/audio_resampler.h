// Fixed-ratio resampling of interleaved stereo floats to 48 kHz with libswresample, fed in
// chunks of 480 input frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recorder_capture/sample_fifo.h"
#include "recorder_support/result.h"

struct SwrContext;

namespace recorder_capture {

inline constexpr std::uint32_t kOutputRate = 48000;
inline constexpr std::size_t kResamplerChunkFrames = 480;

class Resampler {
  public:
    // A windowed-sinc filter of 128 taps cutting at 0.8947277 of the lower Nyquist
    // frequency; the ratio 48000 / input_rate never changes afterwards. With `equal_sides`
    // (a downmixed microphone) only the left side is filtered and copied to the right, which
    // gives the same samples for half the work.
    static recorder_support::Result<Resampler, std::string> create(std::uint32_t input_rate,
                                                                   bool equal_sides = false);

    // Resamples 480 interleaved stereo frames and appends what comes out to `out`.
    recorder_support::Status<std::string> process_chunk(const float* frames, SampleFifo& out);

    double ratio() const { return ratio_; }

  private:
    struct Free {
        void operator()(SwrContext* context) const;
    };
    std::unique_ptr<SwrContext, Free> context_;
    double ratio_ = 1.0;
    bool equal_sides_ = false;
    std::size_t output_frames_ = 0;  // room for the largest output of one chunk
    std::vector<float> input_;       // the left side of a chunk, when the sides are equal
    std::vector<float> output_;      // its output, before both sides are written
};

}  // namespace recorder_capture
