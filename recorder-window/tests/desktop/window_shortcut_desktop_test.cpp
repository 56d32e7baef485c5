// The marker shortcut taken from the keyboard in the real binary's window on a private Xvfb:
// "Modifier" then Ctrl+F9 registers Ctrl+F9 (another client can no longer grab it) and writes it
// to the settings file, and the next start registers it again from there; Tab during a capture
// is the capture's and moves no keyboard focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "desktop_fixtures/x_clients.h"
#include "hosting_window.h"
#include "test_support/files.h"
#include "window_rig.h"

// Xlib last: its macros (None, Bool) break the headers above.
#include <X11/X.h>
#include <X11/keysym.h>

namespace {

using test_support::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::Box;
using desktop_fixtures::ChildProcess;
using desktop_fixtures::eventually;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;

// "Modifier": the lowest bordered (61,40,48) button at the right of the settings panel.
Box modify_button(const Screenshot& s) {
    Box b = s.find(150, 590, 300, s.height - 80, {61, 40, 48});
    if (b.height() < 28 || b.width() < 50) return Box{};
    return b;
}

// While capturing, the shortcut row reads "Appuie sur la touche…" in mint, left of the button.
bool capturing(const Screenshot& s, const Box& button) {
    for (int y = button.y0; y <= button.y1; ++y)
        for (int x = 16; x < button.x0; ++x) {
            auto c = s.at(x, y);
            if (c.g > c.r + 80 && c.b > c.r + 60) return true;
        }
    return false;
}

TEST(WindowShortcut, CtrlF9TakenAfterModifierIsRegisteredSavedAndUsedAtTheNextStart) {
    REQUIRE_DESKTOP(Display);
    desktop_fixtures::PrivateXvfb xvfb;
    REQUIRE_STARTED(!xvfb.display().empty(), "a private Xvfb");
    const std::string& display = xvfb.display();
    desktop_fixtures::WindowDriver screen(display, fs::path(TREVALON_BUILD_DIR) / "test-artefacts");
    ASSERT_TRUE(screen.connected());
    fs::path home = fs::temp_directory_path() / ("trevalon-shortcut-" + std::to_string(getpid()));
    fs::remove_all(home);
    // No service: nothing here needs one.
    auto env = trevalon_test::window_env(display, home, "http://127.0.0.1:9", "");
    env.push_back("MW_MARKER_KEY=");
    auto grab_free = [&](unsigned long sym, unsigned mods) {
        return desktop_fixtures::key_grab_is_free(display, sym, mods);
    };

    {
        ChildProcess first({TREVALON_BINARY}, env, home / "first.log");
        unsigned long w = screen.find_window("Morwick Companion", 30s);
        ASSERT_NE(w, 0u) << "the window did not appear";
        // The window registers its shortcut before its first frame: a probe of a key grab
        // any earlier could take the key from under it.
        Box button;
        ASSERT_TRUE(screen.wait_for(
            w, "shortcut-idle",
            [&](const Screenshot& s) { return !(button = modify_button(s)).empty(); }, 60s))
            << "no \"Modifier\" button";
        // The default F8 is held by the window; Ctrl+F9 is free.
        EXPECT_FALSE(grab_free(XK_F8, 0)) << "F8 not grabbed";
        EXPECT_TRUE(grab_free(XK_F9, ControlMask));

        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            screen.click(w, button.cx(), button.cy());
            started = screen.wait_for(
                w, "shortcut-capturing", [&](const Screenshot& s) { return capturing(s, button); },
                10s);
        }
        ASSERT_TRUE(started) << "\"Modifier\" did not start the capture";
        // Capturing releases the old shortcut.
        EXPECT_TRUE(eventually([&] { return grab_free(XK_F8, 0); }, 10s));

        // A press lost under load does no harm: the capture ends at the first one it takes.
        const fs::path settings = home / "settings.txt";
        bool saved = false;
        for (int attempt = 0; attempt < 5 && !saved; ++attempt) {
            screen.key("ctrl+F9");
            saved = eventually(
                [&] {
                    return read_file(settings).find("marker_shortcut=control+F9\n") !=
                           std::string::npos;
                },
                10s);
        }
        screen.grab(w, "shortcut-taken");
        ASSERT_TRUE(saved) << "Ctrl+F9 not saved: " << read_file(settings);
        EXPECT_EQ(read_file(settings),
                  "# Réglages du Morwick Companion\n"
                  "marker_shortcut=control+F9\n"
                  "marker_shortcut_label=Ctrl+F9\n");
        EXPECT_FALSE(grab_free(XK_F9, ControlMask)) << "Ctrl+F9 saved but not registered";
        EXPECT_TRUE(grab_free(XK_F8, 0));

        screen.close(w);
        EXPECT_EQ(first.wait_exit(30s), 0);
    }
    EXPECT_TRUE(grab_free(XK_F9, ControlMask)) << "still held after the window ended";

    ChildProcess second({TREVALON_BINARY}, env, home / "second.log");
    unsigned long w = screen.find_window("Morwick Companion", 30s);
    ASSERT_NE(w, 0u) << "the window did not appear again";
    ASSERT_TRUE(screen.wait_for(
        w, "shortcut-next-start", [](const Screenshot& s) { return !modify_button(s).empty(); },
        60s));
    EXPECT_FALSE(grab_free(XK_F9, ControlMask)) << "the next start did not register Ctrl+F9";
    EXPECT_TRUE(grab_free(XK_F8, 0));
    screen.close(w);
    EXPECT_EQ(second.wait_exit(30s), 0);
    std::error_code ec;
    fs::remove_all(home, ec);
}

// Pixels in the teal of the focus ring and of an edited field's border.
int teal_pixels(const Screenshot& s) {
    return s.count(0, 0, s.width, s.height, Rgb{47, 163, 154});
}

// The amber hint under the shortcut row: the capture's answer to a key it refuses.
bool refusal_shown(const Screenshot& s, const Box& button) {
    for (int y = button.y1; y < std::min(button.y1 + 80, s.height); ++y)
        for (int x = 16; x < 310; ++x) {
            auto c = s.at(x, y);
            if (c.r > 200 && c.g > 150 && c.b < 140 && c.b + 60 < c.g) return true;
        }
    return false;
}

// The toolkit moves the keyboard focus on Tab, into the first text field; during a capture the
// keys are the capture's alone: Tab by itself is refused (it needs Ctrl or Alt) and the capture
// goes on, with no field edited and no focus ring anywhere.
TEST(WindowShortcut, TabDuringACaptureIsRefusedAndMovesNoFocus) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig(1600, 900);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    ASSERT_TRUE(rig.open("shortcut-tab")) << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;
    // Taller than at its start, so that the hints under the shortcut row show without scrolling.
    ASSERT_TRUE(screen.xdotool("windowsize " + std::to_string(w) + " 1200 900"));
    ASSERT_TRUE(eventually([&] { return screen.size(w).second == 900; }, 10s));
    Box button;
    ASSERT_TRUE(screen.wait_for(
        w, "shortcut-tab-idle",
        [&](const Screenshot& s) { return !(button = modify_button(s)).empty(); }, 60s))
        << "no \"Modifier\" button";

    Screenshot shot;
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        screen.click(w, button.cx(), button.cy());
        screen.xdotool("mousemove --window " + std::to_string(w) + " 700 30");
        started = screen.wait_for(
            w, "shortcut-tab-capturing", [&](const Screenshot& s) { return capturing(s, button); },
            10s, &shot);
    }
    ASSERT_TRUE(started) << "\"Modifier\" did not start the capture";
    EXPECT_EQ(teal_pixels(shot), 0) << "a focus ring before any Tab";

    // A press lost under load is pressed again: the refusal shows that one arrived.
    bool refused = false;
    for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
        screen.key("Tab");
        refused = screen.wait_for(
            w, "shortcut-tab-pressed",
            [&](const Screenshot& s) { return refusal_shown(s, button); }, 10s, &shot);
    }
    ASSERT_TRUE(refused) << "Tab never reached the capture";
    // The frames after it too: a field taking the focus would show its border a frame later.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(150ms);
        Screenshot s = screen.grab(w);
        ASSERT_FALSE(s.empty());
        shot = std::move(s);
        EXPECT_EQ(teal_pixels(shot), 0) << "the focus moved, frame " << i;
        EXPECT_TRUE(capturing(shot, button)) << "the capture ended, frame " << i;
    }
    screen.save(shot, "shortcut-tab-during-capture");
    EXPECT_FALSE(read_file(rig.home / "settings.txt").find("marker_shortcut=") != std::string::npos)
        << "Tab alone was taken as the shortcut";
}

}  // namespace
