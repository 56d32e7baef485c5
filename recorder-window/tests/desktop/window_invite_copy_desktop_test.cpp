// The invite chip of the real binary's top bar on a private Xvfb: once the window hosts a
// session, "Copier" puts the invite code on the X clipboard, read back by another client.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "desktop_fixtures/x_clients.h"
#include "fake_morwick/fake_morwick.h"
#include "hosting_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::Box;
using desktop_fixtures::ChildProcess;
using desktop_fixtures::Screenshot;

// The invite chip's code section, filled (42,26,31), in the top bar's right half.
Box invite_code_section(const Screenshot& s) {
    Box b = s.find_runs(s.width / 2, 0, s.width, 56, {42, 26, 31}, 30);
    if (b.height() < 28) return Box{};
    return b;
}

TEST(WindowInviteCopy, CopierPutsTheSessionsInviteCodeOnTheClipboard) {
    REQUIRE_DESKTOP(Display);
    desktop_fixtures::PrivateXvfb xvfb;
    REQUIRE_STARTED(!xvfb.display().empty(), "a private Xvfb");
    desktop_fixtures::WindowDriver screen(xvfb.display(),
                                          fs::path(TREVALON_BUILD_DIR) / "test-artefacts");
    ASSERT_TRUE(screen.connected());
    fake_morwick::FakeMorwick fake;
    fake.add_user({"tok-host", "u-host", "hôte"});
    fs::path home = fs::temp_directory_path() / ("trevalon-invite-" + std::to_string(getpid()));
    fs::remove_all(home);
    ChildProcess app({TREVALON_BINARY},
                     trevalon_test::window_env(xvfb.display(), home, fake.base_url(), "tok-host"),
                     home / "window.log");
    unsigned long w = screen.find_window("Morwick Companion", 30s);
    ASSERT_NE(w, 0u) << "the window did not appear";

    auto session = trevalon_test::create_session_by_button(screen, w, fake, "invite-entry");
    ASSERT_TRUE(session) << "no session was created";
    ASSERT_FALSE(session->invite_code.empty());
    Box code;
    ASSERT_TRUE(screen.wait_for(
        w, "invite-chip",
        [&](const Screenshot& s) { return !(code = invite_code_section(s)).empty(); }, 60s))
        << "no invite chip in the top bar";
    // Nothing owns the clipboard of this display yet: the read below can tell.
    EXPECT_FALSE(desktop_fixtures::clipboard_text(xvfb.display()));

    // "Copier" is the section right of the code. The bar settles its layout a frame after it
    // changes, so the chip is found again before every click; a click lost under load is
    // clicked again.
    std::optional<std::string> copied;
    for (int attempt = 0; attempt < 5 && copied != session->invite_code; ++attempt) {
        Screenshot now = screen.grab(w);
        if (Box again = invite_code_section(now); !again.empty()) code = again;
        screen.click(w, code.x1 + 20, code.cy());
        desktop_fixtures::eventually(
            [&] { return (copied = desktop_fixtures::clipboard_text(xvfb.display())).has_value(); },
            10s);
    }
    screen.grab(w, "invite-copied");
    EXPECT_EQ(copied, session->invite_code);

    screen.close(w);
    EXPECT_EQ(app.wait_exit(30s), 0);
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
