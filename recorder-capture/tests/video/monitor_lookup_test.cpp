// Monitor captures started while other clients open and close windows, and a monitor that is
// really gone, on an X server of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "desktop_fixtures/painting_window.h"
#include "platform/x11/monitors.h"
#include "recorder_capture/polling_capture.h"
#include "recorder_capture/video_capture.h"

using namespace recorder_capture;
using capture_test::PaintingWindow;

namespace {

class DiscardingSink final : public FrameSink {
  public:
    bool push(const VideoFrame&) override { return true; }
};

recorder_support::Status<CaptureError> start_stream_capture(CaptureSource source) {
    VideoCaptureConfig config;
    config.source = source;
    config.start = recorder_support::now();
    config.fps = 30;
    FrameSinks sinks;
    sinks.push_back(std::make_unique<DiscardingSink>());
    auto capture = VideoCapture::start(config, std::move(sinks));
    if (!capture) return recorder_support::err(std::move(capture).error());
    return recorder_support::ok_unit();  // the capture stops here
}

recorder_support::Status<CaptureError> start_polling_capture(CaptureSource source) {
    auto polling = PollingCapture::open(source);
    if (!polling) return recorder_support::err(std::move(polling).error());
    auto shot = polling->grab_polling_frame();
    if (!shot) return recorder_support::err(std::move(shot).error());
    return recorder_support::ok_unit();
}

std::vector<platform::x11::MonitorInfo> monitors_now() {
    auto dpy = platform::x11::DisplayConnection::open();
    if (!dpy) return {};
    auto monitors = platform::x11::list_monitors(*dpy);
    return monitors ? std::move(monitors).value() : std::vector<platform::x11::MonitorInfo>{};
}

// Windows that come and go as a player's or a launcher's do, each on a connection of its
// own: created, mapped, painted and destroyed, without pause.
class WindowChurn {
  public:
    WindowChurn() {
        thread_ = std::thread([this] {
            for (std::uint32_t k = 0; !stop_.load(); ++k) {
                PaintingWindow window(40 + static_cast<int>(k % 7) * 30, 40, 640, 360,
                                      0x102030u + k);
                window.fill(0x405060u + k);
                made_.store(k + 1);
            }
        });
    }
    ~WindowChurn() {
        stop_.store(true);
        thread_.join();
    }
    std::uint32_t made() const { return made_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> made_{0};
    std::thread thread_;
};

}  // namespace

TEST(MonitorLookup, TwoHundredStartsFindTheMonitorWhileWindowsComeAndGo) {
    capture_test::SizedXvfb server(1280, 720);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    const auto monitors = monitors_now();
    ASSERT_EQ(monitors.size(), 1u);
    const auto source = CaptureSource::monitor(monitors.front().id);

    WindowChurn churn;
    int failed = 0;
    std::string first_failure;
    for (int i = 0; i < 200; ++i) {
        // Both set-ups look the monitor up on a new connection of their own.
        auto started = i % 2 == 0 ? start_stream_capture(source) : start_polling_capture(source);
        if (started) continue;
        if (failed++ == 0) first_failure = started.error().message();
    }
    EXPECT_EQ(failed, 0) << "first: " << first_failure;
    EXPECT_GE(churn.made(), 50u) << "windows made meanwhile";
}

TEST(MonitorLookup, AMonitorRemovedAfterTheListingIsNotFound) {
    capture_test::SizedXvfb server(1280, 720);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    // On the display before the monitor is made, as on a desktop: a server left by its last
    // client resets and forgets the monitors made by xrandr.
    ASSERT_EQ(monitors_now().size(), 1u);
    ASSERT_EQ(std::system("xrandr --setmonitor gone-test 640/100x360/60+0+0 none"), 0);
    std::uint32_t id = 0;
    for (const auto& m : monitors_now())
        if (m.name == "gone-test") id = m.id;
    ASSERT_NE(id, 0u);
    const auto source = CaptureSource::monitor(id);
    ASSERT_TRUE(start_stream_capture(source).ok());
    ASSERT_EQ(std::system("xrandr --delmonitor gone-test"), 0);

    for (auto start : {start_stream_capture, start_polling_capture}) {
        auto started = start(source);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().message(), "source vidéo introuvable : " + debug_text(source));
    }
}
