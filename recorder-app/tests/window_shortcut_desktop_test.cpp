// The marker shortcut taken from the keyboard in the real binary's window on a private Xvfb:
// "Modifier" then Ctrl+F9 registers Ctrl+F9 (another client can no longer grab it) and writes it
// to the settings file, and the next start registers it again from there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "desktop_fixtures/x_clients.h"
#include "hosting_window.h"
#include "test_support/files.h"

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

}  // namespace
