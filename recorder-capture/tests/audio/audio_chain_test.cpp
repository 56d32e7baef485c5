// The steps from a device buffer to the FIFO: channel layouts, resampling to 48 kHz, the
// one-second bound, and recycling.
#include "recorder_capture/audio_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using recorder_capture::AudioBuffer;
using recorder_capture::AudioSourceKind;
using recorder_capture::MonoState;

// Each call starts with an empty staging vector, so the result holds this buffer's frames alone.
// The mono state is passed by reference, so its smoothed power carries over from one call to the
// next.
std::vector<float> stereo_of(const AudioBuffer& buffer, std::uint16_t channels,
                             std::optional<MonoState>& mono) {
    std::vector<float> staging;
    recorder_capture::bring_to_stereo(buffer, channels, mono, staging);
    return staging;
}

TEST(BringToStereo, LayoutsWithoutMonoState) {
    struct Case {
        const char* name;
        std::uint16_t channels;
        AudioBuffer buffer;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"one channel twice", 1, {0.1f, -0.2f}, {0.1f, 0.1f, -0.2f, -0.2f}},
        {"stereo as is", 2, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"stereo partial frame ignored", 2, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f}},
        {"six channels keep the first two",
         6,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {1, 2, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional selects conversion by channel count alone: one channel is doubled, two
        // are copied, and with more the first two of each frame are kept. Six channels holding 1
        // to 12 make two frames, giving 1, 2 and then 7, 8.
        std::optional<MonoState> none;
        EXPECT_EQ(stereo_of(c.buffer, c.channels, none), c.expected);
    }
}

// Interleaved frames whose sign flips every frame. The magnitude stays constant, so a channel's
// mean square is simply its value squared, 0.25 for 0.5, however many frames are asked for.
AudioBuffer four_channels(std::size_t frames, float a, float b, float c, float d) {
    AudioBuffer buffer;
    for (std::size_t f = 0; f < frames; ++f) {
        float sign = f % 2 == 0 ? 1.0f : -1.0f;
        buffer.insert(buffer.end(), {a * sign, b * sign, c * sign, d * sign});
    }
    return buffer;
}

TEST(BringToStereo, MonoAveragesTheActiveChannelsOnly) {
    // The 4 is the channel count handed to the MonoState constructor, and it has to match the
    // channel count passed to stereo_of below.
    std::optional<MonoState> mono(std::in_place, 4);
    auto staging = stereo_of(four_channels(480, 0.5f, 0.3f, 0.0f, 0.0001f), 4, mono);
    ASSERT_EQ(staging.size(), 960u);
    // Activity is judged by power relative to the loudest channel. With 0.25 as the loudest, 0.3
    // has 0.09 and counts, while 0.0001 has 1e-8, a ratio of 4e-8, and is left out.
    EXPECT_FALSE(mono->active[2]);
    EXPECT_FALSE(mono->active[3]) << "power below 0.001 of the loudest";
    EXPECT_TRUE(mono->active[0] && mono->active[1]);
    // Two active channels give (0.5 + 0.3) / 2 = 0.4. Dividing by all four channels would halve
    // the level to 0.2. The mono value is then written to both left and right.
    EXPECT_FLOAT_EQ(staging[0], 0.4f);
    EXPECT_FLOAT_EQ(staging[1], 0.4f);
    EXPECT_FLOAT_EQ(staging[2], -0.4f);
    // Power is the smoothed mean square: 0.25 * 0.05 on the first buffer.
    EXPECT_NEAR(mono->power[0], 0.25f * 0.050000012f, 1e-9f);
}

TEST(BringToStereo, MonoOfSilenceAveragesAllChannels) {
    std::optional<MonoState> mono(std::in_place, 4);
    auto staging = stereo_of(four_channels(10, 0.0f, 0.0f, 0.0f, 0.0f), 4, mono);
    // With every power at zero there is no loudest channel to compare against, so the relative
    // threshold must not switch channels off.
    for (bool active : mono->active) EXPECT_TRUE(active);
    for (float x : staging) EXPECT_EQ(x, 0.0f);
    // A tiny signal on one channel after silence: all still count while the loudest is
    // below the smallest normal float.
    auto tiny = stereo_of(four_channels(1, 1e-30f, 0.0f, 0.0f, 0.0f), 4, mono);
    for (bool active : mono->active) EXPECT_TRUE(active);
    // The square of 1e-30 is about 1e-60, far below the smallest normal float of about 1.2e-38.
    // All four channels therefore stay in the average, and 1e-30 / 4 is expected.
    EXPECT_FLOAT_EQ(tiny[0], 0.25e-30f);
}

TEST(BringToStereo, MonoIgnoresAnEmptyBuffer) {
    std::optional<MonoState> mono(std::in_place, 2);
    // One sample is less than a frame of two channels. No output may appear, and the smoothed
    // power must keep its starting value of zero.
    EXPECT_TRUE(stereo_of({0.5f}, 2, mono).empty());
    EXPECT_EQ(mono->power[0], 0.0f);
}

TEST(FifoBound, KeepsAtMostOneSecond) {
    struct Case {
        std::size_t frames;
        std::uint64_t trimmed;
    };
    for (Case c : {Case{51000, 3000}, Case{48000, 0}, Case{48001, 1}, Case{10, 0}}) {
        SCOPED_TRACE(c.frames);
        recorder_capture::SampleFifo fifo;
        // Each sample holds its own index, so the front value tells how many samples were removed.
        // Trimming 3000 frames removes 6000 samples and leaves 6000 at the front. Floats hold
        // integers of this size exactly.
        for (std::size_t i = 0; i < c.frames * 2; ++i) fifo.push_back(float(i));
        EXPECT_EQ(recorder_capture::apply_fifo_bound(fifo), c.trimmed);
        EXPECT_EQ(fifo.size() / 2, std::min<std::size_t>(c.frames, 48000));
        EXPECT_EQ(fifo.front(), float(c.trimmed * 2)) << "the oldest frames go";
    }
}

// Holds the test's ends of both channels next to the chain that owns the opposite ends. The test
// plays the device callback: it sends filled buffers and counts the ones given back.
struct FedChain {
    recorder_support::Sender<AudioBuffer> data_tx;
    recorder_support::Receiver<AudioBuffer> recycle_rx;
    recorder_capture::SourceChain chain;
};

FedChain fed_chain(AudioSourceKind kind, std::uint32_t rate, std::uint16_t channels) {
    auto [data_tx, data_rx] = recorder_support::bounded_channel<AudioBuffer>(200);
    auto [recycle_tx, recycle_rx] = recorder_support::bounded_channel<AudioBuffer>(32);
    auto chain = recorder_capture::make_source_chain(kind, rate, channels, std::move(data_rx),
                                                     std::move(recycle_tx));
    // ASSERT macros return nothing from the enclosing function, so a helper that returns a value
    // has to use EXPECT.
    EXPECT_TRUE(chain.ok());
    return {std::move(data_tx), std::move(recycle_rx), std::move(*chain)};
}

TEST(SourceChain, At48kHzBuffersReachTheFifoUnchangedAndAreRecycled) {
    auto fed = fed_chain(AudioSourceKind::System, 48000, 2);
    // Neither optional stage is built here: the rate is already 48 kHz and the System source has
    // just two channels.
    EXPECT_FALSE(fed.chain.resampler.has_value());
    EXPECT_FALSE(fed.chain.mono.has_value());
    AudioBuffer a = {0.1f, 0.2f, 0.3f, 0.4f};
    ASSERT_EQ(fed.data_tx.try_send(a), recorder_support::TrySend::Sent);
    ASSERT_EQ(fed.data_tx.try_send(AudioBuffer{0.5f, 0.6f}), recorder_support::TrySend::Sent);
    // One call drains both waiting buffers. The three frames lie far under the one-second bound,
    // so the trimmed count is zero.
    auto trimmed = recorder_capture::ingest_waiting_buffers(fed.chain);
    ASSERT_TRUE(trimmed.ok());
    EXPECT_EQ(*trimmed, 0u);
    EXPECT_EQ(std::vector<float>(fed.chain.fifo.begin(), fed.chain.fifo.end()),
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
    EXPECT_EQ(fed.recycle_rx.len(), 2u);
}

TEST(SourceChain, DiscardingGivesBuffersBackUnread) {
    auto fed = fed_chain(AudioSourceKind::System, 48000, 2);
    for (int i = 0; i < 3; ++i) (void)fed.data_tx.try_send(AudioBuffer{1.0f, 1.0f});
    // Discarding skips the FIFO but still returns the buffers through the recycle channel, so
    // their storage stays available to the sender.
    recorder_capture::discard_waiting_buffers(fed.chain);
    EXPECT_TRUE(fed.chain.fifo.empty());
    EXPECT_EQ(fed.recycle_rx.len(), 3u);
}

TEST(SourceChain, MicrophoneAt44100IsResampledTo522FramesPer480) {
    auto fed = fed_chain(AudioSourceKind::Microphone, 44100, 1);
    ASSERT_TRUE(fed.chain.resampler.has_value());
    EXPECT_FALSE(fed.chain.mono.has_value()) << "one channel needs no downmix";
    const std::size_t chunks = 400;
    // The phase counter runs on across packets, so the tone is one continuous sine and packet
    // borders add no jumps.
    std::size_t phase = 0;
    std::vector<std::size_t> produced;
    for (std::size_t c = 0; c < chunks; ++c) {
        AudioBuffer buffer(441);  // 10 ms packets: chunks of 480 straddle them
        for (float& x : buffer)
            x = 0.5f * std::sin(2.0f * float(M_PI) * 1000.0f * float(phase++) / 44100.0f);
        std::size_t before = fed.chain.fifo.size();
        ASSERT_EQ(fed.data_tx.try_send(std::move(buffer)), recorder_support::TrySend::Sent);
        // The bound is not applied here: measure the resampler alone.
        auto ingested = fed.chain.data_rx.try_recv();
        // New frames are appended to whatever staging still holds. The first 441 frames are short
        // of a chunk; after the second packet there are 882, so one chunk of 480 goes through and
        // 402 frames wait.
        recorder_capture::bring_to_stereo(*ingested, 1, fed.chain.mono, fed.chain.staging);
        ASSERT_TRUE(recorder_capture::move_staging_to_fifo(fed.chain).ok());
        produced.push_back(fed.chain.fifo.size() - before);
    }
    // Frames left in staging were never resampled and must not count as input. Of 176400 frames,
    // 367 chunks of 480 are used and 240 remain.
    std::size_t input_frames = chunks * 441 - fed.chain.staging.size() / 2;
    ASSERT_EQ(input_frames % 480, 0u);
    double out_frames = double(fed.chain.fifo.size() / 2);
    double per_chunk = out_frames / double(input_frames / 480);
    // The filter's start-up delay is the only shortfall against 480 * 48000 / 44100.
    EXPECT_NEAR(per_chunk, 522.45, 0.5);
    // Left equals right, and the tone keeps its level.
    double sum_squares = 0;
    std::size_t counted = 0;
    // Starting at sample 2000 skips the first 1000 frames, where the filter is still filling. The
    // start and the step are even, so i is always a left sample and i + 1 its right partner.
    for (std::size_t i = 2000; i + 1 < fed.chain.fifo.size(); i += 2) {
        EXPECT_EQ(fed.chain.fifo[i], fed.chain.fifo[i + 1]);
        sum_squares += double(fed.chain.fifo[i]) * fed.chain.fifo[i];
        ++counted;
    }
    // A sine of amplitude 0.5 has a root mean square of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(std::sqrt(sum_squares / double(counted)), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(SourceChain, RatesBelowAndAbove48kHzKeepTheirRatio) {
    for (std::uint32_t rate : {8000u, 22050u, 44056u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        auto fed = fed_chain(AudioSourceKind::System, rate, 2);
        ASSERT_TRUE(fed.chain.resampler.has_value());
        const std::size_t chunks = 200;
        // Staging is filled directly with interleaved stereo, bypassing the channels. A whole
        // number of 480-frame chunks is used so that nothing may remain afterwards.
        fed.chain.staging.assign(chunks * 480 * 2, 0.25f);
        ASSERT_TRUE(recorder_capture::move_staging_to_fifo(fed.chain).ok());
        EXPECT_TRUE(fed.chain.staging.empty());
        double expected = double(chunks * 480) * 48000.0 / double(rate);
        // The tolerance is one input chunk expressed at 48 kHz plus 64 frames. At 8000 Hz that is
        // 2880 + 64 around 576000 frames; at 192000 Hz it is 120 + 64 around 24000.
        EXPECT_NEAR(double(fed.chain.fifo.size() / 2), expected, 480.0 * 48000.0 / rate + 64);
    }
}

// Level and residual of a sine of `frequency` after resampling from `rate`: the least-squares
// fit of a sine at 48 kHz, away from the filter's start.
struct ToneResult {
    double gain_db;
    double residual_db;
};

ToneResult resample_tone(std::uint32_t rate, double frequency) {
    auto fed = fed_chain(AudioSourceKind::System, rate, 2);
    // Both 44100 and 44056 round down to 91 chunks, or 43680 frames, so no tail is left in
    // staging.
    const std::size_t frames = rate / 480 * 480;  // about one second, whole chunks
    for (std::size_t i = 0; i < frames; ++i) {
        float v = float(0.5 * std::sin(2 * M_PI * frequency * double(i) / rate));
        fed.chain.staging.insert(fed.chain.staging.end(), {v, v});
    }
    EXPECT_TRUE(recorder_capture::move_staging_to_fifo(fed.chain).ok());
    const auto& out = fed.chain.fifo;
    // Dropping 4000 frames at each end keeps the filter's edges out of the fit. The output must
    // exceed 8000 frames, since these are unsigned values.
    std::size_t first = 4000, last = out.size() / 2 - 4000;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = first; i < last; ++i) {
        double t = 2 * M_PI * frequency * double(i) / 48000.0, S = std::sin(t), C = std::cos(t);
        double y = out[i * 2];
        ss += S * S, sc += S * C, cc += C * C, ys += y * S, yc += y * C;
    }
    // Solves the two normal equations for y = a sin + b cos by Cramer's rule. Fitting both terms
    // absorbs whatever phase shift the resampler's delay causes.
    double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0, fitted = 0;
    for (std::size_t i = first; i < last; ++i) {
        double t = 2 * M_PI * frequency * double(i) / 48000.0;
        double f = a * std::sin(t) + b * std::cos(t), y = out[i * 2];
        residual += (y - f) * (y - f);
        fitted += f * f;
    }
    double amplitude = std::sqrt(a * a + b * b);
    // Gain compares amplitudes with the input's 0.5, hence the factor 20. The residual compares
    // sums of squares, hence 10.
    return {20 * std::log10(amplitude / 0.5), 10 * std::log10(residual / fitted)};
}

TEST(SourceChain, ResamplingKeepsTonesCleanAndCutsAboveTheCutoff) {
    // 44100 Hz has exact phases; 44056 Hz takes the interpolated ones.
    for (std::uint32_t rate : {44100u, 44056u}) {
        for (double frequency : {1000.0, 10000.0, 18000.0}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, tone " + std::to_string(frequency));
            ToneResult r = resample_tone(rate, frequency);
            // A 0.1 dB limit allows about 1.2 percent of level change, and -80 dB limits the error
            // to about one ten-thousandth of the tone's amplitude. The highest tone, 18 kHz, lies
            // below the cutoff near 19.7 kHz.
            EXPECT_LT(std::fabs(r.gain_db), 0.1);
            EXPECT_LT(r.residual_db, -80);
        }
    }
    // 21.5 kHz lies above 0.8947277 of 22.05 kHz: mostly removed.
    EXPECT_LT(resample_tone(44100, 21500).gain_db, -20);
}

TEST(SourceChain, ARateOfZeroIsAResamplerError) {
    auto [data_tx, data_rx] = recorder_support::bounded_channel<AudioBuffer>(200);
    auto [recycle_tx, recycle_rx] = recorder_support::bounded_channel<AudioBuffer>(32);
    auto chain = recorder_capture::make_source_chain(AudioSourceKind::System, 0, 2,
                                                     std::move(data_rx), std::move(recycle_tx));
    ASSERT_FALSE(chain.ok());
    // Calling rfind with position 0 tests for a prefix, so the rest of the message is free to
    // change.
    EXPECT_EQ(chain.error().message().rfind("resampler : ", 0), 0u);
}

}  // namespace
