// libswresample set up as close as it allows to the chain's sinc parameters.
#include "recorder_capture/audio_resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <numeric>

namespace recorder_capture {

using recorder_support::err;
using recorder_support::ok_unit;

namespace {

constexpr double kSincLength = 128;
constexpr int kPhaseShift = 7;        // 2^7 = 128 phases, interpolated
constexpr int kExactPhaseShift = 10;  // up to 1024 exact phases
constexpr double kCutoff = 0.8947277;
constexpr double kMaxRelativeRatio = 1.1;

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

void Resampler::Free::operator()(SwrContext* context) const {
    swr_free(&context);
}

recorder_support::Result<Resampler, std::string> Resampler::create(std::uint32_t input_rate,
                                                                   bool equal_sides) {
    Resampler self;
    self.equal_sides_ = equal_sides;
    self.ratio_ = double(kOutputRate) / double(input_rate);
    if (input_rate == 0 || !std::isfinite(self.ratio_))
        return err(std::string("rapport de fréquences invalide"));

    SwrContext* raw = nullptr;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, equal_sides ? 1 : 2);
    int code = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, int(kOutputRate), &layout,
                                   AV_SAMPLE_FMT_FLT, int(input_rate), 0, nullptr);
    self.context_.reset(raw);
    if (code < 0) return err(av_text(code));

    // libswresample scales its cutoff by the ratio when upsampling and stretches the filter by
    // 1 / cutoff: undo both so the filter has 128 taps and cuts at 0.8947277 of the lower
    // Nyquist frequency.
    double factor = kCutoff * std::min(self.ratio_, 1.0);
    double swr_cutoff = kCutoff / std::max(self.ratio_, 1.0);
    int filter_size = std::max(1, int(std::floor(kSincLength * factor)));
    // Common rates need few distinct phases (160 for 44.1 kHz): the filter then has exactly
    // those, which is more exact than interpolating and costs half as much. Other rates get
    // 128 phases with linear interpolation, libswresample's nearest to cubic.
    // Blackman-Nuttall is its nearest window to Blackman-Harris squared.
    bool exact = kOutputRate / std::gcd(kOutputRate, input_rate) <= (1u << kExactPhaseShift);
    int set = 0;
    set |= av_opt_set_int(raw, "filter_size", filter_size, 0);
    set |= av_opt_set_int(raw, "phase_shift", exact ? kExactPhaseShift : kPhaseShift, 0);
    set |= av_opt_set_int(raw, "linear_interp", exact ? 0 : 1, 0);
    set |= av_opt_set_int(raw, "exact_rational", exact ? 1 : 0, 0);
    set |= av_opt_set_double(raw, "cutoff", swr_cutoff, 0);
    set |= av_opt_set_int(raw, "filter_type", SWR_FILTER_TYPE_BLACKMAN_NUTTALL, 0);
    if (set < 0) return err(std::string("paramètres du filtre refusés"));
    code = swr_init(raw);
    if (code < 0) return err(av_text(code));

    auto largest =
        std::size_t(double(kResamplerChunkFrames) * self.ratio_ * kMaxRelativeRatio + 10);
    self.output_frames_ = largest;
    if (equal_sides) {
        self.output_.resize(largest);
        self.input_.resize(kResamplerChunkFrames);
    }
    return self;
}

recorder_support::Status<std::string> Resampler::process_chunk(const float* frames,
                                                               SampleFifo& out) {
    std::size_t room = output_frames_;
    if (equal_sides_) {
        for (std::size_t f = 0; f < kResamplerChunkFrames; ++f) input_[f] = frames[f * 2];
        frames = input_.data();
    }
    const auto* in = reinterpret_cast<const std::uint8_t*>(frames);
    // Stereo output goes straight into the FIFO; one side is resampled into `output_`.
    float* target = equal_sides_ ? output_.data() : out.extend(room * 2);
    auto* dst = reinterpret_cast<std::uint8_t*>(target);
    int produced = swr_convert(context_.get(), &dst, int(room), &in, int(kResamplerChunkFrames));
    std::size_t frames_out = produced < 0 ? 0 : std::size_t(produced);
    if (!equal_sides_) out.shrink_back((room - frames_out) * 2);
    if (produced < 0) return err(av_text(produced));
    if (equal_sides_) {
        float* both = out.extend(frames_out * 2);
        for (std::size_t f = 0; f < frames_out; ++f) both[f * 2] = both[f * 2 + 1] = output_[f];
    }
    return ok_unit();
}

}  // namespace recorder_capture
