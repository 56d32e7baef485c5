// A production pass: gain and mute, meters with their decay, short sources, the sum of two
// sources and the clamp.
#include "recorder_capture/audio_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using recorder_capture::AudioControls;
using recorder_capture::AudioLevels;
using recorder_capture::AudioSourceKind;
using recorder_capture::SourceChain;

// Builds a two-channel chain whose FIFO holds the given interleaved samples. Two values make one
// frame, so a list of 4 floats is 2 frames of sound.
SourceChain source(AudioSourceKind kind, const std::vector<float>& fifo) {
    SourceChain chain;
    chain.kind = kind;
    chain.channels = 2;
    chain.fifo.append(fifo.data(), fifo.size());
    return chain;
}

// One mixer's state kept from pass to pass: the meters decay from their previous value and the
// underruns add up, while mix holds the latest block alone.
struct Pass {
    std::vector<SourceChain> sources;
    AudioControls controls;
    AudioLevels levels;
    std::uint64_t underruns = 0;
    std::vector<float> mix;

    // The length n counts frames, not samples, so mix comes out with 2 * n floats.
    void run(std::uint64_t n) {
        recorder_capture::produce_mix(sources, n, controls, levels, underruns, mix);
    }
};

TEST(ProduceMix, SumOfTwoFullScaleSourcesIsClamped) {
    Pass pass;
    pass.sources.push_back(source(AudioSourceKind::Microphone, {1.0f, -1.0f, 0.5f, -0.25f}));
    pass.sources.push_back(source(AudioSourceKind::System, {1.0f, -1.0f, 0.25f, 0.5f}));
    pass.run(2);
    // In the first frame 1 + 1 = 2 is cut to 1 and -1 - 1 = -2 to -1. The second frame stays in
    // range: 0.5 + 0.25 = 0.75 and -0.25 + 0.5 = 0.25. These values are exact in binary, so a
    // plain comparison works.
    EXPECT_EQ(pass.mix, (std::vector<float>{1.0f, -1.0f, 0.75f, 0.25f}));
    EXPECT_EQ(pass.underruns, 0u);
    EXPECT_TRUE(pass.sources[0].fifo.empty());
}

TEST(ProduceMix, GainAndMuteAreReadEveryPass) {
    Pass pass;
    // 40 samples are 20 frames, just enough for four passes of 5. No pass runs dry, which matters
    // because a source that gives nothing keeps its meters instead of letting them decay.
    pass.sources.push_back(source(AudioSourceKind::System, std::vector<float>(40, 0.5f)));
    pass.controls[AudioSourceKind::System].gain.store(0.5f);
    pass.run(5);
    for (float x : pass.mix) EXPECT_FLOAT_EQ(x, 0.25f);
    EXPECT_FLOAT_EQ(pass.levels[AudioSourceKind::System].peak.load(), 0.25f);
    EXPECT_FLOAT_EQ(pass.levels[AudioSourceKind::System].rms.load(), 0.25f);

    pass.controls[AudioSourceKind::System].muted.store(true);
    // A muted source is still consumed and metered, as silence. Its peak falls by a factor of 0.92
    // a pass, from 0.25 to 0.23, 0.2116 and 0.194672, while the RMS has no memory and drops to
    // zero at once.
    for (int i = 1; i <= 3; ++i) {
        pass.run(5);
        for (float x : pass.mix) EXPECT_EQ(x, 0.0f);
        EXPECT_FLOAT_EQ(pass.levels[AudioSourceKind::System].peak.load(),
                        0.25f * std::pow(0.92f, float(i)));
        EXPECT_EQ(pass.levels[AudioSourceKind::System].rms.load(), 0.0f);
    }
    EXPECT_EQ(pass.levels[AudioSourceKind::Microphone].peak.load(), 0.0f);
}

TEST(ProduceMix, AShortSourceFillsTheStartAndCountsAnUnderrun) {
    Pass pass;
    pass.sources.push_back(source(AudioSourceKind::Microphone, {0.1f, 0.2f}));
    // The microphone holds 1 of the 3 frames asked for and the system source holds all 3, so one
    // source falls short and one underrun is counted.
    pass.sources.push_back(source(AudioSourceKind::System, std::vector<float>(6, 0.3f)));
    pass.run(3);
    EXPECT_EQ(pass.underruns, 1u);
    std::vector<float> expected = {0.1f + 0.3f, 0.2f + 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(pass.mix[i], expected[i]);
}

TEST(ProduceMix, ASourceThatGaveNothingKeepsItsMeters) {
    Pass pass;
    pass.sources.push_back(source(AudioSourceKind::Microphone, {0.5f, -0.5f}));
    pass.run(1);
    // The FIFO is now empty. The pass counts an underrun and yields silence, but the peak stays at
    // 0.5 instead of decaying to 0.46.
    pass.run(1);
    EXPECT_EQ(pass.underruns, 1u);
    EXPECT_FLOAT_EQ(pass.levels[AudioSourceKind::Microphone].peak.load(), 0.5f);
    EXPECT_FLOAT_EQ(pass.levels[AudioSourceKind::Microphone].rms.load(), 0.5f);
    EXPECT_EQ(pass.mix, (std::vector<float>{0.0f, 0.0f}));
}

TEST(ProduceMix, NotANumberNeitherReachesTheBlockNorThePeak) {
    Pass pass;
    float nan = std::numeric_limits<float>::quiet_NaN();
    pass.sources.push_back(source(AudioSourceKind::System, {nan, 0.5f}));
    // A NaN already in the meter would survive a plain decay, since NaN * 0.92 is still NaN. The
    // pass has to replace it with the new block's peak.
    pass.levels[AudioSourceKind::System].peak.store(nan);
    pass.run(1);
    EXPECT_EQ(pass.mix, (std::vector<float>{0.0f, 0.5f}));
    EXPECT_FLOAT_EQ(pass.levels[AudioSourceKind::System].peak.load(), 0.5f);
}

// Without an encoder the pass makes no mix, but the meters must move exactly as in a take:
// the same levels, underruns and samples left in each FIFO, pass after pass.
TEST(MeterPass, LeavesTheMetersUnderrunsAndFifosOfAFullPass) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    // The system source holds 48 frames and the microphone 20. The four passes ask for 16, 16, 9
    // and 30 frames, so the microphone has 4 frames left for the second pass and none after it,
    // and the system source has 7 left for the last.
    std::vector<float> loud(96), quiet(40, 0.01f);
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = std::sin(float(i)) * 0.9f;
    // Sample 7 is the right channel of frame 3, so the NaN falls in the first pass.
    loud[7] = nan;
    Pass full, meters;
    for (Pass* pass : {&full, &meters}) {
        pass->sources.push_back(source(AudioSourceKind::Microphone, quiet));
        pass->sources.push_back(source(AudioSourceKind::System, loud));
        pass->controls[AudioSourceKind::Microphone].gain.store(1.7f);
        pass->levels[AudioSourceKind::System].peak.store(nan);
    }
    // Passes of 16 frames, then a mute, then more than the microphone holds.
    for (std::uint64_t n : {16u, 16u, 9u, 30u}) {
        if (n == 30u) {
            full.controls[AudioSourceKind::System].muted.store(true);
            meters.controls[AudioSourceKind::System].muted.store(true);
        }
        full.run(n);
        recorder_capture::meter_pass(meters.sources, n, meters.controls, meters.levels,
                                     meters.underruns);
        // The same value, a NaN (the RMS of a pass holding one) matching a NaN.
        auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
        for (auto kind : {AudioSourceKind::Microphone, AudioSourceKind::System}) {
            EXPECT_PRED2(same, meters.levels[kind].peak.load(), full.levels[kind].peak.load()) << n;
            EXPECT_PRED2(same, meters.levels[kind].rms.load(), full.levels[kind].rms.load()) << n;
        }
        EXPECT_EQ(meters.underruns, full.underruns) << n;
        for (std::size_t s = 0; s < 2; ++s)
            EXPECT_EQ(meters.sources[s].fifo.size(), full.sources[s].fifo.size()) << n;
    }
    // Shows that some source did run short; otherwise the underrun comparison above would only
    // have matched zero with zero.
    EXPECT_GT(full.underruns, 0u);
    EXPECT_TRUE(meters.mix.empty());
}

}  // namespace
