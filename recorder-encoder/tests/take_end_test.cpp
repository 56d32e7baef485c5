// The ends of a take: told where the take stops, the encoder ends pictures and sound there
// together, whatever the capture delivered around that instant, and the file's declared
// lengths are the sums of its samples in both readers.
#include "encoder_test_kit.h"

using namespace encoder_test;

namespace {

constexpr std::size_t kBlock = 480;  // 10 ms

struct Stream {
    std::size_t packets = 0;
    double start = 0;  // where the stream begins for a player (after its edit list)
    double end = 0;    // presentation time of the last packet, plus its length
    double sum = 0;    // of the packets' lengths
    double declared = 0;
};

Stream stream_of_kind(const fs::path& file, const std::string& kind) {
    auto info = probe(file, {"-select_streams", kind, "-show_packets"});
    Stream s;
    for (const auto& p : info.value("packets", nlohmann::json::array())) {
        const double pts = std::stod(p.value("pts_time", "0"));
        const double length = std::stod(p.value("duration_time", "0"));
        s.end = std::max(s.end, pts + length);
        s.sum += length;
        ++s.packets;
    }
    if (info.contains("streams") && !info["streams"].empty()) {
        s.start = std::stod(info["streams"][0].value("start_time", "-1"));
        s.declared = std::stod(info["streams"][0].value("duration", "0"));
    }
    return s;
}

}  // namespace

TEST(TakeEnd, BothStreamsEndAtTheStopWhateverTheCaptureDelivered) {
    struct Case {
        const char* what;
        double take_s;            // told to the encoder
        std::uint64_t pictures;   // slots 0 .. pictures-1 come before the stop...
        std::uint64_t lost_from;  // ... save those of [lost_from, lost_to)
        std::uint64_t lost_to;
        std::uint64_t late;   // pictures delivered after the stop, past the end
        std::uint64_t sound;  // frames of sound delivered (the capture runs behind)
        std::uint64_t video_frames;
    } cases[] = {
        {"the last pictures lost, the sound 80 ms short", 1.0, 30, 27, 30, 0, 44160, 30},
        {"pictures lost mid-take", 1.0, 30, 10, 14, 0, 48000, 30},
        {"pictures and sound past the stop", 1.0, 30, 0, 0, 3, 52800, 30},
        {"no sound at all", 1.0, 30, 0, 0, 0, 0, 30},
        {"a stop between two slots", 3.01, 90, 0, 0, 2, 140000, 90},
        // The capture paces the next slot's picture at the stop instant itself, and the stop
        // comes a little after the instant asked for.
        {"the next picture in before the stop is told", 1.0, 31, 0, 0, 0, 49600, 30},
        {"the stop told 20 ms late", 1.02, 31, 0, 0, 0, 49600, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir.file("take.mp4");
        LogRecorder logs;
        EncoderRun run = EncoderRun::start(small_config(file, true));
        std::uint64_t pos = 0;
        for (std::uint64_t i = 0; i < c.pictures; ++i) {
            if (i < c.lost_from || i >= c.lost_to)
                run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
            for (; pos + kBlock <= std::min((i + 1) * 1600, c.sound); pos += kBlock)
                run.send(tone_block(pos, kBlock));
        }
        // The encoder has taken everything before it hears of the stop, as under a stop told
        // late: what it encoded meanwhile must not reach past the end.
        ASSERT_TRUE(desktop_fixtures::eventually(
            [&] { return run.handle.frames.len() == 0 && run.handle.audio->len() == 0; },
            std::chrono::seconds(10), std::chrono::milliseconds(1)));
        run.handle.end_take_after(std::chrono::nanoseconds(std::int64_t(c.take_s * 1e9)));
        for (std::uint64_t i = c.pictures; i < c.pictures + c.late; ++i)
            run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
        for (; pos + kBlock <= c.sound; pos += kBlock) run.send(tone_block(pos, kBlock));
        const auto& result = run.finish();
        ASSERT_TRUE(result.ok()) << result.error().message();

        const double end = static_cast<double>(c.video_frames) / 30;
        EXPECT_EQ(result.value().video_frames, c.video_frames);
        EXPECT_EQ(result.value().audio_samples, c.video_frames * 1600);
        const Stream video = stream_of_kind(file, "v");
        const Stream audio = stream_of_kind(file, "a");
        EXPECT_EQ(video.packets, c.video_frames);
        EXPECT_NEAR(video.start, 0.0, 1e-6);
        EXPECT_NEAR(video.end, end, 1e-6);
        EXPECT_NEAR(video.declared, end, 1e-6);
        EXPECT_NEAR(video.sum, end, 1e-4);  // of lengths ffprobe rounds to the microsecond
        // The sound from 0 (its priming skipped by the edit list) to the last picture's end.
        EXPECT_NEAR(audio.start, 0.0, 1e-6);
        EXPECT_NEAR(audio.end, end, 1e-6);
        EXPECT_NEAR(audio.declared, end, 1e-6);
        EXPECT_NEAR(discovered_length(file), end, 0.001);

        // On this machine without a GPU every hardware encoder misses, as expected: no
        // warning, and one line says which encoder was chosen and why.
        for (const auto& e : logs.records())
            EXPECT_LT(e.level, recorder_support::log::Level::Warn) << e.target << ": " << e.message;
        auto chosen = logs.starting_with("encodeur vidéo choisi");
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(chosen[0].field("encoder"), "libx264");
        EXPECT_TRUE(chosen[0].field("reason").starts_with("aucun encodeur matériel"))
            << chosen[0].field("reason");
    }
}

TEST(TakeEnd, WithoutAStopTheLastPartialAudioFrameIsStillEncoded) {
    TempDir dir;
    const fs::path file = dir.file("partial.mp4");
    EncoderRun run = EncoderRun::start(small_config(file, true));
    for (std::uint64_t i = 0; i < 3; ++i) run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
    // 2.5 codec frames of sound: the half frame at the end is padded, not dropped.
    for (std::uint64_t pos = 0; pos < 2560; pos += 256) run.send(tone_block(pos, 256));
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value().audio_samples, 2560u);
    const Stream audio = stream_of_kind(file, "a");
    // The edit list counts in milliseconds.
    EXPECT_NEAR(audio.end, 2560.0 / 48000, 1e-3);
    EXPECT_NEAR(audio.declared, 2560.0 / 48000, 1e-3);
    EXPECT_GT(audio.end, 2048.0 / 48000 + 1e-3);
}
