// The real window in front, previewing the monitor it stands on: every repaint is a new
// picture of the screen, which must not turn into a repaint loop. Once its own picture has
// settled the frame loop sleeps, and a real change of the screen still reaches the preview.
// gtest (through the fixtures) before Xlib, whose macros break it.
#include "desktop_fixtures/painting_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"

namespace {

namespace fs = std::filesystem;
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

TEST(WindowPreviewInFront, SettlesOnItsOwnPictureAndStillShowsWhatChangesOnScreen) {
    REQUIRE_DESKTOP(Display);
    desktop_fixtures::PrivateXvfb xvfb{1600, 900};
    REQUIRE_STARTED(!xvfb.display().empty(), "a private Xvfb");
    // The painted window below opens the display named here.
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    const fs::path artefacts = fs::path(TREVALON_BUILD_DIR) / "test-artefacts";
    desktop_fixtures::WindowDriver screen(xvfb.display(), artefacts);
    ASSERT_TRUE(screen.connected());
    const fs::path home =
        fs::temp_directory_path() / ("trevalon-preview-cpu-" + std::to_string(getpid()));
    fs::create_directories(home / "Videos");
    fs::create_directories(artefacts);
    ChildProcess app(
        {TREVALON_BINARY},
        {"DISPLAY=" + xvfb.display(), "MW_SETTINGS_FILE=" + (home / "settings.txt").string(),
         "MW_API_URL=http://127.0.0.1:9/api", "MW_WEB_URL=http://127.0.0.1:9",
         "MW_TOKEN=", "HOME=" + home.string(), "NO_COLOR=1"},
        artefacts / "preview-cpu.log");
    ASSERT_GT(app.pid(), 0);
    unsigned long w = screen.find_window("Morwick Companion", 30s);
    ASSERT_NE(w, 0u) << "the window did not appear";
    ASSERT_TRUE(screen.focus(w));

    // The first source is the monitor: the preview shows the window, its red buttons included.
    const Rgb red{255, 59, 92};
    ASSERT_TRUE(screen.wait_for(
        w, "preview-cpu-mirror", [&](const Screenshot& s) { return in_preview(s, red) > 200; },
        60s))
        << "the preview never showed the window itself";

    // Main-thread CPU seconds over `d`: the frame loop's, without the capture's threads.
    auto frame_loop_cpu = [&](std::chrono::milliseconds d) {
        double before = app.cpu_seconds(true);
        std::this_thread::sleep_for(d);
        return app.cpu_seconds(true) - before;
    };
    // Each picture of a repaint shows the one before a little smaller, until the pixels stop
    // changing; from then on nothing is new and the loop sleeps (a loop uses 0.2 s a second).
    auto settled = [&] { return frame_loop_cpu(1s) < 0.05; };
    ASSERT_TRUE(eventually(settled, 60s, 0ms)) << "the window kept repainting in front";
    EXPECT_LT(frame_loop_cpu(3s), 0.15) << "main-thread CPU seconds over 3 s in front";

    // Something new on the screen, beside the window: the preview shows it, then settles again.
    capture_test::PaintingWindow square(1300, 600, 200, 200, 0x00FF00);
    Screenshot shown;
    EXPECT_TRUE(screen.wait_for(
        w, "preview-cpu-change",
        [&](const Screenshot& s) {
            return in_preview(s, {0, 255, 0}, 10) > 2000;
        },
        30s, &shown))
        << "the change never reached the preview: " << in_preview(shown, {0, 255, 0}, 10);
    EXPECT_TRUE(eventually(settled, 60s, 0ms)) << "no rest after the change";

    screen.close(w);
    EXPECT_EQ(app.wait_exit(30s), 0);
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace
