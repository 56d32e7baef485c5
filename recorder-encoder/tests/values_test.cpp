// The encoder's small rules as values: encoded size, timestamp correction, texts.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include "recorder_encoder/encoded_size.h"
#include "recorder_encoder/encoder.h"
#include "recorder_encoder/timestamps.h"

using namespace recorder_encoder;

TEST(EncodedSize, FitsTheCeilingEvenAndNeverUpscaled) {
    // One scale serves both sides, the smaller of the two ratios: 1920x1200 in 1280x720 takes 0.6,
    // not 0.667, and gives 1152x720. 3440x1440 scales to 1920x803.7 and is expected as 804. A 1x1
    // picture is raised to 2x2, the one growth accepted, while a zero side gives 0x0.
    struct Case {
        std::uint32_t w, h, max_w, max_h;
        PictureSize expected;
    } cases[] = {
        {2560, 1440, 1920, 1080, {1920, 1080}},
        {3440, 1440, 1920, 1080, {1920, 804}},
        {1365, 767, 1920, 1080, {1364, 766}},
        {1000, 1000, 1920, 1080, {1000, 1000}},
        {1, 1, 1920, 1080, {2, 2}},
        {1920, 1200, 1280, 720, {1152, 720}},
        {1920, 1080, 1920, 1080, {1920, 1080}},
        {0, 1080, 1920, 1080, {0, 0}},
        {1920, 0, 1920, 1080, {0, 0}},
        {641, 481, 1920, 1080, {640, 480}},  // odd sides lose their lowest bit
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoded_size(c.w, c.h, c.max_w, c.max_h), c.expected)
            << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
}

// One fitting rule: what the capture delivers is what the encoder encodes. A zero side is
// the one place they part: the capture still delivers pictures, the encoder has none.
TEST(EncodedSize, IsTheCaptureRuleSaveForAZeroSide) {
    // Only agreement is checked here, with no expected sizes: the table above pins the values. The
    // inputs are extremes, such as sides of 3 next to 5000, a 1x1 ceiling, and the largest 32-bit
    // width, whose product with 1920 no longer fits in 32 bits.
    struct Case {
        std::uint32_t w, h, max_w, max_h;
    } same[] = {
        {2560, 1440, 1920, 1080}, {1365, 767, 1920, 1080},      {1, 1, 1920, 1080},
        {5000, 3, 1920, 1080},    {3, 5000, 1920, 1080},        {1920, 1080, 1, 1},
        {641, 481, 320, 240},     {4294967295u, 1, 1920, 1080},
    };
    for (const auto& c : same)
        EXPECT_EQ(encoded_size(c.w, c.h, c.max_w, c.max_h),
                  recorder_capture::target_size(c.w, c.h, c.max_w, c.max_h))
            << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;

    // The capture raises just the zero side to 2 and leaves the other alone, so 0x1080 is
    // delivered as 2x1080; the encoder's answer is 0x0 even when only one side is zero.
    struct ZeroCase {
        std::uint32_t w, h;
        PictureSize delivered;
    } zero[] = {{0, 0, {2, 2}}, {0, 1080, {2, 1080}}, {1920, 0, {1920, 2}}};
    for (const auto& c : zero) {
        EXPECT_EQ(recorder_capture::target_size(c.w, c.h, 1920, 1080), c.delivered);
        EXPECT_EQ(encoded_size(c.w, c.h, 1920, 1080), (PictureSize{0, 0}));
    }
}

TEST(MonotonicTimestamps, DtsStrictlyIncreasesPerStreamAndWarnsOnce) {
    using T = std::optional<std::int64_t>;
    // One object goes through all the steps, so their order counts: each result depends on the
    // last DTS the earlier steps left for that stream.
    MonotonicTimestamps ts;
    struct Step {
        int stream;
        T pts, dts;
        T want_pts, want_dts;
        // A value filled in from its partner is not a correction. The warning belongs to the
        // object, not to the stream: stream 0 uses it up in step 2, so the correction on stream 1
        // in step 4 stays silent.
        bool corrected, warn;
    } steps[] = {
        {0, 0, -2, 0, -2, false, false},
        {0, 3, -1, 3, -1, false, false},
        {0, 1, -1, 1, 0, true, true},              // same DTS: last + 1
        {1, 10, 10, 10, 10, false, false},         // another stream keeps its own last DTS
        {1, 9, 10, 11, 11, true, false},           // PTS below the corrected DTS; warned already
        {0, 5, std::nullopt, 5, 5, false, false},  // DTS taken from PTS
        {0, std::nullopt, 7, 7, 7, false, false},  // unset PTS becomes the DTS
        {0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},  // forgotten
        {0, 2, 2, 2, 2, false, false},  // after forgetting, a lower DTS is accepted
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        // In step 4 stream 1 stands at 10, so a DTS of 10 becomes 11 and the PTS of 9 is lifted to
        // 11 with it, as a picture cannot be shown before it is decoded. In step 7 both are unset,
        // which clears stream 0's last DTS of 7 and lets step 8 pass with 2.
        auto got = ts.fix(s.stream, s.pts, s.dts);
        EXPECT_EQ(got.pts, s.want_pts) << "step " << i;
        EXPECT_EQ(got.dts, s.want_dts) << "step " << i;
        EXPECT_EQ(got.corrected, s.corrected) << "step " << i;
        EXPECT_EQ(got.first_warning, s.warn) << "step " << i;
    }
}

TEST(EncoderTexts, ErrorsAndStatistics) {
    // A stage error wraps another error and puts "encoder, stage : " before its message, so nested
    // stages read from the outermost to the cause. The texts are compared whole, down to the space
    // before each colon.
    struct Case {
        EncoderError error;
        std::string text;
    } cases[] = {
        {EncoderError::ffmpeg(AVERROR(EEXIST)), "FFmpeg : File exists"},
        {{EncoderError::NoVideoEncoder{"hevc_nvenc (FFmpeg : Operation not permitted)"}},
         "aucun encodeur vidéo disponible dans ce build (essayés : hevc_nvenc (FFmpeg : "
         "Operation not permitted))"},
        {{EncoderError::AacEncoderMissing{}}, "encodeur AAC introuvable"},
        {{EncoderError::NoFirstFrame{}}, "aucune frame vidéo reçue avant le délai de démarrage"},
        {{EncoderError::InvalidDimensions{0, 1080}}, "dimensions invalides : 0x1080"},
        {EncoderError::stage("libx264", kStageHeader, EncoderError::ffmpeg(AVERROR_INVALIDDATA)),
         "libx264, en-tête MP4 : FFmpeg : Invalid data found when processing input"},
        {EncoderError::stage(
             "hevc_nvenc", kStageFinish,
             EncoderError::stage("inner", kStageAudio, {EncoderError::NoFirstFrame{}})),
         "hevc_nvenc, finalisation : inner, encodage audio : aucune frame vidéo reçue avant le "
         "délai de démarrage"},
        {{EncoderError::Thread{"Resource temporarily unavailable"}},
         "thread encodeur : Resource temporarily unavailable"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
    // Compared as characters, since comparing two C strings with EXPECT_EQ would compare their
    // addresses.
    EXPECT_STREQ(kStageFirstPicture, "première image");
    EXPECT_STREQ(kStageVideo, "encodage vidéo");

    // The values go in by position and all differ, so members swapped in the struct or in the text
    // would show. The eighth, video_frames_skipped, is not given and is expected to print as 0.
    EncoderStats stats{"libx264", 1280, 720, 300, 4, 479232, 123456};
    EXPECT_EQ(debug_text(stats),
              "EncoderStats { video_encoder: \"libx264\", width: 1280, height: 720, "
              "video_frames: 300, video_frames_reused: 4, audio_samples: 479232, "
              "bytes_written: 123456, video_frames_skipped: 0 }");
}

TEST(EncoderConfig, TakenFromTheRecordingConfiguration) {
    // No audio device is set yet, which the audio_enabled check further down relies on.
    recording_config::RecordingConfig rc;
    rc.fps = 25;
    rc.max_width = 1280;
    rc.max_height = 720;
    // 7000, H264 and Fast are not the defaults the end-to-end test runs on (4500, Hevc, VeryFast),
    // so a field that was not copied would show.
    rc.video_kbps = 7000;
    rc.audio_kbps = 128;
    rc.codec = recording_config::VideoCodec::H264;
    rc.preset = recording_config::EncoderPreset::Fast;
    // Read once and kept, so that the start handed in can be compared exactly with the one that
    // comes out.
    const auto start = recorder_support::now();
    auto c = encoder_config_for(rc, "/tmp/a.mp4", start);
    EXPECT_EQ(c.path, "/tmp/a.mp4");
    EXPECT_EQ(c.fps, 25u);
    EXPECT_EQ(c.max_width, 1280u);
    EXPECT_EQ(c.max_height, 720u);
    EXPECT_EQ(c.video_kbps, 7000u);
    EXPECT_EQ(c.audio_kbps, 128u);
    EXPECT_EQ(c.codec, recording_config::VideoCodec::H264);
    EXPECT_EQ(c.preset, recording_config::EncoderPreset::Fast);
    EXPECT_EQ(c.start, start);
    EXPECT_FALSE(c.audio_enabled);
    // Either device alone is enough to turn the sound on; this is the system audio without a
    // microphone.
    rc.system_audio.device = recorder_capture::AudioDeviceId{"pulse:game.monitor"};
    EXPECT_TRUE(encoder_config_for(rc, "/tmp/a.mp4", std::nullopt).audio_enabled);
    // Cleared first, or the system audio would still enable the sound and the microphone would
    // prove nothing.
    rc.system_audio.device.reset();
    rc.microphone.device = recorder_capture::AudioDeviceId{"pulse:mic"};
    EXPECT_TRUE(encoder_config_for(rc, "/tmp/a.mp4", std::nullopt).audio_enabled);
}
