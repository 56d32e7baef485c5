// The real binary's window on a private Xvfb with Mesa's software OpenGL: it opens with its
// title and sizes, its idle screenshot shows the palette where the layout puts it, closing
// it ends the process cleanly, and it does not spin while idle. Without a display it fails
// with a French error.
#include <gtest/gtest.h>

// gtest before Xlib, whose macros (None, Bool) break it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "run_binary.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::ChildProcess;
using desktop_fixtures::eventually;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;

// A colour the window must show at a point of its layout.
struct Probe {
    int x, y;
    Rgb colour;
    const char* what;
    int tolerance = 0;
};

bool all_match(const Screenshot& s, const std::vector<Probe>& probes) {
    for (const auto& p : probes)
        if (!s.is(p.x, p.y, p.colour, p.tolerance)) return false;
    return true;
}

void expect_probes(const Screenshot& s, const std::vector<Probe>& probes) {
    for (const auto& p : probes) {
        Rgb got = s.at(p.x, p.y);
        EXPECT_TRUE(got.near(p.colour, p.tolerance))
            << p.what << " at (" << p.x << ", " << p.y << "): got (" << got.r << ", " << got.g
            << ", " << got.b << ") want (" << p.colour.r << ", " << p.colour.g << ", " << p.colour.b
            << ")";
    }
}

class WindowDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_STARTED(!xvfb_.display().empty(), "a private Xvfb");
        screen_.emplace(xvfb_.display(), fs::path(TREVALON_BUILD_DIR) / "test-artefacts");
        ASSERT_TRUE(screen_->connected());
        dpy_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(dpy_, nullptr);
        home_ = fs::temp_directory_path() / ("trevalon-window-" + std::to_string(getpid()));
        fs::create_directories(home_);
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    std::vector<std::string> env() const {
        return {"DISPLAY=" + xvfb_.display(),
                "MW_SETTINGS_FILE=" + (home_ / "settings.txt").string(),
                "MW_API_URL=http://127.0.0.1:9/api",
                "MW_WEB_URL=http://127.0.0.1:9",
                "MW_TOKEN=",
                "HOME=" + home_.string(),
                "NO_COLOR=1"};
    }

    desktop_fixtures::PrivateXvfb xvfb_{1600, 900};
    std::optional<desktop_fixtures::WindowDriver> screen_;
    Display* dpy_ = nullptr;  // hints and a window of the test's own
    fs::path home_;
};

TEST_F(WindowDesktop, OpensWithItsLayoutColoursAndClosesCleanly) {
    ChildProcess app({TREVALON_BINARY}, env());
    ASSERT_GT(app.pid(), 0);
    Window w = screen_->find_window("Morwick Companion", 30s);
    ASSERT_NE(w, 0u) << "the window did not appear";

    EXPECT_EQ(screen_->size(w), std::make_pair(1200, 760));
    XSizeHints hints{};
    long supplied = 0;
    // The minimum size is set just after the window appears: a loaded machine shows the gap.
    eventually(
        [&] { return XGetWMNormalHints(dpy_, w, &hints, &supplied) && (hints.flags & PMinSize); },
        30s, 50ms);
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 960);
    EXPECT_EQ(hints.min_height, 640);

    const Rgb card{29, 18, 22}, deep{22, 13, 16}, line{53, 35, 42};
    const std::vector<Probe> probes{
        {700, 20, card, "top bar"},
        {700, 55, line, "line under the top bar"},
        {8, 300, card, "left panel's margin"},
        {319, 400, line, "line right of the left panel"},
        {328, 400, deep, "central panel's margin"},
        {700, 684, line, "line over the bottom bar"},
        {700, 730, card, "bottom bar"},
        // REC is enabled once the first source list has chosen a source.
        {200, 722, {255, 59, 92}, "enabled REC", 2},
        // No red border outside a take.
        {0, 400, card, "left edge"},
    };
    // A loaded machine may take seconds to start the software renderer and bake the fonts.
    Screenshot s;
    screen_->wait_for(
        w, "window-idle", [&](const Screenshot& shot) { return all_match(shot, probes); }, 60s, &s);
    ASSERT_EQ(s.width, 1200);
    ASSERT_EQ(s.height, 760);
    expect_probes(s, probes);

    // In the background the preview pauses and the capture stops waking the window: the loop
    // sleeps, far below a spinning core. (In front, every new picture of the screen is shown.)
    Window other = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 1300, 0, 100, 100, 0, 0, 0);
    XMapWindow(dpy_, other);
    XSync(dpy_, False);
    ASSERT_TRUE(eventually(
        [&] {
            XSetInputFocus(dpy_, other, RevertToParent, CurrentTime);
            XSync(dpy_, False);
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(dpy_, &focus, &revert);
            return focus == other;
        },
        30s))
        << "the test's window did not take the focus";
    // The engine's threads keep capturing for the preview; the frame loop is the main thread.
    // Its last frames after the focus moved may still be drawing: the first quiet span of 3 s
    // counts, as a spinning loop shows none.
    double used = 0;
    bool quiet = eventually(
        [&] {
            double before = app.cpu_seconds(true);
            std::this_thread::sleep_for(3s);
            used = app.cpu_seconds(true) - before;
            return used < 0.3;
        },
        30s, 0ms);
    EXPECT_TRUE(quiet) << used << " main-thread CPU seconds over 3 s in the background";

    screen_->close(w);
    EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(WindowNoDisplay, FailsWithAFrenchErrorAndStatusOne) {
    auto r = trevalon::testing::run_binary(TREVALON_BINARY, {},
                                           {{"DISPLAY", std::nullopt},
                                            {"WAYLAND_DISPLAY", std::nullopt},
                                            {"NO_COLOR", "1"},
                                            {"MW_API_URL", "http://127.0.0.1:9/api"}},
                                           std::chrono::seconds(60));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Error: glfw : aucun affichage graphique disponible"), std::string::npos)
        << r.err;
}

TEST_F(WindowDesktop, WithoutOpenGl33ItFailsWithAFrenchErrorAndStatusOne) {
    // Mesa then offers no 3.3 core context.
    auto r = trevalon::testing::run_binary(TREVALON_BINARY, {},
                                           {{"DISPLAY", xvfb_.display()},
                                            {"MESA_GL_VERSION_OVERRIDE", "3.0"},
                                            {"MW_SETTINGS_FILE", (home_ / "s.txt").string()},
                                            {"MW_API_URL", "http://127.0.0.1:9/api"},
                                            {"NO_COLOR", "1"}},
                                           std::chrono::seconds(60));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Error: glfw : impossible de créer une fenêtre OpenGL 3.3"),
              std::string::npos)
        << r.err;
}

}  // namespace

namespace {

TEST_F(WindowDesktop, GalleryShowsEachWidgetInItsPaletteColours) {
    ChildProcess gallery({TREVALON_GALLERY}, env());
    ASSERT_GT(gallery.pid(), 0);
    Window w = screen_->find_window("Galerie", 30s);
    ASSERT_NE(w, 0u) << "the gallery did not appear";
    const std::vector<Probe> probes{
        {60, 45, {255, 59, 92}, "primary button fill"},
        {250, 40, {61, 40, 48}, "secondary button border"},
        {250, 45, {29, 18, 22}, "secondary button without fill"},
        {400, 40, {107, 84, 38}, "warning button border"},
        {60, 105, {255, 59, 92}, "REC fill"},
        {270, 105, {243, 233, 234}, "STOP fill"},
        {100, 190, {255, 59, 92}, "gain slider fill"},
        {320, 190, {58, 35, 41}, "gain slider rail"},
        {255, 184, {243, 233, 234}, "gain slider handle at 0 dB"},
        {60, 228, {63, 212, 166}, "lit meter segment"},
        {360, 228, {58, 35, 41}, "unlit meter segment"},
        // Colours with an alpha blend as premultiplied over the card (29, 18, 22).
        {415, 228, {131, 37, 53}, "peak mark: (115, 27, 41, 115)", 2},
        {60, 455, {119, 35, 50}, "disabled primary: (102, 24, 37, 102)", 1},
        {188, 460, {41, 27, 32}, "disabled secondary border: (24, 16, 19, 102)", 1},
        {60, 505, {119, 35, 50}, "disabled REC: (102, 24, 37, 102)", 1},
        {270, 505, {114, 104, 107}, "disabled STOP: (97, 93, 94, 102)", 1},
        {50, 260, {255, 209, 102}, "muted chip border"},
        {42, 282, {42, 32, 22}, "muted chip fill"},
        {240, 286, {255, 59, 92}, "status chip fill"},
        {100, 324, {63, 212, 166}, "progress fill"},
        {400, 324, {42, 59, 57}, "progress track"},
    };
    Screenshot s;
    screen_->wait_for(
        w, "widget-gallery", [&](const Screenshot& shot) { return all_match(shot, probes); }, 60s,
        &s);
    ASSERT_EQ(s.width, 1200);
    expect_probes(s, probes);
    screen_->close(w);
    EXPECT_EQ(gallery.wait_exit(30s), 0);
}

}  // namespace
