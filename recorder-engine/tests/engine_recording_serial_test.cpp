// Recordings through the engine under the test desktop: scheduled starts, release while
// recording, files checked with ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "recorder_support/log_pipeline.h"

#include "engine_harness.h"
#include "test_support/command_output.h"

using namespace recorder_engine;
using namespace recorder_engine::testing;
using namespace std::chrono_literals;

namespace {

// The video stream's codec and frame count as ffprobe reads them ("" when unreadable).
std::string probe_video(const std::filesystem::path& file) {
    return test_support::command_output(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,nb_read_frames -of csv=p=0 '" +
        file.string() + "' 2>&1");
}

// The frames the last video capture counted as refused by its consumers.
// What the take's capture reported dropped: the last capture to end before the encoder did
// (the restarted preview's capture reports too, after it, and never drops).
std::uint64_t dropped_video_frames() {
    std::uint64_t dropped = 0;
    const std::regex stats(R"(capture vidéo terminée stats=VideoStats \{ .*dropped: (\d+))");
    for (const auto& line : recorder_support::log::RecentLogs::instance().snapshot()) {
        if (line.find("encodage terminé") != std::string::npos) break;
        std::smatch m;
        if (std::regex_search(line, m, stats)) dropped = std::stoull(m[1]);
    }
    return dropped;
}

}  // namespace

TEST(EngineRecording, StartAtTwoSecondsAheadStartsAtTheInstant) {
    REQUIRE_DESKTOP(Display);
    EngineHarness h;
    h.send({EngineCommand::Configure{monitor_config(fresh_dir("start-at"))}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    auto at = recorder_support::now() + 2s;
    auto at_wall = recorder_support::filetime_now() + 20'000'000;  // the same instant, in 100 ns
    h.send({EngineCommand::StartAt{at}});
    auto started = h.wait_for<EngineEvent::RecordingStarted>(10s);
    ASSERT_TRUE(started) << ::testing::PrintToString(h.errors());
    EXPECT_GE(started->started_at, at);
    // The capture's start instant itself comes within 20 ms after the one asked for.
    auto late_100ns =
        static_cast<std::int64_t>(started->started_wall) - static_cast<std::int64_t>(at_wall);
    EXPECT_GE(late_100ns, -10'000);  // clocks read a few microseconds apart
    EXPECT_LE(late_100ns, 200'000);
    h.send({EngineCommand::Stop{}});
    auto finished = h.wait_for<EngineEvent::RecordingFinished>(30s);
    ASSERT_TRUE(finished) << ::testing::PrintToString(h.errors());
    EXPECT_NE(probe_video(finished->path).find("h264"), std::string::npos);
}

TEST(EngineRecording, AStartAlreadyPastStartsAtOnceAndSaysHowLate) {
    REQUIRE_DESKTOP(Display);
    EngineHarness h;
    h.send({EngineCommand::Configure{monitor_config(fresh_dir("start-past"))}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    h.send({EngineCommand::StartAt{recorder_support::now() - 1500ms}});
    ASSERT_TRUE(h.wait_for<EngineEvent::RecordingStarted>())
        << ::testing::PrintToString(h.errors());
    bool warned = false;
    for (const auto& line : recorder_support::log::RecentLogs::instance().snapshot())
        warned |= std::regex_search(
            line,
            std::regex(
                R"(WARN recorder_engine::runtime: démarrage programmé en retard late_ms=15\d\d$)"));
    EXPECT_TRUE(warned);
    h.send({EngineCommand::Stop{}});
    EXPECT_TRUE(h.wait_for<EngineEvent::RecordingFinished>(30s));
}

TEST(EngineRecording, AMicrophoneThatFailsLeavesTheSystemSoundRecorded) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    EngineHarness h;
    auto config = monitor_config(fresh_dir("mic-fails"));
    config.microphone.device = recorder_capture::AudioDeviceId{"pulse:nulle-part"};
    config.system_audio.device = recorder_capture::AudioDeviceId{"pulse:game"};
    h.send({EngineCommand::Configure{config}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    auto finished = h.record_for(1s);
    ASSERT_TRUE(finished);
    auto errors = h.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(),
              "audio indisponible : périphérique audio introuvable : pulse:nulle-part");
    auto audio = test_support::command_output(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
        "-of csv=p=0 '" +
        finished->path.string() + "'");
    EXPECT_EQ(audio, "aac,48000,2\n");
}

TEST(EngineRecording, AStartSevenSecondsAheadStillRecords) {
    REQUIRE_DESKTOP(Display);
    EngineHarness h;
    h.send({EngineCommand::Configure{monitor_config(fresh_dir("start-late"))}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    h.send({EngineCommand::StartAt{recorder_support::now() + 7s}});
    ASSERT_TRUE(h.wait_for<EngineEvent::RecordingStarted>(15s))
        << ::testing::PrintToString(h.errors());
    std::this_thread::sleep_for(1s);
    h.send({EngineCommand::Stop{}});
    auto finished = h.wait_for<EngineEvent::RecordingFinished>(30s);
    ASSERT_TRUE(finished) << ::testing::PrintToString(h.errors());
    // About 30 slots in that second; those the encoder could not take in time (a machine busy
    // with other work) the capture counts as dropped.
    EXPECT_GT(finished->video_frames + dropped_video_frames(), 20u);
    EXPECT_GT(finished->video_frames, 0u);
}

TEST(EngineRecording, ReleasingTheHandleWhileRecordingLeavesAValidFile) {
    REQUIRE_DESKTOP(Display);
    EngineHarness h;
    h.send({EngineCommand::Configure{monitor_config(fresh_dir("release"))}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    h.send({EngineCommand::Start{}});
    auto started = h.wait_for<EngineEvent::RecordingStarted>();
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(1500ms);
    h.release();
    auto probe = probe_video(started->path);
    EXPECT_NE(probe.find("h264,"), std::string::npos) << probe;
}

#include "desktop_fixtures/painting_window.h"

// Without sound the encoder ends as soon as the dead capture closes its video input; with
// sound the engine must notice the dead capture itself.
class WindowClosed : public ::testing::TestWithParam<bool> {};

TEST_P(WindowClosed, KeepsTheFileAndReportsTheCapture) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    capture_test::PaintingWindow window(100, 100, 640, 480, 0x3366cc);
    window.start_painting();
    EngineHarness h;
    auto config = monitor_config(fresh_dir("window-closed"));
    config.video_source =
        recorder_capture::CaptureSource::window(static_cast<std::uint32_t>(window.id()));
    if (GetParam()) config.system_audio.device = recorder_capture::AudioDeviceId{"pulse:game"};
    h.send({EngineCommand::Configure{config}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>()) << ::testing::PrintToString(h.errors());
    h.send({EngineCommand::Start{}});
    auto started = h.wait_for<EngineEvent::RecordingStarted>();
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(1s);
    window.destroy();

    auto finished = h.wait_for<EngineEvent::RecordingFinished>(30s);
    ASSERT_TRUE(finished) << ::testing::PrintToString(h.errors());
    auto errors = h.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(
        errors.front().rfind("capture : trop d'échecs de capture consécutifs (90), dernier : ", 0),
        0u)
        << errors.front();
    EXPECT_EQ(finished->path, started->path);
    auto probe = probe_video(finished->path);
    EXPECT_NE(probe.find("h264,"), std::string::npos) << probe;
    // The take lasted about as long as the window lived, not until the encoder drained.
    EXPECT_LT(finished->duration, 10s);

    auto state = h.wait_for<EngineEvent::StateChanged>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state, RecordingState::Idle);
}

INSTANTIATE_TEST_SUITE_P(EngineRecording, WindowClosed, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithSound" : "Silent"; });

// Commands arriving more often than the check interval (a gain slider being dragged) must
// not keep the engine from noticing the dead capture.
TEST(EngineRecording, ADeadCaptureIsNoticedWhileCommandsKeepComing) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    capture_test::PaintingWindow window(100, 100, 640, 480, 0x33cc66);
    window.start_painting();
    EngineHarness h;
    auto config = monitor_config(fresh_dir("dead-while-busy"));
    config.video_source =
        recorder_capture::CaptureSource::window(static_cast<std::uint32_t>(window.id()));
    config.system_audio.device = recorder_capture::AudioDeviceId{"pulse:game"};
    h.send({EngineCommand::Configure{config}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>()) << ::testing::PrintToString(h.errors());
    h.send({EngineCommand::Start{}});
    ASSERT_TRUE(h.wait_for<EngineEvent::RecordingStarted>());
    std::this_thread::sleep_for(500ms);
    window.destroy();

    std::optional<EngineEvent::RecordingFinished> finished;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        h.send({EngineCommand::SetGain{1.0f, recorder_capture::AudioSourceKind::System}});
        finished = h.wait_for<EngineEvent::RecordingFinished>(50ms);
    }
    ASSERT_TRUE(finished) << ::testing::PrintToString(h.errors());
    auto errors = h.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().rfind("capture : ", 0), 0u) << errors.front();
}

TEST(EngineRecording, AStartWhoseCaptureFailsStaysIdleAndLeavesNoFile) {
    REQUIRE_DESKTOP(Display);
    auto window = std::make_unique<capture_test::PaintingWindow>(100, 100, 320, 240, 0xcc3366);
    window->start_painting();
    EngineHarness h;
    auto dir = fresh_dir("start-fails");
    auto config = monitor_config(dir);
    config.video_source =
        recorder_capture::CaptureSource::window(static_cast<std::uint32_t>(window->id()));
    h.send({EngineCommand::Configure{config}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>()) << ::testing::PrintToString(h.errors());
    ASSERT_TRUE(h.wait_for<EngineEvent::StateChanged>());
    window.reset();  // the captured window no longer exists
    std::this_thread::sleep_for(200ms);
    const auto before = h.events().size();
    h.send({EngineCommand::Start{}});
    auto error = h.wait_for<EngineEvent::Error>(15s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text.rfind("capture : ", 0), 0u) << error->text;
    EXPECT_EQ(h.events().size(), before + 1);  // no state change: still Idle
    // The abandoned encoder ends by itself and gives its reserved name back.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    h.send({EngineCommand::Stop{}});
    error = h.wait_for<EngineEvent::Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "commande « stop » impossible dans l'état Idle");
}
