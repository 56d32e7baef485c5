// When the encoder runs behind real time, pictures give way, never sound: a picture that
// repeats the one already encoded (or fills a slot no picture came for) is left out as soon
// as the encoder is late, a new one once it is later still, so that the encoder catches up
// instead of falling further behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "recorder_support/clock.h"

namespace recorder_encoder {

enum class Lateness { OnTime, Late, VeryLate };

class CatchUp {
  public:
    explicit CatchUp(std::uint32_t fps);

    // Takes note of a picture encoded without asking: the first one, once the encoders are
    // open, so that the pictures queued meanwhile are not held against the encoder.
    void note(std::uint64_t index, recorder_support::Instant now);

    // How late the encoder is with the picture of pacing slot `index`, received at `now` with
    // `waiting` more pictures behind it: Late leaves out repeated pictures, VeryLate new ones
    // too. Only a late encoder with pictures waiting is late: a late capture alone is not.
    Lateness assess(std::uint64_t index, std::size_t waiting, recorder_support::Instant now);

    // Until when slots no picture came for before slot `index` may still be filled with the
    // picture before: as long as the encoder is not late with `index` itself.
    recorder_support::Instant fill_deadline(std::uint64_t index) const;

  private:
    std::chrono::nanoseconds slot_;
    // The earliest a slot's picture was ever received, less the slot's time: a picture's
    // lateness is measured from there.
    std::optional<recorder_support::Instant> origin_;
};

}  // namespace recorder_encoder
