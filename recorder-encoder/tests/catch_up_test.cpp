// Which pictures a late encoder leaves out, and what the file keeps of the time of those it
// left out: the encoder starved by a backlog skips pictures, never sound.
#include "catch_up.h"

#include <thread>

#include "encoder_test_kit.h"

using namespace encoder_test;
using namespace std::chrono_literals;

TEST(CatchUp, OnlyALateEncoderWithPicturesWaitingLeavesOneOut) {
    const recorder_support::Instant t0{};
    struct Case {
        std::chrono::milliseconds arrival;  // of the picture of slot 3, after slot 0's at t0
        bool repeated;
        std::size_t waiting;
        Choice choice;
    };
    for (const Case& c : {
             Case{100ms, true, 5, Choice::Encode},      // on time: slot 3 is due at 100 ms
             Case{130ms, true, 5, Choice::Encode},      // 30 ms late
             Case{200ms, true, 5, Choice::Skip},        // 100 ms late: a repeated picture goes
             Case{200ms, false, 5, Choice::Encode},     // a new one stays
             Case{200ms, true, 0, Choice::Encode},      // nothing waiting: the encoder keeps up
             Case{300ms, false, 5, Choice::Skip},       // 200 ms late: a new one goes too
             Case{300ms, false, 0, Choice::TakeNewer},  // stale: a fresher one is coming
         }) {
        CatchUp catch_up(30, true);
        catch_up.note(0, t0);
        EXPECT_EQ(catch_up.choose(3, c.repeated, c.waiting, t0 + c.arrival), c.choice)
            << c.arrival.count() << " ms, repeated " << c.repeated << ", " << c.waiting
            << " waiting";
    }
    CatchUp catch_up(30, true);
    catch_up.note(0, t0 + 1s);
    EXPECT_EQ(catch_up.choose(90, false, 5, t0 + 2s), Choice::Encode) << "earlier: a new reference";
    EXPECT_EQ(catch_up.choose(91, false, 5, t0 + 2s + 200ms), Choice::Skip);
}

// 720p noise, so that each picture costs the encoder some milliseconds.
std::vector<recorder_capture::SharedPixels> noise_pictures(int count) {
    std::vector<recorder_capture::SharedPixels> out;
    std::uint32_t x = 12345;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> bytes(1280 * 720 * 4);
        for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
        out.push_back(recorder_capture::make_pixels(std::move(bytes)));
    }
    return out;
}

TEST(CatchUp, AStarvedEncoderKeepsAllTheSoundAndSkipsPicturesKeepingTheirTime) {
    TempDir dir;
    const fs::path file = dir.file("starved.mp4");
    EncoderConfig config = small_config(file, true);
    config.real_time = true;
    EncoderRun run = EncoderRun::start(config);
    const auto pictures = noise_pictures(4);
    auto picture = [&](std::uint64_t index) {
        VideoFrame f = solid_frame(16, 16, index, PixelFormat::Bgra);
        f.data = pictures[index % pictures.size()];
        f.width = 1280;
        f.height = 720;
        f.stride = 1280 * 4;
        return f;
    };
    for (std::uint64_t i = 0; i < 3; ++i) run.send(picture(i));
    // A second later, six seconds of sound at once (far beyond 256 blocks: none is refused),
    // served first, then the pictures made meanwhile, waiting in the encoder's channel.
    std::this_thread::sleep_for(1s);
    constexpr std::uint64_t kBlock = 480, kBlocks = 600;
    for (std::uint64_t i = 0; i < kBlocks; ++i)
        ASSERT_EQ(run.handle.audio->try_send(tone_block(i * kBlock, kBlock)),
                  recorder_support::TrySend::Sent)
            << i;
    constexpr std::uint64_t kLast = 40;
    for (std::uint64_t i = 3; i <= kLast; ++i) run.send(picture(i));
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    const EncoderStats& stats = result.value();
    EXPECT_GT(stats.video_frames_skipped, 0u);
    EXPECT_EQ(stats.video_frames + stats.video_frames_skipped, kLast + 1) << "every slot counted";
    EXPECT_EQ(stats.audio_samples, kBlocks * kBlock);

    // The skipped slots are absent, the others at their own time: the picture before a
    // skipped one lasts over it, and the last one ends the stream at its slot.
    auto pts = video_pts(file);
    ASSERT_EQ(pts.size(), stats.video_frames);
    for (double t : pts) EXPECT_NEAR(t * 30, std::round(t * 30), 1e-3) << t;
    EXPECT_NEAR(pts.back(), kLast / 30.0, 1e-3);
    auto pcm = decoded_audio(file);
    EXPECT_GE(pcm.size() / 2, kBlocks * kBlock - 1024) << "the sound is all there";
}

TEST(CatchUp, ALateEndGivesTheLastSlotItsPictureAndSkipsTheSlotsBefore) {
    TempDir dir;
    const fs::path file = dir.file("late_end.mp4");
    EncoderConfig config = small_config(file, true);
    config.real_time = true;
    EncoderRun run = EncoderRun::start(config);
    // The first second of pictures, then none: the capture stalled, and the take's end (3 s)
    // is told only once it is well past.
    for (std::uint64_t i = 0; i < 30; ++i) run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
    while (auto e = run.status.recv()) {
        run.events.push_back(std::move(*e));
        if (std::holds_alternative<EncoderEvent::Started>(run.events.back().kind)) break;
    }
    const auto started = recorder_support::now();
    ASSERT_TRUE(desktop_fixtures::eventually(
        [&] { return recorder_support::now() > started + 3.3s; }, 10s, 50ms));
    run.handle.end_take_after(3s);
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    const EncoderStats& stats = result.value();
    EXPECT_EQ(stats.video_frames, 31u) << "the second's pictures and the last slot's";
    EXPECT_EQ(stats.video_frames_skipped, 59u);

    auto pts = video_pts(file);
    ASSERT_EQ(pts.size(), 31u);
    EXPECT_NEAR(pts[29], 29 / 30.0, 1e-3);
    EXPECT_NEAR(pts.back(), 89 / 30.0, 1e-3);
    EXPECT_NEAR(discovered_length(file), 3.0, 0.001);
}
