// When the encoder runs behind real time, pictures give way, never sound: a picture that
// repeats the one already encoded is left out as soon as the encoder is late, a new one once
// it is later still, so that the encoder catches up instead of falling further behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "recorder_support/clock.h"

namespace recorder_encoder {

class CatchUp {
  public:
    explicit CatchUp(std::uint32_t fps);

    // Takes note of a picture encoded without asking: the first one, once the encoders are
    // open, so that the pictures queued meanwhile are not held against the encoder.
    void note(std::uint64_t index, recorder_support::Instant now);

    // Whether to leave out the picture of pacing slot `index` received at `now`, with
    // `waiting` more pictures behind it; `repeated` when it shows the picture last encoded.
    // Only a late encoder with pictures waiting skips: a late capture alone does not.
    bool skip(std::uint64_t index, bool repeated, std::size_t waiting,
              recorder_support::Instant now);

  private:
    std::chrono::nanoseconds slot_;
    // The earliest a slot's picture was ever received, less the slot's time: a picture's
    // lateness is measured from there.
    std::optional<recorder_support::Instant> origin_;
};

}  // namespace recorder_encoder
