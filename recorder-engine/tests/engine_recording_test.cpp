// Recordings through the engine under the test desktop: scheduled starts, release while
// recording, files checked with ffprobe.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine_harness.h"

using namespace recorder_engine;
using namespace recorder_engine::testing;
using namespace std::chrono_literals;

namespace {

// Collects the command's standard output in blocks of up to 4096 bytes until the pipe closes. A
// popen that fails gives an empty string, and the exit status from pclose is dropped, so callers
// judge the outcome from the text alone.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The video stream's codec and frame count as ffprobe reads them ("" when unreadable).
std::string probe_video(const std::filesystem::path& file) {
    // The single quotes keep a path with spaces in one piece for the shell. An H.264 stream of 30
    // frames reads as "h264,30".
    return run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
               "stream=codec_name,nb_read_frames -of csv=p=0 '" + file.string() + "' 2>&1");
}

}  // namespace

TEST(EngineRecording, StartAtTwoSecondsAheadStartsAtTheInstant) {
    if (!have_desktop()) GTEST_SKIP() << "no DISPLAY";
    EngineHarness h;
    h.send({EngineCommand::Configure{monitor_config(fresh_dir("start-at"))}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    // Taken before the command is sent, so the two seconds include the time the command takes to
    // reach the engine. The start may come after this instant but never before it.
    auto at = recorder_support::now() + 2s;
    h.send({EngineCommand::StartAt{at}});
    auto started = h.wait_for<EngineEvent::RecordingStarted>(10s);
    ASSERT_TRUE(started) << ::testing::PrintToString(h.errors());
    EXPECT_GE(started->started_at, at);
    h.send({EngineCommand::Stop{}});
    auto finished = h.wait_for<EngineEvent::RecordingFinished>(30s);
    ASSERT_TRUE(finished) << ::testing::PrintToString(h.errors());
    EXPECT_NE(probe_video(finished->path).find("h264"), std::string::npos);
}

TEST(EngineRecording, AStartSevenSecondsAheadStillRecords) {
    if (!have_desktop()) GTEST_SKIP() << "no DISPLAY";
    EngineHarness h;
    h.send({EngineCommand::Configure{monitor_config(fresh_dir("start-late"))}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    h.send({EngineCommand::StartAt{recorder_support::now() + 7s}});
    // The wait has to outlast the seven seconds asked for; 15 s leaves eight for the capture and
    // the encoder to start.
    ASSERT_TRUE(h.wait_for<EngineEvent::RecordingStarted>(15s)) << ::testing::PrintToString(h.errors());
    std::this_thread::sleep_for(1s);
    h.send({EngineCommand::Stop{}});
    auto finished = h.wait_for<EngineEvent::RecordingFinished>(30s);
    ASSERT_TRUE(finished) << ::testing::PrintToString(h.errors());
    EXPECT_GT(finished->video_frames, 20u);
}

TEST(EngineRecording, ReleasingTheHandleWhileRecordingLeavesAValidFile) {
    if (!have_desktop()) GTEST_SKIP() << "no DISPLAY";
    EngineHarness h;
    h.send({EngineCommand::Configure{monitor_config(fresh_dir("release"))}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    h.send({EngineCommand::Start{}});
    auto started = h.wait_for<EngineEvent::RecordingStarted>();
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(1500ms);
    // No Stop is sent, so the path has to come from RecordingStarted. The file is probed as soon
    // as release() returns, which means it must be complete by then.
    h.release();
    auto probe = probe_video(started->path);
    EXPECT_NE(probe.find("h264,"), std::string::npos) << probe;
}
