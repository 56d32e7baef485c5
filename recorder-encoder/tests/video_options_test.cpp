// Encoder choice as plain values: candidate order, the options of every family and
// attempt, and what this FFmpeg build offers.
#include <gtest/gtest.h>

#include "recorder_encoder/encoder.h"
#include "recorder_encoder/video_options.h"

using namespace recorder_encoder;
using recording_config::EncoderPreset;
using recording_config::VideoCodec;
using Options = std::vector<std::pair<std::string, std::string>>;

// Candidate lists are compared as whole vectors, so order counts as much as membership. Asking for
// HEVC yields five hardware HEVC encoders, then the complete H.264 list, so a machine without
// usable HEVC hardware still ends at libx264. The names used here are also the keys that the
// option, family and quality tests below look up.
TEST(VideoOptions, CandidatesHevcFirstAndX264Last) {
    EXPECT_EQ(candidate_names(VideoCodec::Hevc),
              (std::vector<std::string>{"hevc_videotoolbox", "hevc_nvenc", "hevc_amf", "hevc_qsv",
                                        "hevc_mf", "h264_videotoolbox", "h264_nvenc", "h264_amf",
                                        "h264_qsv", "h264_mf", "libx264"}));
    EXPECT_EQ(candidate_names(VideoCodec::H264),
              (std::vector<std::string>{"h264_videotoolbox", "h264_nvenc", "h264_amf", "h264_qsv",
                                        "h264_mf", "libx264"}));
}

// Each row pins the complete option set for one encoder name, preset and attempt at 1280x720, 30
// fps and 4500 kbps. H.264 targets 4500000 bit/s; HEVC takes 65% of that, 2925000. The peak, where
// set, is twice the target, and the key frame interval is 5 s of pictures, 5 * 30 = 150.
TEST(VideoOptions, EveryFamilyAndAttempt) {
    struct Case {
        const char* name;
        EncoderPreset preset;
        int attempt;  // index into kAttempts
        // Positional: bit rate, peak rate, global quality, B-frames, GOP size, then the private
        // options. An empty optional means the field must stay unset, which differs from a bit
        // rate of 0.
        VideoEncoderOptions expected;
    };
    const auto vf = EncoderPreset::VeryFast;
    const auto fast = EncoderPreset::Fast;
    // Attempt 0 asks for constant quality with two B-frames, so the bit rate is mostly 0 and a
    // quality number takes over; attempt 1 drops both and returns to the target rate. The
    // exceptions matter: AMF and Media Foundation keep a bit rate even on attempt 0, Media
    // Foundation never gets B-frames, and QSV has no peak rate while quality drives it. For
    // libx264, bufsize is twice the peak: 2 * 9000000 = 18000000.
    const Case cases[] = {
        {"libx264",
         vf,
         0,
         {0, 9000000, std::nullopt, 2, 150,
          Options{{"preset", "veryfast"},
                  {"crf", "24"},
                  {"x264-params", "keyint=150:min-keyint=30:nal-hrd=vbr"},
                  {"bufsize", "18000000"}}}},
        {"libx264",
         vf,
         1,
         {4500000, 9000000, std::nullopt, 0, 150,
          Options{{"preset", "veryfast"},
                  {"x264-params", "keyint=150:min-keyint=30:nal-hrd=vbr"},
                  {"bufsize", "18000000"}}}},
        {"libx264",
         fast,
         0,
         {0, 9000000, std::nullopt, 2, 150,
          Options{{"preset", "fast"},
                  {"crf", "21"},
                  {"x264-params", "keyint=150:min-keyint=30:nal-hrd=vbr"},
                  {"bufsize", "18000000"}}}},
        {"libx264",
         EncoderPreset::UltraFast,
         0,
         {0, 9000000, std::nullopt, 2, 150,
          Options{{"preset", "ultrafast"},
                  {"crf", "24"},
                  {"x264-params", "keyint=150:min-keyint=30:nal-hrd=vbr"},
                  {"bufsize", "18000000"}}}},
        {"hevc_nvenc",
         vf,
         0,
         {0, 5850000, std::nullopt, 2, 150,
          Options{{"preset", "p4"}, {"tune", "hq"}, {"rc", "vbr"}, {"cq", "27"}}}},
        {"hevc_nvenc",
         vf,
         1,
         {2925000, 5850000, std::nullopt, 0, 150,
          Options{{"preset", "p4"}, {"tune", "hq"}, {"rc", "vbr"}}}},
        {"h264_nvenc",
         fast,
         0,
         {0, 9000000, std::nullopt, 2, 150,
          Options{{"preset", "p5"}, {"tune", "hq"}, {"rc", "vbr"}, {"cq", "21"}}}},
        {"hevc_qsv", vf, 0, {0, std::nullopt, 27, 2, 150, Options{{"preset", "veryfast"}}}},
        {"hevc_qsv", fast, 0, {0, std::nullopt, 24, 2, 150, Options{{"preset", "veryfast"}}}},
        {"h264_qsv",
         fast,
         1,
         {4500000, 9000000, std::nullopt, 0, 150, Options{{"preset", "veryfast"}}}},
        {"h264_amf",
         vf,
         0,
         {4500000, 9000000, std::nullopt, 2, 150,
          Options{{"rc", "vbr_peak"}, {"quality", "balanced"}}}},
        {"hevc_amf",
         fast,
         1,
         {2925000, 5850000, std::nullopt, 0, 150,
          Options{{"rc", "vbr_peak"}, {"quality", "quality"}}}},
        {"h264_mf",
         vf,
         0,
         {4500000, 9000000, std::nullopt, 0, 150,
          Options{{"hw_encoding", "1"}, {"rate_control", "pc_vbr"}}}},
        {"hevc_mf",
         vf,
         1,
         {2925000, 5850000, std::nullopt, 0, 150,
          Options{{"hw_encoding", "1"}, {"rate_control", "pc_vbr"}}}},
        {"h264_videotoolbox", vf, 0, {0, 9000000, 55, 2, 150, Options{{"allow_sw", "1"}}}},
        {"hevc_videotoolbox", fast, 0, {0, 5850000, 62, 2, 150, Options{{"allow_sw", "1"}}}},
        {"hevc_videotoolbox",
         vf,
         1,
         {2925000, 5850000, std::nullopt, 0, 150, Options{{"allow_sw", "1"}}}},
    };
    for (const auto& c : cases) {
        EncoderSetup setup{1280, 720, 30, 4500, c.preset, true, {}};
        auto got = video_encoder_options(c.name, setup, kAttempts[c.attempt]);
        EXPECT_EQ(got.bit_rate, c.expected.bit_rate) << c.name << " #" << c.attempt;
        EXPECT_EQ(got.max_rate, c.expected.max_rate) << c.name << " #" << c.attempt;
        EXPECT_EQ(got.global_quality, c.expected.global_quality) << c.name << " #" << c.attempt;
        EXPECT_EQ(got.max_b_frames, c.expected.max_b_frames) << c.name << " #" << c.attempt;
        EXPECT_EQ(got.gop_size, c.expected.gop_size) << c.name << " #" << c.attempt;
        // Compared as an ordered list of pairs, so moving an option fails the test even when the
        // values are unchanged.
        EXPECT_EQ(got.private_options, c.expected.private_options) << c.name << " #" << c.attempt;
    }
}

// Uses values unlike the table's, so constants fixed for 30 fps or 4500 kbps would show: 24 fps
// gives 5 * 24 = 120 pictures between key frames.
TEST(VideoOptions, RateAndBitrateFollowTheConfiguration) {
    EncoderSetup setup{640, 480, 24, 1001, EncoderPreset::VeryFast, false, {}};
    auto x264 = video_encoder_options("libx264", setup, kAttempts[1]);
    EXPECT_EQ(x264.gop_size, 120);
    EXPECT_EQ(x264.bit_rate, 1001000);
    // Index 1 holds x264-params only because attempt 1 has no crf entry; on attempt 0 it would be
    // crf.
    EXPECT_EQ(x264.private_options[1].second, "keyint=120:min-keyint=24:nal-hrd=vbr");
    // 1001 kbps doubled for the peak is 2002000, doubled again for the buffer is 4004000.
    EXPECT_EQ(x264.private_options[2].second, "4004000");
    EXPECT_EQ(target_kbps("hevc_nvenc", 1001), 650u);  // 650.65 rounded down
    // The same 24 is reached two ways: HEVC sits 3 above H.264, and Fast sits 3 below the quicker
    // presets.
    EXPECT_EQ(quality_level("hevc_qsv", EncoderPreset::Fast), 24);
    EXPECT_EQ(quality_level("h264_qsv", EncoderPreset::UltraFast), 24);
}

// A result of 0 leaves the choice to x264, which takes about 1.5 threads per core. Five cores give
// 7, under the limit; six would give 9, so 8 is set explicitly. A core count of 0, meaning
// unknown, is also left to x264.
TEST(VideoOptions, X264KeepsItsOwnThreadCountUpToEight) {
    const std::pair<unsigned, int> cases[] = {{0, 0}, {1, 0}, {2, 0}, {5, 0}, {6, 8}, {64, 8}};
    for (auto [cores, threads] : cases)
        EXPECT_EQ(x264_threads(cores), threads) << cores << " cores";
}

TEST(VideoOptions, AttemptsAndFamilies) {
    EXPECT_EQ(debug_text(kAttempts[0]), "Attempt { constant_quality: true, b_frames: 2 }");
    EXPECT_EQ(debug_text(kAttempts[1]), "Attempt { constant_quality: false, b_frames: 0 }");
    EXPECT_EQ(encoder_family("libx264"), EncoderFamily::X264);
    EXPECT_EQ(encoder_family("libx264rgb"), EncoderFamily::Unknown);  // exact names only
    EXPECT_EQ(encoder_family("hevc_mf"), EncoderFamily::MediaFoundation);
    EXPECT_TRUE(is_hevc_encoder("hevc_qsv"));
    // libx265 does encode HEVC, but it is not one of the candidates, so it is not recognised.
    EXPECT_FALSE(is_hevc_encoder("libx265"));
}

TEST(VideoOptions, ProbeListsThePresentCandidatesInOrder) {
    auto present = probe_video_encoders();
    auto all = candidate_names(VideoCodec::Hevc);
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(present.empty());
    EXPECT_EQ(present.back(), "libx264");
    // A sub-sequence of the candidates: order kept, names absent from the build skipped.
    auto it = all.begin();
    for (const auto& name : present) {
        // The search resumes from the previous match, so a name listed out of order is not found
        // and gives end().
        it = std::find(it, all.end(), name);
        ASSERT_NE(it, all.end()) << name;
    }
    // VideoToolbox belongs to Apple's platforms; its absence shows that the probe filters the list
    // instead of returning it whole.
    EXPECT_EQ(std::count(present.begin(), present.end(), "hevc_videotoolbox"), 0);
}
