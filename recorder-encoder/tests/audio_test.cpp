// The AAC side: timing by block position (lost blocks leave silence, not a shift), audio
// switched off, and an audio input that closes before the video one.
#include "encoder_test_kit.h"

using namespace encoder_test;

namespace {

constexpr std::size_t kBlock = 480;  // 10 ms

// Video for `seconds` with audio blocks in between, as the capture would deliver them.
void feed(EncoderRun& run, int seconds, const std::function<bool(std::uint64_t)>& keep_block,
          const std::function<AudioBlock(std::uint64_t)>& block_at) {
    std::uint64_t pos = 0;
    for (std::uint64_t i = 0; i < std::uint64_t(seconds) * 30; ++i) {
        run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
        for (; pos < (i + 1) * 1600; pos += kBlock)
            if (keep_block(pos)) run.send(block_at(pos));
    }
}

// Index of the first stereo frame whose left sample exceeds the threshold.
std::optional<std::size_t> first_loud_frame(const std::vector<float>& pcm, float threshold) {
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
        if (std::fabs(pcm[i]) > threshold) return i / 2;
    return std::nullopt;
}

}  // namespace

TEST(EncoderAudio, ALostBlockLeavesTheFollowingSoundAtItsTime) {
    TempDir dir;
    const fs::path file = dir.file("click.mp4");
    constexpr std::uint64_t kLost = 48000;         // the block at 1.0 s never arrives
    constexpr std::uint64_t kClick = 96000 + 960;  // a click at 2.02 s
    EncoderRun run = EncoderRun::start(small_config(file, true));
    feed(
        run, 3, [](std::uint64_t pos) { return pos != kLost; },
        [](std::uint64_t pos) {
            AudioBlock b = silent_block(pos, kBlock);
            if (pos == kClick)
                for (std::size_t i = 0; i < 48; ++i) b.samples[2 * i] = b.samples[2 * i + 1] = 0.9f;
            return b;
        });
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    // The hole is filled, so the counts run on as if nothing was lost, to the last partial frame.
    EXPECT_EQ(result.value().audio_samples, 144000u);

    auto pcm = decoded_audio(file);
    auto click = first_loud_frame(pcm, 0.3f);
    ASSERT_TRUE(click);
    // Closing up the hole would put the click 480 frames (10 ms) early.
    EXPECT_NEAR(static_cast<double>(*click), static_cast<double>(kClick), 64.0);
}

TEST(EncoderAudio, SoundStartsAtItsFirstBlockPosition) {
    TempDir dir;
    const fs::path file = dir.file("late-audio.mp4");
    EncoderRun run = EncoderRun::start(small_config(file, true));
    // The audio begins 0.5 s after the start instant; its first sample is a click.
    feed(
        run, 2, [](std::uint64_t pos) { return pos >= 24000; },
        [](std::uint64_t pos) {
            AudioBlock b = silent_block(pos, kBlock);
            if (pos == 24000)
                for (std::size_t i = 0; i < 48; ++i) b.samples[2 * i] = b.samples[2 * i + 1] = 0.9f;
            return b;
        });
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    auto info = probe(file);
    const auto* audio = stream_of(info, "audio");
    ASSERT_TRUE(audio);
    EXPECT_NEAR(std::stod(audio->value("start_time", "0")), 0.5, 0.03);
}

TEST(EncoderAudio, SwitchedOffGivesOneStreamAndNoAudioInput) {
    TempDir dir;
    const fs::path file = dir.file("silent.mp4");
    EncoderRun run = EncoderRun::start(small_config(file, false));
    EXPECT_FALSE(run.handle.audio);
    for (std::uint64_t i = 0; i < 10; ++i) run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value().audio_samples, 0u);
    auto info = probe(file);
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(info["streams"][0].value("codec_type", ""), "video");
}

TEST(EncoderAudio, AudioClosingFirstLetsTheVideoGoOn) {
    TempDir dir;
    const fs::path file = dir.file("video-on.mp4");
    EncoderRun run = EncoderRun::start(small_config(file, true));
    run.send(solid_frame(64, 48, 0, PixelFormat::Bgra));
    for (std::uint64_t pos = 0; pos < 4800; pos += kBlock) run.send(tone_block(pos, kBlock));
    run.handle.audio->reset();
    for (std::uint64_t i = 1; i < 60; ++i) run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value().video_frames, 60u);
    EXPECT_EQ(result.value().audio_samples, 4800u);
    auto info = probe(file);
    EXPECT_EQ(stream_of(info, "video")->value("nb_frames", ""), "60");
    EXPECT_TRUE(stream_of(info, "audio"));
}
