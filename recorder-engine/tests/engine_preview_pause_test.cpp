// A paused preview stops the idle capture and nothing else: takes still record, a new
// configuration is still checked, and unpausing brings the preview back.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine_harness.h"

using namespace recorder_engine;
using namespace recorder_engine::testing;
using namespace std::chrono_literals;

namespace {

// Whether this process has a thread of that name (the capture's threads are named).
bool has_thread(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void wait_idle(EngineHarness& h) {
    for (;;) {
        auto state = h.wait_for<EngineEvent::StateChanged>();
        ASSERT_TRUE(state);
        if (state->state == RecordingState::Idle) return;
    }
}

}  // namespace

TEST(EnginePreviewPause, APausedIdleEngineCapturesNothingYetRecordsAndComesBack) {
    REQUIRE_DESKTOP(Display);
    EngineHarness h;
    auto config = monitor_config(fresh_dir("preview-pause"));
    ASSERT_TRUE(config.video_source);
    h.send({EngineCommand::Configure{config}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    wait_idle(h);
    ASSERT_TRUE(eventually([&] { return has_thread("capture-video"); }));

    h.send({EngineCommand::PausePreview{true}});
    ASSERT_TRUE(eventually([&] { return !has_thread("capture-video"); }));
    EXPECT_FALSE(has_thread("capture-audio"));
    EXPECT_TRUE(h.engine().preview_slot().latest(0)) << "the last picture stays for the window";

    // A take starts its own capture, and the idle one stays off after it.
    h.send({EngineCommand::Start{}});
    ASSERT_TRUE(h.wait_for<EngineEvent::RecordingStarted>());
    std::this_thread::sleep_for(1s);
    h.send({EngineCommand::Stop{}});
    auto finished = h.wait_for<EngineEvent::RecordingFinished>(30s);
    ASSERT_TRUE(finished);
    EXPECT_GT(finished->video_frames, 10u);
    wait_idle(h);
    EXPECT_FALSE(has_thread("capture-video"));

    // A configuration is still checked while paused, and then left off.
    h.send({EngineCommand::Configure{config}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    wait_idle(h);
    EXPECT_FALSE(has_thread("capture-video"));
    auto gone = config;
    gone.video_source = recorder_capture::CaptureSource::monitor(0x7fffffff);
    h.send({EngineCommand::Configure{gone}});
    auto refused = h.wait_for<EngineEvent::Error>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "capture : source vidéo introuvable : Monitor(2147483647)");

    // A restarted capture's first picture is always stored.
    const auto generation = h.engine().preview_slot().generation();
    h.send({EngineCommand::PausePreview{false}});
    EXPECT_TRUE(eventually([&] { return h.engine().preview_slot().generation() > generation; }));
    EXPECT_TRUE(has_thread("capture-video"));
    EXPECT_TRUE(h.errors().size() == 1) << "only the refused configuration";
}
