// The real window in front, previewing the monitor it stands on: every repaint is a new
// picture of the screen, which must not turn into a repaint loop. Once its own picture has
// settled the frame loop sleeps, and a real change of the screen still reaches the preview.
// In the background the window stops the capture behind its preview, and starts it again
// when it comes back to the front.
// gtest (through the fixtures) before Xlib, whose macros break it.
#include "desktop_fixtures/painting_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using desktop_fixtures::ChildProcess;
using desktop_fixtures::eventually;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;

// The preview's picture in the 1200×760 window (the central panel's upper part).
constexpr int kPreviewX0 = 336, kPreviewY0 = 72, kPreviewX1 = 1184, kPreviewY1 = 560;

int in_preview(const Screenshot& s, Rgb colour, int tolerance = 0) {
    return s.count(kPreviewX0, kPreviewY0, kPreviewX1, kPreviewY1, colour, tolerance);
}

// Pixels of the paused caption's ink, (184, 162, 168) blended over the dark picture, where
// the caption stands at the picture's lower left.
int caption_ink(const Screenshot& s) {
    int n = 0;
    for (int y = 520; y < 556; ++y)
        for (int x = kPreviewX0; x < 700; ++x) {
            Rgb p = s.at(x, y);
            if (p.r >= 90 && p.r > p.b && p.b > p.g) ++n;
        }
    return n;
}

// The window at 1200×760 on a private screen, with no service.
struct PreviewRig : trevalon_test::WindowRig {
    explicit PreviewRig(bool window_manager = false) : WindowRig(1600, 900, window_manager) {}
    // The first source is the monitor: the preview shows the window, its red buttons included.
    bool shows_itself(const std::string& artefact) {
        return screen->wait_for(
            window, artefact, [&](const Screenshot& s) { return in_preview(s, kRed) > 200; }, 60s);
    }
    // The green square painted beside the window, in the preview.
    bool shows_square(const std::string& artefact, std::chrono::milliseconds limit) {
        Screenshot shown;
        bool seen = screen->wait_for(
            window, artefact, [&](const Screenshot& s) { return green_in(s) > 2000; }, limit,
            &shown);
        if (!seen) ADD_FAILURE() << "the change never reached the preview: " << green_in(shown);
        return seen;
    }
    static int green_in(const Screenshot& s) { return in_preview(s, kGreen, 10); }
    static constexpr Rgb kRed{255, 59, 92};
    static constexpr Rgb kGreen{0, 255, 0};
};

TEST(WindowPreviewInFront, SettlesOnItsOwnPictureAndStillShowsWhatChangesOnScreen) {
    REQUIRE_DESKTOP(Display);
    PreviewRig rig;
    ASSERT_TRUE(rig.open("preview-cpu")) << "no window on a private screen";
    auto& screen = *rig.screen;
    auto& app = *rig.app;
    const unsigned long w = rig.window;
    ASSERT_TRUE(screen.focus(w));
    ASSERT_TRUE(rig.shows_itself("preview-cpu-mirror")) << "the preview never showed the window";

    // Main-thread CPU seconds over `d`: the frame loop's, without the capture's threads.
    auto frame_loop_cpu = [&](std::chrono::milliseconds d) {
        return app.cpu_seconds_over(d, true);
    };
    // Each picture of a repaint shows the one before a little smaller, until the pixels stop
    // changing; from then on nothing is new and the loop sleeps (a loop uses 0.2 s a second).
    auto settled = [&] { return frame_loop_cpu(1s) < 0.05; };
    ASSERT_TRUE(eventually(settled, 60s, 0ms)) << "the window kept repainting in front";
    EXPECT_LT(frame_loop_cpu(3s), 0.15) << "main-thread CPU seconds over 3 s in front";

    // Something new on the screen, beside the window: the preview shows it, then settles again.
    capture_test::PaintingWindow square(1300, 600, 200, 200, 0x00FF00);
    EXPECT_TRUE(rig.shows_square("preview-cpu-change", 30s));
    EXPECT_TRUE(eventually(settled, 60s, 0ms)) << "no rest after the change";

    screen.close(w);
    EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(WindowPreviewInBackground, StopsTheCaptureAndShowsWhatChangedOnceInFrontAgain) {
    REQUIRE_DESKTOP(Display);
    PreviewRig rig;
    ASSERT_TRUE(rig.open("preview-background")) << "no window on a private screen";
    auto& screen = *rig.screen;
    const unsigned long w = rig.window;
    const ChildProcess& app = *rig.app;
    ASSERT_TRUE(screen.focus(w));
    ASSERT_TRUE(rig.shows_itself("preview-background-front")) << "the preview never showed it";
    ASSERT_TRUE(app.has_thread("capture-video"));
    const int ink_in_front = caption_ink(screen.grab(w));

    // Another window takes the focus: the caption says the preview is paused, the capture
    // threads end, and what changes on the screen meanwhile is not shown.
    capture_test::PaintingWindow other(1250, 20, 300, 300, 0x202020);
    ASSERT_TRUE(screen.focus(other.id()));
    Screenshot shown;
    EXPECT_TRUE(screen.wait_for(
        w, "preview-background-paused",
        [&](const Screenshot& s) { return caption_ink(s) > ink_in_front + 20; }, 30s, &shown))
        << "no paused caption: " << caption_ink(shown) << " against " << ink_in_front;
    EXPECT_TRUE(eventually([&] { return !app.has_thread("capture-video"); }, 30s))
        << "the capture kept running in the background";
    EXPECT_FALSE(app.has_thread("capture-audio"));
    capture_test::PaintingWindow square(1300, 600, 200, 200, 0x00FF00);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(PreviewRig::green_in(screen.grab(w, "preview-background-frozen")), 0);

    // Back in front: the capture runs again and the square shows.
    ASSERT_TRUE(screen.focus(w));
    EXPECT_TRUE(rig.shows_square("preview-background-back", 60s));
    EXPECT_TRUE(app.has_thread("capture-video"));

    screen.close(w);
    EXPECT_EQ(rig.app->wait_exit(30s), 0);
}

// Under a real window manager (openbox), which frames the windows and moves the focus when
// one is activated: activating another window pauses the preview, and the window then uses
// no CPU; activating ours again resumes it.
TEST(WindowPreviewUnderAWindowManager, ActivatingAnotherWindowPausesAndOursResumes) {
    REQUIRE_DESKTOP(Display);
    PreviewRig rig(true);
    ASSERT_TRUE(rig.open("preview-openbox")) << "no window, or no openbox, on a private screen";
    auto& screen = *rig.screen;
    const unsigned long w = rig.window;
    const ChildProcess& app = *rig.app;
    ASSERT_TRUE(screen.xdotool("windowactivate --sync " + std::to_string(w)));
    ASSERT_TRUE(rig.shows_itself("preview-openbox-front")) << "the preview never showed it";
    ASSERT_TRUE(app.has_thread("capture-video"));

    capture_test::PaintingWindow other(1250, 20, 300, 300, 0x202020);
    ASSERT_TRUE(eventually(
        [&] { return screen.xdotool("windowactivate --sync " + std::to_string(other.id())); }, 10s))
        << "openbox did not activate the other window";
    EXPECT_TRUE(eventually([&] { return !app.has_thread("capture-video"); }, 30s))
        << "the capture kept running in the background";
    // Paused: nothing of the window runs, the frame loop sleeps.
    EXPECT_TRUE(eventually([&] { return app.cpu_seconds_over(1s) < 0.01; }, 30s, 0ms))
        << "the window kept working in the background";
    EXPECT_LT(app.cpu_seconds_over(3s), 0.03) << "CPU seconds over 3 s in the background";
    screen.grab(w, "preview-openbox-paused");

    capture_test::PaintingWindow square(1300, 600, 200, 200, 0x00FF00);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(PreviewRig::green_in(screen.grab(w)), 0) << "shown while paused";
    ASSERT_TRUE(screen.xdotool("windowactivate --sync " + std::to_string(w)));
    EXPECT_TRUE(rig.shows_square("preview-openbox-back", 60s));
    EXPECT_TRUE(app.has_thread("capture-video"));

    screen.close(w);
    EXPECT_EQ(rig.app->wait_exit(30s), 0);
}

}  // namespace
