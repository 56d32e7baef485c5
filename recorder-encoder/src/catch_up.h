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

// What to do with a picture: encode it, leave it out, or wait up to one slot for a fresher
// one (a picture that waited behind others is stale, and the channel has room again).
enum class Choice { Encode, Skip, TakeNewer };

class CatchUp {
  public:
    // With `enabled` false every picture is encoded and every missing slot filled.
    CatchUp(std::uint32_t fps, bool enabled);

    // Takes note of a picture encoded without asking: the first one, once the encoders are
    // open, so that the pictures queued meanwhile are not held against the encoder.
    void note(std::uint64_t index, recorder_support::Instant now);

    // For the picture of pacing slot `index` received at `now` with `waiting` more behind it;
    // `repeated` when it shows the picture last encoded. Only a late encoder with pictures
    // waiting leaves one out: a late capture alone does not.
    Choice choose(std::uint64_t index, bool repeated, std::size_t waiting,
                  recorder_support::Instant now);

    std::chrono::nanoseconds slot() const { return slot_; }

    // Until when slots no picture came for before slot `index` may still be filled with the
    // picture before: as long as the encoder is not late with `index` itself.
    recorder_support::Instant fill_deadline(std::uint64_t index) const;

  private:
    std::chrono::nanoseconds slot_;
    bool enabled_;
    // The earliest a slot's picture was ever received, less the slot's time: a picture's
    // lateness is measured from there.
    std::optional<recorder_support::Instant> origin_;
};

}  // namespace recorder_encoder
