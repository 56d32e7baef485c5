// Keeps each source's sound on the capture clock when it arrives late: the output waits a
// little for sound that is late rather than putting silence in its place; sound that comes
// back after silence took its place is put back at the source's usual lead, by trimming a
// late surplus or by silence for what was really missing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "recorder_support/clock.h"

namespace recorder_capture {

// How long the output waits for a source that lacks sound before it puts in silence.
// Under heavy load the sound server itself delivers a few hundred milliseconds late.
inline constexpr std::chrono::milliseconds kLateSoundWait{400};
// A lead this far (40 ms) from a source's usual one is corrected.
inline constexpr std::uint64_t kLeadTolerance = 1920;
// A source's usual lead is the largest seen, that of sound delivered at once (sound cannot
// lead by more than it has been captured); it is known after this many passes with sound.
inline constexpr std::uint64_t kLeadPasses = 50;
// The lead of sound delivered at once, the output latency, before the source's own is known.
inline constexpr std::int64_t kUnknownLead = 3840;

struct SourceSync {
    std::optional<recorder_support::Instant> short_since;  // lacking sound the output needs
    bool padded = false;  // the output went on with silence for it and it has not caught up
    std::uint64_t lead_passes = 0;
    std::int64_t usual_lead = 0;  // frames held beyond the target position
};

// How far the output may go for this source, which holds `have` frames from `produced` on:
// `target`, or only as far as its sound reaches while it has lacked sound for less than
// kLateSoundWait (late, not missing). Past that wait, silence goes in for what is missing.
std::uint64_t reach_for(SourceSync& sync, std::uint64_t produced, std::uint64_t have,
                        std::uint64_t target, recorder_support::Instant now);

// Before a pass from `produced` to `target`, for a source holding `have` frames: frames to
// trim from the front of its FIFO (a late surplus, positive) or of silence to put in front
// (sound that was missing, negative) to bring it back to its usual lead beyond the target,
// once silence took the place of its sound or when it leads by far more than it can.
std::int64_t lead_correction(SourceSync& sync, std::uint64_t produced, std::uint64_t have,
                             std::uint64_t target);

}  // namespace recorder_capture
