// The "capture-audio" thread against the fake host, in real time: the start instant, block
// numbering, live gain and mute, meters, losses, the end, and sources that fail to open.
#include "recorder_capture/audio_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "desktop_fixtures/eventually.h"
#include "fake_pulse/fake_host.h"

namespace {

using namespace std::chrono_literals;
using platform::pulse::DeviceConfig;
using platform::pulse::DeviceDirection;
using platform::pulse::FakeDevice;
using platform::pulse::FakeHost;
using platform::pulse::SampleFormat;
using recorder_capture::AudioBlock;
using recorder_capture::AudioCapture;
using recorder_capture::AudioCaptureConfig;
using recorder_capture::AudioControls;
using recorder_capture::AudioDeviceId;
using recorder_capture::AudioLevels;
using recorder_capture::AudioSourceKind;
using recorder_capture::AudioStats;
using recorder_capture::CaptureError;
using recorder_support::Instant;

// Both devices run at 48 kHz in 32-bit float, so a constant fed in can be compared exactly with
// what comes out. They differ in direction and channel count: the failure cases ask for each in
// the wrong direction, and the mixing test needs one mono and one stereo source.
std::shared_ptr<FakeHost> fake_host() {
    return std::make_shared<FakeHost>(std::vector<FakeDevice>{
        {"speakers",
         DeviceDirection::Output,
         DeviceConfig{2, 48000, SampleFormat::F32, {}},
         {},
         {},
         {}},
        {"mic", DeviceDirection::Input, DeviceConfig{1, 48000, SampleFormat::F32, {}}, {}, {}, {}},
    });
}

// Feeds a fake stream in real time with a constant value, 5 ms at a time.
class Pump {
  public:
    // The thread starts inside the initializer list and reads the stop flag through `this`, so the
    // flag must already be constructed by then.
    Pump(std::shared_ptr<platform::pulse::FakeStream> stream, std::uint16_t channels, float value)
        : thread_([this, stream, channels, value] {
              Instant begin = recorder_support::now();
              std::uint64_t sent = 0;
              while (!stop_) {
                  // The amount due is worked out from the total time elapsed, not from the sleep,
                  // so oversleeping never accumulates. If 240 frames were sent at 5 ms and the
                  // thread next wakes at 12 ms, 576 are due and the packet holds 336.
                  auto due = std::uint64_t(
                      std::chrono::duration<double>(recorder_support::now() - begin).count() *
                      48000);
                  std::vector<float> packet((due - sent) * channels, value);
                  // The length is in bytes, four per float: 240 stereo frames are 480 floats, or
                  // 1920 bytes. A pass with nothing due delivers nothing.
                  if (!packet.empty()) stream->deliver(packet.data(), packet.size() * 4);
                  sent = due;
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    // The join must come before the members go away, since the thread uses the flag, and
    // destroying a joinable std::thread ends the program.
    ~Pump() {
        stop_ = true;
        thread_.join();
    }

  private:
    // Declared before the thread so that it is built first; swapping the two would let the thread
    // read a flag that does not exist yet.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs the thread body on a plain thread, so that the test holds the stop flag and the result.
struct BodyRun {
    std::shared_ptr<FakeHost> host = fake_host();
    std::shared_ptr<AudioControls> controls = std::make_shared<AudioControls>();
    std::shared_ptr<AudioLevels> levels = std::make_shared<AudioLevels>();
    std::atomic<bool> stop{false};
    recorder_support::Sender<Instant> start_tx;
    recorder_support::Receiver<AudioBlock> blocks;
    // Written by the thread and read by the test without a lock, so it may only be looked at after
    // the join. It stays empty until the body has returned.
    std::optional<recorder_support::Result<AudioStats, CaptureError>> outcome;
    std::vector<recorder_capture::AudioSourceFailure> failed;
    std::thread thread;

    // Configures only the system source, never a microphone, which is why the tests using it look
    // at entry 1 of the levels and controls. A small block capacity lets a test fill the channel
    // on purpose.
    explicit BodyRun(std::optional<AudioDeviceId> system, std::size_t block_capacity = 256) {
        auto [btx, brx] = recorder_support::bounded_channel<AudioBlock>(block_capacity);
        blocks = std::move(brx);
        auto [stx, srx] = recorder_support::bounded_channel<Instant>(1);
        start_tx = std::move(stx);
        auto [ready_tx, ready_rx] =
            recorder_support::bounded_channel<recorder_support::Status<CaptureError>>(1);
        AudioCaptureConfig config{std::move(btx), std::nullopt, std::move(system), controls,
                                  levels};
        // The channel ends and the config are moved into the closure, which has to be mutable so
        // they can be moved on into the body. The stop flag, host and results are reached through
        // `this`, so the object must outlive the thread.
        thread = std::thread([this, config = std::move(config), srx = std::move(srx),
                              ready_tx = std::move(ready_tx)]() mutable {
            outcome = recorder_capture::run_audio_thread(std::move(ready_tx), std::move(config),
                                                         std::move(srx), stop, *host, failed);
        });
        // Waits for the thread to report how opening went, so a test can ask the host for the
        // stream as soon as the constructor returns. An empty answer, with no report sent, fails
        // the expectation as well.
        auto ready = ready_rx.recv();
        EXPECT_TRUE(ready && ready->ok());
    }
    // Sets the flag, joins, and only then reads the outcome. It can be called once per run, as a
    // second join on the same thread would throw. After a failure it hands back zeroed stats, so
    // the test goes on to its other checks.
    AudioStats finish() {
        stop = true;
        thread.join();
        EXPECT_TRUE(outcome && outcome->ok());
        return outcome && outcome->ok() ? outcome->value() : AudioStats{};
    }
    // Covers the tests that return early from a failed assertion, or that joined the thread
    // themselves; the joinable check makes it harmless after either kind of join.
    ~BodyRun() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

// Samples are interleaved stereo, so 960 samples make 480 frames.
std::uint64_t frames_of(const AudioBlock& block) {
    return block.samples.size() / 2;
}

TEST(AudioThread, StoppingBeforeTheStartInstantEndsWithZeros) {
    BodyRun run(AudioDeviceId{"pulse:speakers"});
    Pump pump(run.host->stream_of("speakers"), 2, 0.5f);
    // A marker value: had the thread written the meters at all, even to zero them on its way out,
    // 0.7 would be gone.
    run.levels->entries[1].peak.store(0.7f);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(run.finish(), AudioStats{});
    EXPECT_EQ(run.blocks.try_recv(), std::nullopt);
    EXPECT_EQ(run.levels->entries[1].peak.load(), 0.7f) << "levels untouched";
}

TEST(AudioThread, BlocksStartAfter80msContiguousAndFollowGainAndMute) {
    BodyRun run(AudioDeviceId{"pulse:speakers"});
    Pump pump(run.host->stream_of("speakers"), 2, 0.5f);
    std::this_thread::sleep_for(30ms);  // sound before the start instant is discarded
    // Taken before sending, and the same instant is sent, so the time limits below are measured
    // from exactly what the thread uses.
    Instant start = recorder_support::now();
    ASSERT_EQ(run.start_tx.try_send(start), recorder_support::TrySend::Sent);
    // The output runs 80 ms behind the start instant: a block reaching frame n is made no
    // earlier than this, however late a busy machine wakes the thread.
    const auto made_no_earlier_than = [&](std::uint64_t frames) {
        // For a first block of 480 frames this gives start + 80 ms + 10 ms, so 90 ms after the
        // start.
        return start + 80ms + std::chrono::nanoseconds(frames * 1'000'000'000 / 48000);
    };
    // The first frame that a block made after `t` may hold, whatever was made before.
    const auto first_frame_after = [&](Instant t) -> std::uint64_t {
        const auto since = t - start - 80ms;
        // Up to 80 ms after the start nothing can have been made, so every block counts. At 90 ms,
        // 10 ms of output may exist: 480 frames, plus 2 for rounding, gives 482, and a block
        // starting there or later was made after `t`.
        return since <= 0ns ? 0 : std::uint64_t(since.count()) * 48000 / 1'000'000'000 + 2;
    };

    auto first = run.blocks.recv_until(start + 10s);
    ASSERT_TRUE(first.has_value());
    // The clock is read after the block arrived, so a slow test thread can only make this easier
    // to meet, never fail it.
    EXPECT_LE(made_no_earlier_than(frames_of(*first)), recorder_support::now());
    EXPECT_EQ(first->first_frame, 0u);
    EXPECT_EQ(first->sample_rate, 48000u);
    EXPECT_EQ(first->channels, 2);
    std::uint64_t next = frames_of(*first);
    std::uint64_t total = next;

    // Blocks until `count` of them made after `changed` carry `value` (or silence, for a
    // mute); each one made after it carries `value` in every sample, or silence where a pump
    // starved by a busy machine fell behind. Those made before may carry the earlier value.
    auto take = [&](int count, Instant changed, float value) {
        // Computed once from the moment of the change, so blocks already queued with the old value
        // are recognised by their position however late they are read.
        const std::uint64_t after = first_frame_after(changed);
        int seen = 0;
        while (seen < count) {
            auto block = run.blocks.recv_until(recorder_support::now() + 10s);
            ASSERT_TRUE(block.has_value());
            ASSERT_EQ(block->first_frame, next) << "blocks are contiguous";
            next += frames_of(*block);
            total += frames_of(*block);
            // Blocks from before the change have already been checked for continuity and added to
            // the total; only their values go unchecked.
            if (block->first_frame < after) continue;
            std::size_t matching = 0;
            for (float x : block->samples) {
                // Exact comparison works because 0.5 and 0.25 are exact in binary, and so is the
                // product of the gain and the pumped value.
                ASSERT_TRUE(x == value || x == 0.0f) << x << " instead of " << value;
                matching += x == value;
            }
            // A block that is all silence proves nothing about a non-zero value, so it is not
            // counted; otherwise a starved pump could satisfy the test. For a mute, silence is the
            // value sought.
            if (value == 0.0f || matching > 0) ++seen;
        }
    };
    // A meter shows the latest pass: one where the pump kept up shows the value itself.
    const auto meter_reaches = [&](auto read, float value) {
        return desktop_fixtures::eventually([&] { return std::fabs(read() - value) <= 1e-6f; }, 10s,
                                            1ms);
    };
    const auto peak = [&] { return run.levels->entries[1].peak.load(); };
    const auto rms = [&] { return run.levels->entries[1].rms.load(); };
    take(10, start, 0.5f);
    EXPECT_TRUE(meter_reaches(peak, 0.5f));
    EXPECT_TRUE(meter_reaches(rms, 0.5f));

    // The gain is stored before the clock is read on the next line, so every block made after that
    // instant must show it: 0.5 fed in times 0.5 gives 0.25. The reverse order would leave a
    // moment in which the old value is still right.
    run.controls->entries[1].gain.store(0.5f);
    take(5, recorder_support::now(), 0.25f);
    EXPECT_TRUE(meter_reaches(rms, 0.25f));

    // The gain stays at 0.5, so the silence that follows can only come from the mute.
    run.controls->entries[1].muted.store(true);
    take(5, recorder_support::now(), 0.0f);
    EXPECT_TRUE(meter_reaches(rms, 0.0f));
    // The peak falls back a little at every pass.
    EXPECT_TRUE(desktop_fixtures::eventually([&] { return peak() < 0.25f * 0.92f; }, 10s, 1ms))
        << peak();

    // Blocks still queued when the thread ends remain readable, so they are drained into the total
    // before it is compared with the thread's own count.
    AudioStats stats = run.finish();
    while (auto rest = run.blocks.try_recv()) total += frames_of(*rest);
    EXPECT_EQ(stats.frames_out, total);
    EXPECT_EQ(stats.dropped_blocks, 0u);
    EXPECT_EQ(peak(), 0.0f);
    EXPECT_EQ(rms(), 0.0f);
}

TEST(AudioThread, AFullEncoderChannelLosesBlocksAndLeavesTheGap) {
    BodyRun run(AudioDeviceId{"pulse:speakers"}, 2);
    Pump pump(run.host->stream_of("speakers"), 2, 0.5f);
    ASSERT_EQ(run.start_tx.try_send(recorder_support::now()), recorder_support::TrySend::Sent);
    // With output 80 ms behind, about 120 ms of sound falls due during this sleep while nobody
    // reads.
    std::this_thread::sleep_for(200ms);  // blocks pile up: 2 fit, the rest are refused
    std::vector<AudioBlock> got;
    while (got.size() < 6) {
        auto block = run.blocks.recv_until(recorder_support::now() + 1s);
        ASSERT_TRUE(block.has_value());
        got.push_back(std::move(*block));
    }
    AudioStats stats = run.finish();
    EXPECT_GT(stats.dropped_blocks, 0u);
    // The first two blocks are those that fitted in the channel, so they follow each other from 0;
    // the third was accepted only after reading made room.
    EXPECT_EQ(got[0].first_frame, 0u);
    EXPECT_EQ(got[1].first_frame, frames_of(got[0]));
    EXPECT_GT(got[2].first_frame, got[1].first_frame + frames_of(got[1])) << "a gap after losses";
    // From here on more losses may occur, so positions may jump forward but must never overlap or
    // go back.
    for (std::size_t i = 3; i < got.size(); ++i)
        EXPECT_GE(got[i].first_frame, got[i - 1].first_frame + frames_of(got[i - 1]));
    std::uint64_t received = 0;
    for (const auto& b : got) received += frames_of(b);
    while (auto rest = run.blocks.try_recv()) received += frames_of(*rest);
    EXPECT_GT(stats.frames_out, received) << "refused blocks still advance the position";
}

TEST(AudioThread, AClosedEncoderChannelEndsTheThreadWithLevelsZeroed) {
    BodyRun run(AudioDeviceId{"pulse:speakers"});
    Pump pump(run.host->stream_of("speakers"), 2, 0.5f);
    ASSERT_EQ(run.start_tx.try_send(recorder_support::now()), recorder_support::TrySend::Sent);
    std::uint64_t received = 0;
    for (int i = 0; i < 3; ++i) {
        auto block = run.blocks.recv_until(recorder_support::now() + 1s);
        ASSERT_TRUE(block.has_value());
        received += frames_of(*block);
    }
    std::this_thread::sleep_for(5ms);
    while (auto rest = run.blocks.try_recv()) received += frames_of(*rest);
    run.blocks.close();
    // Joined directly, because `finish` would raise the stop flag and hide whether the closed
    // channel alone ends the thread.
    run.thread.join();  // ends on its own
    ASSERT_TRUE(run.outcome && run.outcome->ok());
    // The block refused by the closed channel is not counted; one sent just before the close
    // may have been dropped with the channel.
    EXPECT_GE(run.outcome->value().frames_out, received);
    // The 1000 frames, about 21 ms, leave room for a block sent between the last drain and the
    // close.
    EXPECT_LE(run.outcome->value().frames_out, received + 1000);
    EXPECT_EQ(run.levels->entries[1].peak.load(), 0.0f);
}

TEST(AudioThread, WithoutSourcesSilentBlocksFollowTheClock) {
    BodyRun run(std::nullopt);
    Instant start = recorder_support::now();
    ASSERT_EQ(run.start_tx.try_send(start), recorder_support::TrySend::Sent);
    std::this_thread::sleep_for(300ms);
    auto frames_at = [&](Instant t) {
        return std::chrono::duration<double>(t - start).count() * 48000;
    };
    // Read before the stop is raised, and again after the join, so the true end lies between the
    // two. Stopping at 300 ms must give at least 14400 frames; staying 80 ms behind would give
    // only 10560.
    double before_stop = frames_at(recorder_support::now());
    AudioStats stats = run.finish();
    double after_join = frames_at(recorder_support::now());
    // The pass after the stop goes on to the stop itself, not 80 ms short of it: the sound
    // ends with the picture.
    EXPECT_GE(double(stats.frames_out), before_stop);
    EXPECT_LE(double(stats.frames_out), after_join);
    std::uint64_t total = 0;
    while (auto block = run.blocks.try_recv()) {
        EXPECT_EQ(block->first_frame, total);
        for (float x : block->samples) ASSERT_EQ(x, 0.0f);
        total += frames_of(*block);
    }
    EXPECT_EQ(total, stats.frames_out);
}

// Turns plain strings into device ids, with nullopt meaning that source is not configured. The
// controls are created here and not handed back, so tests that need to change gain or mute use
// `BodyRun` instead.
AudioCaptureConfig handle_config(std::optional<std::string> mic, std::optional<std::string> system,
                                 std::optional<recorder_support::Sender<AudioBlock>> blocks,
                                 std::shared_ptr<AudioLevels> levels) {
    auto id = [](const std::optional<std::string>& t) {
        return t ? std::optional<AudioDeviceId>(AudioDeviceId{*t}) : std::nullopt;
    };
    return AudioCaptureConfig{std::move(blocks), id(mic), id(system),
                              std::make_shared<AudioControls>(), std::move(levels)};
}

TEST(AudioCaptureHandle, OneFailingSourceDoesNotSilenceTheOther) {
    auto host = fake_host();
    auto levels = std::make_shared<AudioLevels>();
    auto [btx, brx] = recorder_support::bounded_channel<AudioBlock>(256);
    auto capture = AudioCapture::start(
        handle_config("pulse:unplugged", "pulse:speakers", std::move(btx), levels), host);
    ASSERT_TRUE(capture.ok()) << capture.error().message();
    ASSERT_EQ(capture->failed_sources().size(), 1u);
    EXPECT_EQ(capture->failed_sources()[0].kind, AudioSourceKind::Microphone);
    EXPECT_EQ(capture->failed_sources()[0].error.message(),
              "périphérique audio introuvable : pulse:unplugged");

    // The stream is fetched only after the capture has started, since it is starting that opens
    // the device.
    Pump pump(host->stream_of("speakers"), 2, 0.5f);
    ASSERT_EQ(capture->start_tx.try_send(recorder_support::now()), recorder_support::TrySend::Sent);
    bool full = false;
    // The pump has only just begun, so early blocks may be partly silent; one block full of sound
    // within 20 is enough.
    for (int i = 0; i < 20 && !full; ++i) {
        auto block = brx.recv_until(recorder_support::now() + 1s);
        ASSERT_TRUE(block.has_value());
        full = std::all_of(block->samples.begin(), block->samples.end(),
                           [](float x) { return x == 0.5f; });
    }
    EXPECT_TRUE(full);
    EXPECT_FLOAT_EQ(levels->entries[1].peak.load(), 0.5f);

    capture = recorder_support::err(CaptureError{CaptureError::ThreadDied{}});  // stop, join
    // The test holds its own share of the levels, so they can still be read once the capture is
    // gone.
    EXPECT_EQ(levels->entries[1].peak.load(), 0.0f);
    EXPECT_EQ(levels->entries[1].rms.load(), 0.0f);
}

TEST(AudioCaptureHandle, StartFailsWhenEveryConfiguredSourceFails) {
    struct Case {
        std::optional<std::string> mic, system;
        std::string message;
    };
    // The first two cases ask for an existing device in the wrong direction. In the third both
    // sources fail, the second despite a known device name because its prefix differs, and the
    // microphone's error is the one reported.
    const Case cases[] = {
        {"pulse:speakers", std::nullopt, "audio : Device does not support input"},
        {std::nullopt, "pulse:mic", "audio : Device does not support output"},
        {"pulse:gone", "wasapi:speakers", "périphérique audio introuvable : pulse:gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The channel is made anew for each case because its sender is moved into the config; the
        // receiver kept here shows whether that sender was released.
        auto [btx, brx] = recorder_support::bounded_channel<AudioBlock>(256);
        auto capture = AudioCapture::start(
            handle_config(c.mic, c.system, std::move(btx), std::make_shared<AudioLevels>()),
            fake_host());
        ASSERT_FALSE(capture.ok());
        EXPECT_EQ(capture.error().message(), c.message);
        EXPECT_TRUE(brx.is_closed()) << "the encoder's audio input is closed with the failure";
    }
}

TEST(AudioCaptureHandle, BothSourcesMixedWithTheirOwnLayouts) {
    auto host = fake_host();
    auto levels = std::make_shared<AudioLevels>();
    auto [btx, brx] = recorder_support::bounded_channel<AudioBlock>(256);
    auto capture = AudioCapture::start(
        handle_config("pulse:mic", "pulse:speakers", std::move(btx), levels), host);
    ASSERT_TRUE(capture.ok());
    EXPECT_TRUE(capture->failed_sources().empty());
    // Each pump uses its device's own channel count, so the mono microphone has to be spread over
    // both sides before the mix.
    Pump mic(host->stream_of("mic"), 1, 0.25f);
    Pump speakers(host->stream_of("speakers"), 2, 0.5f);
    ASSERT_EQ(capture->start_tx.try_send(recorder_support::now()), recorder_support::TrySend::Sent);
    // A pump starved by a busy machine shows as silence in its share, never as other values.
    bool both_full = false;
    for (int i = 0; i < 20 && !both_full; ++i) {
        auto block = brx.recv_until(recorder_support::now() + 1s);
        ASSERT_TRUE(block.has_value());
        // Only 0.25 + 0.5 gives 0.75, so a full block shows both sources present on both sides.
        // The looser check below admits the four possible sums: neither, microphone only, speakers
        // only, or both.
        both_full = std::all_of(block->samples.begin(), block->samples.end(),
                                [](float x) { return x == 0.75f; });
        for (float x : block->samples)
            ASSERT_TRUE(x == 0.0f || x == 0.25f || x == 0.5f || x == 0.75f) << x;
    }
    EXPECT_TRUE(both_full);
    // Each meter shows its own source and not the mix, which would read 0.75 on both.
    EXPECT_FLOAT_EQ(levels->entries[0].rms.load(), 0.25f);
    EXPECT_FLOAT_EQ(levels->entries[1].rms.load(), 0.5f);
}

// Feeds a fake stream in real time with a sawtooth that tells each frame's place in the
// source's own time; it can hold its sound back (late) or lose it (missing) for a while.
class TimedPump {
  public:
    // `Hold` leaves the sent position where it is, so the backlog goes out in one packet on
    // returning to `Deliver`: 150 ms makes 7200 frames. `Lose` moves the position along with the
    // clock, so those frames never go out.
    enum class Mode { Deliver, Hold, Lose };
    explicit TimedPump(std::shared_ptr<platform::pulse::FakeStream> stream)
        : thread_([this, stream] {
              Instant begin = recorder_support::now();
              std::uint64_t sent = 0;
              std::vector<float> packet;
              while (!stop_) {
                  auto due = std::uint64_t(
                      std::chrono::duration<double>(recorder_support::now() - begin).count() *
                      48000);
                  // Read once per pass, so both tests below act on the same mode even if it
                  // changes in between.
                  Mode mode = mode_.load();
                  if (mode == Mode::Lose) sent = due;
                  if (mode == Mode::Deliver && due > sent) {
                      packet.clear();
                      for (std::uint64_t k = sent; k < due; ++k)
                          packet.insert(packet.end(), 2, value_of(k));
                      stream->deliver(packet.data(), packet.size() * 4);
                      sent = due;
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~TimedPump() {
        stop_ = true;
        thread_.join();
    }
    void set(Mode mode) { mode_ = mode; }
    // The half step keeps the value off zero: frame 24000 gives about 0.00001, so an exact 0.0 in
    // the output can only mean silence. The value repeats every 48000 frames, which limits
    // positions to modulo 1 s.
    static float value_of(std::uint64_t k) { return (float(k % 48000) + 0.5f) / 48000 - 0.5f; }
    // Undoes `value_of`: the half step puts the product midway between two whole numbers, so float
    // rounding cannot push the floor to a neighbouring frame. It needs samples that passed through
    // at unchanged gain.
    static std::uint64_t frame_of(float v) {
        return std::uint64_t(std::floor((double(v) + 0.5) * 48000));
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<Mode> mode_{Mode::Deliver};
    std::thread thread_;
};

// Blocks taken until `until` (an output position): where each frame of the source sits
// against the output position, in frames modulo 1 s, and how many frames are silent.
struct Placement {
    std::vector<std::int64_t> offsets;  // per block: of its first frame that holds sound
    // Runs parallel to `offsets`: the output position at which each offset was measured. A block
    // that is all silence adds to neither.
    std::vector<std::uint64_t> positions;
    std::uint64_t silent = 0;
    std::uint64_t next = 0;
    // Reads whole blocks, so `next` may end a little past `until`; a later stretch has to carry on
    // from `next`, not from the limit asked for.
    void take(recorder_support::Receiver<AudioBlock>& blocks, std::uint64_t until) {
        while (next < until) {
            auto block = blocks.recv_until(recorder_support::now() + 2s);
            ASSERT_TRUE(block.has_value());
            ASSERT_EQ(block->first_frame, next);
            bool placed = false;
            for (std::size_t f = 0; f < frames_of(*block); ++f) {
                // The left side is enough, as the pump writes the same value to both.
                float v = block->samples[2 * f];
                if (v == 0.0f) {
                    ++silent;
                    continue;
                }
                if (placed) continue;
                placed = true;
                auto at = std::int64_t(TimedPump::frame_of(v)) - std::int64_t((next + f) % 48000);
                // Wraps the difference into -24000 to 23999, so a pair on either side of the 1 s
                // turn is still seen as close. Source frame 100 at output position 47900 gives
                // -47800, which becomes 200.
                offsets.push_back(((at % 48000) + 48000 + 24000) % 48000 - 24000);
                positions.push_back(next + f);
            }
            next += frames_of(*block);
        }
    }
};

struct Disturbance {
    const char* what;
    TimedPump::Mode mode;
    std::chrono::milliseconds length;
    bool silence_expected;
};

TEST(AudioThread, SoundStaysOnTheCaptureClockAfterLateOrMissingSound) {
    for (const Disturbance& d : {
             // Each length stays under the sawtooth's 1 s period. A shift of 900 ms left
             // uncorrected, 43200 frames, would wrap to 4800 and still stand out against the 1680
             // allowed below.
             Disturbance{"late, waited for", TimedPump::Mode::Hold, 150ms, false},
             Disturbance{"later, then trimmed", TimedPump::Mode::Hold, 900ms, true},
             Disturbance{"missing", TimedPump::Mode::Lose, 900ms, true},
         }) {
        SCOPED_TRACE(d.what);
        BodyRun run(AudioDeviceId{"pulse:speakers"});
        TimedPump pump(run.host->stream_of("speakers"));
        ASSERT_EQ(run.start_tx.try_send(recorder_support::now()), recorder_support::TrySend::Sent);
        Placement before;
        before.take(run.blocks, 48000);
        EXPECT_EQ(before.silent, 0u);
        pump.set(d.mode);
        // The capture thread keeps running meanwhile and its blocks wait in the channel, whose 256
        // places must hold them all, as no dropped block is accepted.
        std::this_thread::sleep_for(d.length);
        pump.set(TimedPump::Mode::Deliver);
        Placement after;
        // Carries the position over, so the first block after the disturbance is also checked to
        // follow the last one before it.
        after.next = before.next;
        // 72000 frames are 1.5 s, which covers the longest disturbance of 0.9 s and time to
        // recover.
        after.take(run.blocks, before.next + 72000);
        AudioStats stats = run.finish();

        ASSERT_FALSE(before.offsets.empty());
        // Source and output both run at 48 kHz, so before the disturbance this distance must be
        // the same in every block, and any one of them can serve as the reference.
        const std::int64_t usual = before.offsets.back();
        for (std::int64_t o : before.offsets) EXPECT_EQ(o, usual);
        EXPECT_EQ(after.silent > 0, d.silence_expected) << after.silent << " silent frames";
        EXPECT_EQ(stats.dropped_blocks, 0u);
        // Back in place within one block and from then on: the last second is where it was.
        ASSERT_FALSE(after.offsets.empty());
        for (std::size_t i = 0; i < after.offsets.size(); ++i) {
            if (after.positions[i] > after.next - 48000) {
                // 1680 frames are 35 ms, the most the sound may sit away from its earlier place.
                EXPECT_NEAR(double(after.offsets[i]), double(usual), 1680.0)
                    << "at " << after.positions[i];
            }
        }
        // Sound that was only waited for must come back at exactly the same offset in every block,
        // not merely within the tolerance.
        if (!d.silence_expected) {
            for (std::int64_t o : after.offsets) EXPECT_EQ(o, usual) << "nothing moved";
        }
    }
}

}  // namespace
