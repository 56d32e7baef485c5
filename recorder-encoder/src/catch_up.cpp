// The lateness of each picture and the two thresholds of CatchUp.
#include "catch_up.h"

#include <algorithm>

namespace recorder_encoder {

namespace {

using namespace std::chrono_literals;

// A repeated picture costs an encode for nothing new: it goes at the first sign of delay.
constexpr auto kRepeatedLate = 50ms;
// A new picture goes only when the delay nears the video channel's 8 pictures at 30 fps.
constexpr auto kNewLate = 150ms;

}  // namespace

CatchUp::CatchUp(std::uint32_t fps, bool enabled)
    : slot_(std::chrono::nanoseconds(1'000'000'000LL / std::max<std::uint32_t>(fps, 1))),
      enabled_(enabled) {}

void CatchUp::note(std::uint64_t index, recorder_support::Instant now) {
    const auto origin = now - slot_ * static_cast<std::int64_t>(index);
    if (!origin_ || origin < *origin_) origin_ = origin;
}

recorder_support::Instant CatchUp::fill_deadline(std::uint64_t index) const {
    if (!enabled_) return recorder_support::Instant::max();
    return origin_.value_or(recorder_support::Instant{}) +
           slot_ * static_cast<std::int64_t>(index) + kRepeatedLate;
}

Choice CatchUp::choose(std::uint64_t index, bool repeated, std::size_t waiting,
                       recorder_support::Instant now) {
    note(index, now);
    if (!enabled_) return Choice::Encode;
    const auto late = now - slot_ * static_cast<std::int64_t>(index) - *origin_;
    if (late > kNewLate) return waiting > 0 ? Choice::Skip : Choice::TakeNewer;
    if (late > kRepeatedLate && repeated && waiting > 0) return Choice::Skip;
    return Choice::Encode;
}

}  // namespace recorder_encoder
