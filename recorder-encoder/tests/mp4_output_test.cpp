// End to end: ten seconds of synthetic 720p pictures and a tone through the real encoder
// thread, read back with ffprobe and ffmpeg.
#include "encoder_test_kit.h"

using namespace encoder_test;

namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr std::uint64_t kFrames = 300;  // 10 s at 30 fps
constexpr std::size_t kBlockFrames = 480;
constexpr std::uint64_t kAudioFrames = 480000;

// Checks a decoded picture away from the moving square: it must be the red background.
void expect_red(const std::vector<std::uint8_t>& rgb, const char* what) {
    ASSERT_EQ(rgb.size(), std::size_t{kWidth} * kHeight * 3) << what;
    for (auto [x, y] : {std::pair{10u, 700u}, {640u, 360u}, {1270u, 710u}, {1200u, 100u}}) {
        const std::uint8_t* p = &rgb[(std::size_t{y} * kWidth + x) * 3];
        EXPECT_GT(p[0], 200) << what << " at " << x << "," << y;
        EXPECT_LT(p[1], 50) << what << " at " << x << "," << y;
        EXPECT_LT(p[2], 50) << what << " at " << x << "," << y;
    }
}

}  // namespace

TEST(Mp4Output, TenSecondsOfBgraAndPaddedRgbaWithAToneBecomeH264AndAac) {
    TempDir dir;
    const fs::path file = dir.file("session-1.mp4");
    LogRecorder logs;

    EncoderConfig config;  // Hevc, VeryFast, 4500 kbit/s: the defaults
    config.path = file;
    config.audio_enabled = true;
    config.real_time = false;  // the whole take is fed at once
    EncoderRun run = EncoderRun::start(config);
    std::uint64_t audio_pos = 0;
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        // The first half in BGRA with tight rows, the second in RGBA with padded rows.
        run.send(i < kFrames / 2 ? solid_frame(kWidth, kHeight, i, PixelFormat::Bgra)
                                 : solid_frame(kWidth, kHeight, i, PixelFormat::Rgba, {255, 0, 0},
                                               kWidth * 4 + 64));
        for (; audio_pos < (i + 1) * 1600; audio_pos += kBlockFrames)
            run.send(tone_block(audio_pos, kBlockFrames));
    }
    ASSERT_EQ(audio_pos, kAudioFrames);
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();

    // Events: Started first, Progress at most every 500 ms, Finished with the counters.
    auto started = run.events_of<EncoderEvent::Started>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<EncoderEvent::Started>(run.events.front().kind));
    EXPECT_EQ(started[0].encoder, "libx264");
    EXPECT_EQ(started[0].width, kWidth);
    EXPECT_EQ(started[0].height, kHeight);
    for (const auto& p : run.events_of<EncoderEvent::Progress>())
        EXPECT_EQ(p.media_time.count(),
                  static_cast<std::int64_t>(p.video_frames * 1'000'000'000 / 30));
    const EncoderStats& stats = result.value();
    EXPECT_EQ(stats.video_encoder, "libx264");
    EXPECT_EQ(stats.video_frames, kFrames);
    EXPECT_EQ(stats.video_frames_reused, 0u);
    EXPECT_EQ(stats.audio_samples, kAudioFrames);  // the partial last frame too
    EXPECT_EQ(stats.bytes_written, fs::file_size(file));

    // The file: h264 + aac 48 kHz stereo, index in front, 300 pictures, audio as long.
    auto info = probe(file);
    const auto* video = stream_of(info, "video");
    const auto* audio = stream_of(info, "audio");
    ASSERT_TRUE(video && audio) << info.dump();
    EXPECT_EQ(info["streams"].size(), 2u);
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(video->value("width", 0), 1280);
    EXPECT_EQ(video->value("height", 0), 720);
    EXPECT_EQ(video->value("nb_frames", ""), "300");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_EQ(audio->value("sample_rate", ""), "48000");
    EXPECT_EQ(audio->value("channels", 0), 2);
    const double video_s = std::stod(video->value("duration", "0"));
    const double audio_s = std::stod(audio->value("duration", "0"));
    EXPECT_NEAR(video_s, 10.0, 1.0 / 30 + 1e-6);
    EXPECT_NEAR(audio_s, video_s, 1.0 / 30 + 1e-6);
    auto boxes = top_level_boxes(file);
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);

    // Both pixel orders and the padded rows come out as the same red picture.
    expect_red(decoded_picture(file, 2.0), "BGRA half");
    expect_red(decoded_picture(file, 7.0), "padded RGBA half");

    // The decoded tone is there at its level (a sine of amplitude 0.5 has RMS 0.354).
    auto pcm = decoded_audio(file);
    ASSERT_GT(pcm.size(), 48000u * 2 * 9);
    double sum = 0;
    for (std::size_t i = 48000 * 2; i < 48000 * 2 * 2; ++i) sum += double{pcm[i]} * pcm[i];
    EXPECT_NEAR(std::sqrt(sum / (48000 * 2)), 0.354, 0.03);

    // The HEVC default fell back to libx264: every candidate present ahead of it failed
    // twice (once per attempt) and said so.
    auto present = probe_video_encoders();
    ASSERT_FALSE(present.empty());
    EXPECT_EQ(present.back(), "libx264");
    auto unavailable = logs.starting_with("encodeur indisponible : ");
    for (const auto& name : present) {
        if (name == "libx264") continue;
        std::vector<std::string> attempts;
        for (const auto& e : unavailable)
            if (e.field("encoder") == name) attempts.push_back(e.field("attempt"));
        EXPECT_EQ(attempts,
                  (std::vector<std::string>{"Attempt { constant_quality: true, b_frames: 2 }",
                                            "Attempt { constant_quality: false, b_frames: 0 }"}))
            << name;
    }
    for (const auto& e : unavailable) {
        EXPECT_NE(e.field("encoder"), "libx264");
        EXPECT_EQ(e.target, "recorder_encoder::video");
    }
    auto opened = logs.starting_with("encodeur vidéo ouvert");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].field("encoder"), "libx264");
    EXPECT_EQ(opened[0].field("attempt"), "Attempt { constant_quality: true, b_frames: 2 }");
    auto began = logs.starting_with("encodage démarré");
    ASSERT_EQ(began.size(), 1u);
    EXPECT_EQ(began[0].target, "recorder_encoder::worker");
    EXPECT_EQ(began[0].field("width"), "1280");
    EXPECT_EQ(began[0].field("out"), file.string());
    auto ended = logs.starting_with("encodage terminé");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].field("stats"), debug_text(stats));
}
