// When no candidate opens, the error lists every failed attempt of every candidate.
#include "encoder_test_kit.h"
#include "recorder_encoder/video_options.h"

using namespace encoder_test;

TEST(EncoderChoice, NoCandidateOpeningListsEveryFailedAttempt) {
    TempDir dir;
    const fs::path file = dir.file("none.mp4");
    LogRecorder logs;
    EncoderConfig config = small_config(file);
    config.fps = 0;  // no encoder accepts a time base of 1/0, x264 included
    EncoderRun run = EncoderRun::start(config);
    run.send(solid_frame(64, 48, 0, PixelFormat::Bgra));
    const auto& result = run.finish();
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().is<EncoderError::NoVideoEncoder>());
    EXPECT_TRUE(run.events_of<EncoderEvent::Started>().empty());

    // Two entries per candidate present in this build, in candidate order.
    std::vector<std::string> present;
    for (const auto& name : probe_video_encoders())
        if (!is_hevc_encoder(name)) present.push_back(name);
    const std::string text = result.error().message();
    const std::string head = "aucun encodeur vidéo disponible dans ce build (essayés : ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    std::size_t pos = head.size();
    for (const auto& name : present)
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::size_t at = text.find(name + " (FFmpeg : ", pos);
            ASSERT_NE(at, std::string::npos) << name << " in " << text;
            pos = at + name.size();
        }
    EXPECT_NE(
        text.find("libx264 (FFmpeg : Invalid argument), libx264 (FFmpeg : Invalid argument))"),
        std::string::npos)
        << text;
    EXPECT_EQ(logs.starting_with("encodeur indisponible : ").size(), 2 * present.size());
    EXPECT_FALSE(fs::exists(file));  // nothing recorded: the name stays free
}
