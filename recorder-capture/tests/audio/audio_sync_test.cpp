// The wait for late sound and the lead correction, pass by pass, on synthetic positions.
#include "recorder_capture/audio_sync.h"

#include <gtest/gtest.h>

#include "recorder_capture/sample_fifo.h"

namespace {

using namespace std::chrono_literals;
using recorder_capture::lead_correction;
using recorder_capture::reach_for;
using recorder_capture::SourceSync;

const recorder_support::Instant t0{};

TEST(ReachFor, WaitsForLateSoundThenLetsSilenceIn) {
    SourceSync sync;
    EXPECT_EQ(reach_for(sync, 1000, 600, 1480, t0), 1480u) << "enough sound";
    EXPECT_EQ(reach_for(sync, 1000, 200, 1480, t0), 1200u) << "short: as far as its sound";
    const auto wait = recorder_capture::kLateSoundWait;
    EXPECT_EQ(reach_for(sync, 1200, 0, 1960, t0 + wait - 1ms), 1200u) << "still waiting";
    EXPECT_FALSE(sync.padded);
    EXPECT_EQ(reach_for(sync, 1200, 0, 2440, t0 + wait), 2440u) << "missing: silence";
    EXPECT_TRUE(sync.padded);
    EXPECT_EQ(reach_for(sync, 2440, 0, 2920, t0 + wait + 10ms), 2920u) << "no second wait";
    EXPECT_EQ(reach_for(sync, 2920, 960, 3400, t0 + wait + 20ms), 3400u);
    EXPECT_EQ(reach_for(sync, 3400, 0, 3880, t0 + wait + 30ms), 3400u) << "back: a new wait";
}

// A source learns its usual lead of 3000 frames over the first passes, some of them late.
SourceSync learned() {
    SourceSync sync;
    EXPECT_EQ(lead_correction(sync, 0, 2000, 0), 0) << "before the output starts";
    EXPECT_EQ(lead_correction(sync, 500, 300, 1000), 0) << "short of sound";
    for (std::uint64_t i = 0; i < recorder_capture::kLeadPasses; ++i)
        EXPECT_EQ(lead_correction(sync, 1000 + i * 480, i == 7 ? 3000 : 2000 + i % 5 * 100,
                                  1000 + i * 480),
                  0);
    EXPECT_EQ(sync.usual_lead, 3000) << "the lead of sound delivered at once";
    return sync;
}

TEST(LeadCorrection, TrimsALateSurplusAndPutsBackMissingSound) {
    struct Case {
        std::uint64_t have;
        bool padded;
        std::int64_t correction;
    };
    for (const Case& c : {
             Case{3000 + 1900, false, 0},  // within 40 ms
             Case{3000 + 2000, false, 2000},
             Case{3000 + 20000, true, 20000},  // silence went in, then the late sound came
             Case{800, false, 0},              // low but never padded: only late, wait for it
             Case{800, true, -2200},           // back after a gap: silence for the missing part
             Case{2000, true, 0}, Case{0, true, 0},  // not back yet
         }) {
        SourceSync sync = learned();
        sync.padded = c.padded;
        EXPECT_EQ(lead_correction(sync, 90000, c.have, 90000), c.correction)
            << c.have << (c.padded ? " after silence" : "");
    }
}

TEST(LeadCorrection, BeforeItsLeadIsKnownASourceLeadsByTheOutputLatency) {
    SourceSync sync;  // its sound came a second late at the start of the take
    sync.padded = true;
    EXPECT_EQ(lead_correction(sync, 4800, 48000, 4800), 48000 - recorder_capture::kUnknownLead);
    EXPECT_FALSE(sync.padded);
}

TEST(SampleFifo, SilencePutInFrontOfTheOldestSamples) {
    recorder_capture::SampleFifo fifo;
    const float samples[] = {1, 2, 3, 4, 5, 6};
    fifo.append(samples, 6);
    fifo.drop_front(2);
    fifo.prepend_silence(1);  // within the consumed part
    fifo.prepend_silence(4);  // beyond it
    std::vector<float> held(fifo.begin(), fifo.end());
    EXPECT_EQ(held, (std::vector<float>{0, 0, 0, 0, 0, 3, 4, 5, 6}));
}

}  // namespace
