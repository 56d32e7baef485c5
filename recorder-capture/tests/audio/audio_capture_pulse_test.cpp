// Audio capture against the test PulseAudio server: a known signal played into a sink like
// `game` comes back through the system-sound capture; a 44.1 kHz s16 mono source like `mic`
// comes out at 48 kHz with both sides equal. Each test makes its own devices, so that tests
// running side by side never hear each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "platform/pulse/audio_host.h"
#include "platform/pulse/scoped_module.h"
#include "recorder_capture/audio_capture.h"
#include "recorder_capture/audio_chain.h"

namespace {

using namespace std::chrono_literals;
using recorder_capture::AudioBlock;
using recorder_capture::AudioCapture;
using recorder_capture::AudioCaptureConfig;
using recorder_capture::AudioControls;
using recorder_capture::AudioDeviceId;
using recorder_capture::AudioLevels;
using recorder_support::Instant;

constexpr double kPi = 3.14159265358979323846;

using platform::pulse::ScopedModule;
using platform::pulse::unique_device_name;

// 48 kHz float stereo, as the server's `game`.
struct GameSink {
    std::string name = unique_device_name("trevalon_game");
    recorder_support::Result<ScopedModule, std::string> module = ScopedModule::load(
        "module-null-sink",
        "sink_name=" + name + " norewinds=1 rate=48000 channels=2 format=float32le");
};

// A 44.1 kHz s16 stereo sink and a mono source remapped from its monitor, as `other` and `mic`.
struct MicSource {
    std::string sink = unique_device_name("trevalon_other");
    std::string name = unique_device_name("trevalon_mic");
    recorder_support::Result<ScopedModule, std::string> sink_module =
        ScopedModule::load("module-null-sink",
                           "sink_name=" + sink + " norewinds=1 rate=44100 channels=2 format=s16le");
    recorder_support::Result<ScopedModule, std::string> source_module =
        ScopedModule::load("module-remap-source", "source_name=" + name + " master=" + sink +
                                                      ".monitor channels=1 channel_map=mono");
};

// 300 ms of silence, then 1 s of a rising chirp on the left and a wobbling tone on the right.
std::vector<float> test_signal() {
    std::vector<float> samples;
    for (int i = 0; i < 14400; ++i) samples.insert(samples.end(), {0.0f, 0.0f});
    for (int i = 0; i < 48000; ++i) {
        double t = i / 48000.0;
        double left = 0.5 * std::sin(2 * kPi * (300 * t + 1350 * t * t));
        double right = 0.4 * std::sin(2 * kPi * 700 * t) * (0.6 + 0.4 * std::sin(2 * kPi * 3 * t));
        samples.push_back(float(left));
        samples.push_back(float(right));
    }
    return samples;
}

// `latency_ms` is the server's buffer for the player: one longer than the signal holds it
// all, so that a player starved by a busy machine leaves no gap in what the sink plays.
template <class T>
std::thread play(const std::vector<T>& samples, const std::string& command_options,
                 int latency_ms = 100) {
    std::string path = ::testing::TempDir() + unique_device_name("trevalon_signal") + ".raw";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               std::streamsize(samples.size() * sizeof(T)));
    return std::thread([path, command_options, latency_ms] {
        std::string command =
            "pacat --playback --raw --latency-msec=" + std::to_string(latency_ms) + " " +
            command_options + " " + path;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    });
}

std::size_t onset(const std::vector<float>& interleaved, std::size_t channel) {
    for (std::size_t i = channel; i < interleaved.size(); i += 2)
        if (std::fabs(interleaved[i]) > 0.05f) return i / 2;
    return interleaved.size() / 2;
}

// A capture thread starved by a busy machine fills what has not arrived yet with silence and
// goes on with the sound once it comes: the sound follows the capture clock. Inside the sound,
// frames of exact silence on both sides are such fills (the signal itself has none); taken
// out, what is left must be the signal.
std::vector<float> without_fills(const std::vector<float>& captured) {
    const std::size_t frames = captured.size() / 2;
    const std::size_t from = std::min(onset(captured, 0), frames);
    std::size_t last = from;  // one past the last frame with sound
    for (std::size_t f = from; f < frames; ++f)
        if (captured[f * 2] != 0.0f || captured[f * 2 + 1] != 0.0f) last = f + 1;
    std::vector<float> out(captured.begin(), captured.begin() + std::ptrdiff_t(from * 2));
    for (std::size_t f = from; f < frames; ++f) {
        if (f < last && captured[f * 2] == 0.0f && captured[f * 2 + 1] == 0.0f) continue;
        out.push_back(captured[f * 2]);
        out.push_back(captured[f * 2 + 1]);
    }
    return out;
}

struct Comparison {
    double correlation;
    double level_db;
};

Comparison compare(const std::vector<float>& reference, const std::vector<float>& captured,
                   std::size_t channel, std::size_t ref_start, std::size_t frames,
                   std::ptrdiff_t lag) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::size_t f = ref_start; f < ref_start + frames; ++f) {
        double x = reference[f * 2 + channel];
        double y = captured[std::size_t(std::ptrdiff_t(f) + lag) * 2 + channel];
        sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    }
    double n = double(frames);
    double cov = sxy / n - sx / n * sy / n;
    double vx = sxx / n - sx / n * sx / n, vy = syy / n - sy / n * sy / n;
    return {cov / std::sqrt(vx * vy), 10 * std::log10(syy / sxx)};
}

TEST(AudioCapturePulse, GameSinkComesBackWithTheSameShapeAndLevel) {
    REQUIRE_DESKTOP(Pulse);
    GameSink game;
    ASSERT_TRUE(game.module.ok()) << game.module.error();
    auto [btx, brx] = recorder_support::bounded_channel<AudioBlock>(256);
    auto levels = std::make_shared<AudioLevels>();
    auto capture = AudioCapture::start(
        AudioCaptureConfig{std::move(btx), std::nullopt, AudioDeviceId{"pulse:" + game.name},
                           std::make_shared<AudioControls>(), levels});
    ASSERT_TRUE(capture.ok()) << capture.error().message();
    ASSERT_TRUE(capture->failed_sources().empty());

    Instant start = recorder_support::now();
    ASSERT_EQ(capture->start_tx.try_send(start), recorder_support::TrySend::Sent);
    std::vector<float> reference = test_signal();
    // Joined on every way out, a failed assertion included.
    struct Joined {
        std::thread thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } player{
        play(reference, "-d " + game.name + " --format=float32le --rate=48000 --channels=2", 3000)};

    // Blocks until the whole signal, and the room the alignment search needs past it, is back.
    const std::size_t ref_onset = onset(reference, 0);
    std::vector<float> captured;
    std::uint64_t next = 0;
    std::size_t first_frames = 0;
    Instant first_at;
    const auto whole_signal_back = [&] {
        const auto sound = without_fills(captured);
        const std::size_t at = onset(sound, 0);
        return at < sound.size() / 2 && sound.size() / 2 >= at + 48000 + 2400;
    };
    while (!whole_signal_back()) {
        auto block = brx.recv_until(recorder_support::now() + 10s);
        ASSERT_TRUE(block.has_value()) << "the whole signal was captured";
        if (next == 0) {
            first_at = recorder_support::now();
            first_frames = block->samples.size() / 2;
        }
        ASSERT_EQ(block->first_frame, next) << "blocks are contiguous from 0";
        ASSERT_EQ(block->sample_rate, 48000u);
        next += block->samples.size() / 2;
        captured.insert(captured.end(), block->samples.begin(), block->samples.end());
    }
    player.thread.join();
    // The output runs 80 ms behind the start instant: the first block, reaching its last
    // frame, was made no earlier than this, however late a busy machine woke the thread.
    EXPECT_LE(start + 80ms + std::chrono::nanoseconds(first_frames * 1'000'000'000 / 48000),
              first_at);
    EXPECT_GT(levels->entries[1].peak.load(), 0.0f);

    captured = without_fills(captured);
    // The signal, 50 ms at a time, against what came back, each stretch at the lag where it
    // fits. A capture that fell far behind drops its oldest sound, so what follows comes
    // earlier: the lag is searched again, up to 250 ms back, only where it stops fitting. A
    // stretch that fits at no lag must lie across such a cut, between two that fit.
    constexpr std::size_t kStretch = 2400;
    constexpr std::size_t kStretches = 48000 / kStretch;
    const std::ptrdiff_t frames = std::ptrdiff_t(captured.size() / 2);
    const auto fits = [&](std::size_t from, std::ptrdiff_t lag) {
        for (std::size_t channel : {0u, 1u}) {
            Comparison c = compare(reference, captured, channel, from, kStretch, lag);
            if (!(c.correlation > 0.99 && std::fabs(c.level_db) < 0.5)) return false;
        }
        return true;
    };
    const auto best_lag = [&](std::size_t from, std::ptrdiff_t low, std::ptrdiff_t high) {
        double best = -2;
        std::ptrdiff_t at = low;
        for (std::ptrdiff_t l = low; l <= high; ++l) {
            const std::ptrdiff_t first = std::ptrdiff_t(from) + l;
            if (first < 0 || first + std::ptrdiff_t(kStretch) > frames) continue;
            double c = compare(reference, captured, 0, from, kStretch, l).correlation;
            if (c > best) best = c, at = l;
        }
        return at;
    };
    const std::ptrdiff_t onsets = std::ptrdiff_t(onset(captured, 0)) - std::ptrdiff_t(ref_onset);
    std::ptrdiff_t lag = best_lag(ref_onset, onsets - 2400, onsets + 2400);
    std::vector<bool> fitting;
    std::vector<std::ptrdiff_t> lags;
    for (std::size_t i = 0; i < kStretches; ++i) {
        const std::size_t from = ref_onset + i * kStretch;
        if (!fits(from, lag)) {
            const std::ptrdiff_t found = best_lag(from, lag - 12000, lag + 240);
            if (fits(from, found)) lag = found;
        }
        fitting.push_back(fits(from, lag));
        lags.push_back(lag);
    }
    for (std::size_t i = 0; i < kStretches; ++i) {
        if (fitting[i]) continue;
        const bool across_a_cut = i > 0 && i + 1 < kStretches && fitting[i - 1] && fitting[i + 1] &&
                                  lags[i - 1] != lags[i + 1];
        EXPECT_TRUE(across_a_cut) << "the stretch at " << i * 50 << " ms, lag " << lags[i]
                                  << ", onsets give " << onsets;
    }
    EXPECT_TRUE(fitting.front() && fitting.back());

    capture = recorder_support::err(
        recorder_capture::CaptureError{recorder_capture::CaptureError::ThreadDied{}});
    EXPECT_EQ(levels->entries[1].peak.load(), 0.0f);
}

std::vector<std::int16_t> tone_44k(double seconds) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < int(seconds * 44100); ++i) {
        auto v = std::int16_t(16384 * std::sin(2 * kPi * 1000 * i / 44100.0));
        samples.insert(samples.end(), {v, v});
    }
    return samples;
}

constexpr auto kMicStartup = 1s;

TEST(AudioCapturePulse, MicrophoneAt44100IsResampledWithBothSidesEqual) {
    REQUIRE_DESKTOP(Pulse);
    MicSource mic;
    ASSERT_TRUE(mic.sink_module.ok() && mic.source_module.ok());
    std::thread player =
        play(tone_44k(2.0), "-d " + mic.sink + " --format=s16le --rate=44100 --channels=2");

    auto host = platform::pulse::pulse_host();
    auto chain = recorder_capture::open_audio_source(*host, "pulse:" + mic.name, false,
                                                     recorder_capture::AudioSourceKind::Microphone);
    ASSERT_TRUE(chain.ok()) << chain.error().message();
    EXPECT_EQ(chain->channels, 1);
    ASSERT_TRUE(chain->resampler.has_value());

    std::uint64_t input_frames = 0, output_frames = 0;
    float loudest = 0;
    Instant until = recorder_support::now() + kMicStartup;
    bool delivering = false;
    while (recorder_support::now() < until) {
        while (auto buffer = chain->data_rx.try_recv()) {
            if (!delivering) until = recorder_support::now() + 1200ms;
            delivering = true;
            std::size_t before = chain->fifo.size();
            recorder_capture::bring_to_stereo(*buffer, chain->channels, chain->mono,
                                              chain->staging);
            ASSERT_TRUE(recorder_capture::move_staging_to_fifo(*chain).ok());
            input_frames += buffer->size();
            output_frames += (chain->fifo.size() - before) / 2;
            for (std::size_t i = before; i + 1 < chain->fifo.size(); i += 2) {
                ASSERT_EQ(chain->fifo[i], chain->fifo[i + 1]);
                loudest = std::max(loudest, std::fabs(chain->fifo[i]));
            }
            chain->fifo.clear();
        }
        std::this_thread::sleep_for(10ms);
    }
    player.join();
    ASSERT_TRUE(delivering);
    double chunks = double(input_frames - chain->staging.size() / 2) / 480.0;
    ASSERT_GT(chunks, 50);
    EXPECT_NEAR(double(output_frames) / chunks, 522.45, 1.0);
    EXPECT_NEAR(loudest, 0.5f, 0.05f);
}

TEST(AudioCapturePulse, MicrophoneBlocksHaveEqualSidesAndCarryTheTone) {
    REQUIRE_DESKTOP(Pulse);
    MicSource mic;
    ASSERT_TRUE(mic.sink_module.ok() && mic.source_module.ok());
    std::thread player =
        play(tone_44k(1.5), "-d " + mic.sink + " --format=s16le --rate=44100 --channels=2");
    auto [btx, brx] = recorder_support::bounded_channel<AudioBlock>(256);
    auto levels = std::make_shared<AudioLevels>();
    auto capture = AudioCapture::start(
        AudioCaptureConfig{std::move(btx), AudioDeviceId{"pulse:" + mic.name}, std::nullopt,
                           std::make_shared<AudioControls>(), levels});
    ASSERT_TRUE(capture.ok()) << capture.error().message();
    ASSERT_EQ(capture->start_tx.try_send(recorder_support::now()), recorder_support::TrySend::Sent);

    float loudest = 0;
    float rms_seen = 0;
    Instant until = recorder_support::now() + kMicStartup + 500ms;
    while (auto block = brx.recv_until(until)) {
        for (std::size_t i = 0; i + 1 < block->samples.size(); i += 2) {
            ASSERT_EQ(block->samples[i], block->samples[i + 1]);
            loudest = std::max(loudest, std::fabs(block->samples[i]));
        }
        rms_seen = std::max(rms_seen, levels->entries[0].rms.load());
    }
    player.join();
    EXPECT_NEAR(loudest, 0.5f, 0.05f);
    EXPECT_NEAR(rms_seen, 0.5f / std::sqrt(2.0f), 0.05f);
}

}  // namespace
