// Pictures on their way into the video encoder: pacing indexes, repeated buffers, the
// encoded size, bad buffers.
#include "encoder_test_kit.h"

using namespace encoder_test;

TEST(EncoderVideoFrames, StaleIndexesAreIgnoredAndRepeatedBuffersAreResent) {
    TempDir dir;
    const fs::path file = dir.file("indexes.mp4");
    EncoderRun run = EncoderRun::start(small_config(file));
    VideoFrame a = solid_frame(160, 120, 0, PixelFormat::Bgra);
    VideoFrame b = solid_frame(160, 120, 1, PixelFormat::Bgra, {0, 0, 255});
    VideoFrame late = solid_frame(160, 120, 1, PixelFormat::Bgra, {0, 255, 0});
    VideoFrame repeat = b;  // the capture repeating its picture: same buffer, later slot
    repeat.index = 3;
    VideoFrame same_buffer_other_order = b;  // same bytes read as RGBA: a new conversion
    same_buffer_other_order.index = 4;
    same_buffer_other_order.format = PixelFormat::Rgba;
    for (auto f : {a, b, late, repeat, same_buffer_other_order}) run.send(f);
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    // Slot 2, which no picture came for, shows slot 1's again.
    EXPECT_EQ(result.value().video_frames, 5u);
    EXPECT_EQ(result.value().video_frames_reused, 2u);

    auto pts = video_pts(file);
    ASSERT_EQ(pts.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(pts[i], i / 30.0, 1e-3) << i;
    // The picture at slot 1 is blue (b), not green (the late frame of slot 1).
    auto rgb = decoded_picture(file, 1.0 / 30 + 0.001);
    ASSERT_EQ(rgb.size(), 160u * 120 * 3);
    const std::uint8_t* p = &rgb[(100 * 160 + 80) * 3];
    EXPECT_LT(p[1], 60);
    EXPECT_GT(p[2], 180);
}

TEST(EncoderVideoFrames, EncodedSizeComesFromTheFirstPictureAndLaterOnesAreScaled) {
    TempDir dir;
    const fs::path file = dir.file("sizes.mp4");
    EncoderConfig config = small_config(file);
    config.max_width = 1280;
    config.max_height = 720;
    EncoderRun run = EncoderRun::start(config);
    run.send(solid_frame(1920, 1200, 0, PixelFormat::Bgra));
    run.send(solid_frame(640, 400, 1, PixelFormat::Rgba));
    run.send(solid_frame(2000, 1000, 2, PixelFormat::Bgra));
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    auto started = run.events_of<EncoderEvent::Started>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].width, 1152u);
    EXPECT_EQ(started[0].height, 720u);
    EXPECT_EQ(result.value().width, 1152u);
    EXPECT_EQ(result.value().video_frames, 3u);
    auto info = probe(file);
    const auto* video = stream_of(info, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->value("width", 0), 1152);
    EXPECT_EQ(video->value("height", 0), 720);
    EXPECT_EQ(video->value("nb_frames", ""), "3");
}

TEST(EncoderVideoFrames, ShortBuffersEndTheRecordingWithTheirStage) {
    struct Case {
        const char* name;
        bool first;
        std::uint64_t stride;
        std::size_t cut;  // bytes removed from the end of the buffer
        const char* text;
    } cases[] = {
        {"first picture too short", true, 320 * 4, 1,
         "libx264, première image : dimensions invalides : 320x240"},
        {"later picture too short", false, 320 * 4, 1,
         "libx264, encodage vidéo : dimensions invalides : 320x240"},
        {"stride below the row", false, 320 * 4 - 4, 0,
         "libx264, encodage vidéo : dimensions invalides : 320x240"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir.file("short.mp4");
        EncoderRun run = EncoderRun::start(small_config(file));
        if (!c.first) run.send(solid_frame(320, 240, 0, PixelFormat::Bgra));
        VideoFrame bad = solid_frame(320, 240, 1, PixelFormat::Bgra);
        std::vector<std::uint8_t> bytes(bad.data->data(), bad.data->data() + bad.data->size());
        // The last row need not be padded: exactly stride * (h - 1) + w * 4 is enough.
        bytes.resize(c.stride * 239 + 320 * 4 - c.cut);
        bad.data = recorder_capture::make_pixels(std::move(bytes));
        bad.stride = c.stride;
        run.send(bad);
        const auto& result = run.finish();
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_TRUE(result.error().is<EncoderError::Stage>()) << c.name;
        EXPECT_EQ(result.error().message(), c.text) << c.name;
        EXPECT_EQ(run.events_of<EncoderEvent::Started>().size(), 1u) << c.name;
        // Nothing of it plays: the file never got its index, nor the name.
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
}

TEST(EncoderVideoFrames, UnpaddedLastRowIsEnough) {
    TempDir dir;
    const fs::path file = dir.file("tight.mp4");
    EncoderRun run = EncoderRun::start(small_config(file));
    VideoFrame f = solid_frame(320, 240, 0, PixelFormat::Rgba, {255, 0, 0}, 320 * 4 + 32);
    std::vector<std::uint8_t> bytes(f.data->data(), f.data->data() + f.data->size());
    bytes.resize(f.stride * 239 + 320 * 4);
    f.data = recorder_capture::make_pixels(std::move(bytes));
    run.send(f);
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value().video_frames, 1u);
}

// Each picture lasts until the next slot, the last one too: a last picture of zero length is
// cut by the file's edit list (and so by players) whenever its time is a whole millisecond.
TEST(EncoderVideoFrames, TheLastPictureIsShownForItsSlot) {
    std::vector<std::uint64_t> sparse;  // a take whose encoder fell behind: slots lost
    for (std::uint64_t i = 0; i <= 8; ++i) sparse.push_back(i);
    for (std::uint64_t i : {33, 37, 43, 47,  51,  54,  59,  63,  69,  78,  83,
                            85, 91, 97, 104, 109, 115, 121, 126, 131, 136, 144})
        sparse.push_back(i);
    std::vector<std::uint64_t> whole;  // 5 s: slots 0 to 150
    for (std::uint64_t i = 0; i <= 150; ++i) whole.push_back(i);
    struct Case {
        const char* name;
        recording_config::EncoderPreset preset;  // VeryFast reorders with B-frames
        std::vector<std::uint64_t> indexes;
    } cases[] = {
        {"whole take, last at 5.000 s", recording_config::EncoderPreset::UltraFast, whole},
        {"whole take with B-frames", recording_config::EncoderPreset::VeryFast, whole},
        {"gaps, last at 4.800 s", recording_config::EncoderPreset::VeryFast, sparse},
        {"one picture", recording_config::EncoderPreset::VeryFast, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.file("last.mp4");
        EncoderConfig config = small_config(file);
        config.preset = c.preset;
        EncoderRun run = EncoderRun::start(config);
        for (auto i : c.indexes) run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
        const auto& result = run.finish();
        ASSERT_TRUE(result.ok()) << result.error().message();
        // Lost slots show the picture before them: one picture for every slot from the first.
        const std::uint64_t slots = c.indexes.back() - c.indexes.front() + 1;
        EXPECT_EQ(result.value().video_frames, slots);

        auto info = probe(file, {"-count_frames"});
        const auto* video = stream_of(info, "video");
        ASSERT_TRUE(video) << info.dump();
        EXPECT_EQ(video->value("nb_read_frames", ""), std::to_string(slots));
        const double end = static_cast<double>(c.indexes.back() + 1) / 30;
        EXPECT_NEAR(std::stod(info["format"].value("duration", "0")), end, 2e-3);
        // The samples' lengths add up to the declared length, gaps or not.
        EXPECT_NEAR(std::stod(video->value("duration", "0")), static_cast<double>(slots) / 30,
                    1e-6);
    }
}

TEST(EncoderVideoFrames, ProgressIsSentAtMostEveryHalfSecond) {
    TempDir dir;
    EncoderRun run = EncoderRun::start(small_config(dir.file("progress.mp4")));
    auto t0 = recorder_support::now();
    for (std::uint64_t i = 0; i < 26; ++i) {
        run.send(solid_frame(64, 48, i, PixelFormat::Bgra));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto& result = run.finish();
    auto elapsed = recorder_support::now() - t0;
    ASSERT_TRUE(result.ok()) << result.error().message();
    auto progress = run.events_of<EncoderEvent::Progress>();
    const auto max = static_cast<std::size_t>(elapsed / std::chrono::milliseconds(500));
    EXPECT_GE(progress.size(), 3u);
    EXPECT_LE(progress.size(), max);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i].video_frames, progress[i - 1].video_frames);
}

// Both byte orders keep their colours, whether the picture is converted at the encoded size
// (straight into the encoder's planes) or scaled first, with its rows padded or not.
TEST(EncoderVideoFrames, ColoursSurviveEveryConversionPath) {
    struct Case {
        const char* what;
        std::uint32_t width, height;  // of the later picture; the first one fixes 160x120
        PixelFormat format;
        std::uint64_t stride;  // 0: unpadded
    } cases[] = {
        {"Bgra at the encoded size", 160, 120, PixelFormat::Bgra, 0},
        {"Rgba at the encoded size", 160, 120, PixelFormat::Rgba, 0},
        {"Bgra padded rows", 160, 120, PixelFormat::Bgra, 160 * 4 + 64},
        {"Rgba scaled", 320, 240, PixelFormat::Rgba, 0},
        {"Bgra scaled", 320, 240, PixelFormat::Bgra, 0},
    };
    const Rgb colour{200, 120, 30};
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir.file("colours.mp4");
        EncoderRun run = EncoderRun::start(small_config(file));
        run.send(solid_frame(160, 120, 0, PixelFormat::Bgra, {0, 0, 255}));
        for (std::uint64_t index : {1, 2})  // the last frame is too short to seek into
            run.send(solid_frame(c.width, c.height, index, c.format, colour, c.stride));
        const auto& result = run.finish();
        ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().message();
        auto rgb = decoded_picture(file, 1.0 / 30 + 0.001);
        ASSERT_EQ(rgb.size(), 160u * 120 * 3) << c.what;
        const std::uint8_t* p = &rgb[(100 * 160 + 80) * 3];
        EXPECT_NEAR(p[0], colour.r, 12) << c.what;
        EXPECT_NEAR(p[1], colour.g, 12) << c.what;
        EXPECT_NEAR(p[2], colour.b, 12) << c.what;
    }
}
