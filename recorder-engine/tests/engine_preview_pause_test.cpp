// A paused preview stops the idle capture and nothing else: takes still record, a new
// configuration is still checked, and unpausing brings the preview back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <thread>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/eventually.h"
#include "engine_harness.h"

using namespace recorder_engine;
using namespace recorder_engine::testing;
using namespace std::chrono_literals;

namespace {

bool has_thread(const std::string& name) {
    return desktop_fixtures::has_thread(getpid(), name);
}

bool eventually(const std::function<bool()>& condition) {
    return desktop_fixtures::eventually(condition, 10s, 20ms);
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

    // A take starts its own capture, and the idle one stays off after it. Pictures after the
    // first show that capture running; how many a second holds depends on how busy the machine
    // is (about nine of thirty on two loaded cores), so no rate is asked here.
    auto finished = h.record_for(1s);
    ASSERT_TRUE(finished);
    EXPECT_GE(finished->video_frames, 2u);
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
