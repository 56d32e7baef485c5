// The X11 connection: opening errors, error traps (nested, per thread) and surviving
// errors that nobody traps, including the loss of the connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "platform/x11/display.h"

#include <X11/Xatom.h>

using platform::x11::DisplayConnection;
using platform::x11::ErrorTrap;

namespace {

// Checks what DisplayConnection says when it cannot open, which ErrorTrap receives which error,
// and that neither stray errors nor a lost connection end the process. Errors are provoked on
// purpose with a window id that no client should own. All tests except the first need a running
// desktop, and each opens its own connections, so a broken one does not affect the next test.
constexpr ::Window kNoSuchWindow = 0x7ffffff0;

DisplayConnection open_or_die() {
    auto d = DisplayConnection::open();
    if (!d) ADD_FAILURE() << d.error().message();
    return std::move(d).value();
}

// A request that fails with BadWindow on a window that does not exist.
void poke_missing_window(::Display* dpy) {
    // This request waits for a reply, so the error has already been handled when the call returns,
    // without an XSync.
    XWindowAttributes attrs;
    XGetWindowAttributes(dpy, kNoSuchWindow, &attrs);
}

}  // namespace

TEST(X11Display, OpenErrorsSayWhatFailed) {
    const char* saved = std::getenv("DISPLAY");
    // Copied because the pointer from getenv may no longer be valid after unsetenv.
    std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    auto missing = DisplayConnection::open();
    // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests
    // would find no DISPLAY.
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "aucun affichage X11 : la variable DISPLAY n'est pas définie");

    auto bad = DisplayConnection::open(":4242");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "impossible d'ouvrir l'affichage X11 « :4242 »");
}

TEST(X11Display, TrapReportsTheFirstErrorOnceAndNests) {
    REQUIRE_DESKTOP(Display);
    DisplayConnection d = open_or_die();
    ErrorTrap outer(d);
    {
        ErrorTrap inner(d);
        poke_missing_window(d);
        auto e = inner.check();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->error_code, BadWindow);
        EXPECT_EQ(e->resource_id, kNoSuchWindow);
        EXPECT_FALSE(e->text.empty());
        EXPECT_FALSE(inner.check().has_value()) << "check clears the error";
    }
    EXPECT_FALSE(outer.check().has_value()) << "the inner trap took the error";
    // The outer trap must still work after an inner one has come and gone.
    poke_missing_window(d);
    EXPECT_TRUE(outer.check().has_value());
}

TEST(X11Display, UntrappedErrorsDoNotEndTheProcess) {
    REQUIRE_DESKTOP(Display);
    DisplayConnection d = open_or_die();
    // Mapping has no reply, so its error arrives later, unlike that of the next call; the test
    // covers both kinds.
    XMapWindow(d, kNoSuchWindow);
    poke_missing_window(d);
    // Brings in both errors before the new trap exists, so none can reach it late.
    XSync(d, False);
    ErrorTrap trap(d);
    EXPECT_FALSE(trap.check().has_value()) << "earlier errors are not counted by a new trap";
}

TEST(X11Display, TrapsOfSeveralThreadsSeeOnlyTheirOwnErrors) {
    REQUIRE_DESKTOP(Display);
    // The threads only count mismatches, and the main thread judges the total after joining them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            auto d = DisplayConnection::open();
            if (!d) {
                ++wrong;
                return;
            }
            // Threads 0 and 2 provoke errors while 1 and 3 make valid requests, so an error that
            // strays to another thread's trap shows up as a mismatch.
            const bool failing = t % 2 == 0;
            for (int i = 0; i < 200; ++i) {
                ErrorTrap trap(*d);
                if (failing) {
                    poke_missing_window(*d);
                } else {
                    XWindowAttributes attrs;
                    XGetWindowAttributes(*d, d->root(), &attrs);
                }
                if (trap.check().has_value() != failing) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Connections opened and closed on several threads at once: a new connection may come back at
// the address of one just closed on another thread, and must still get its own errors.
TEST(X11Display, TrapsOfConnectionsOpenedWhileOthersCloseGetTheirErrors) {
    REQUIRE_DESKTOP(Display);
    std::atomic<int> missed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&missed] {
            // Four threads with 150 rounds each make 600 connections, which gives addresses many
            // chances to be reused.
            for (int i = 0; i < 150; ++i) {
                auto d = DisplayConnection::open();
                if (!d) {
                    ++missed;
                    return;
                }
                // Declared after d, so it is destroyed before the connection closes at the end of
                // each round.
                ErrorTrap trap(*d);
                poke_missing_window(*d);
                if (!trap.check()) ++missed;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(missed.load(), 0);
}

TEST(X11Display, LostConnectionMarksTheDisplayBrokenWithoutExiting) {
    REQUIRE_DESKTOP(Display);
    DisplayConnection d = open_or_die();
    EXPECT_FALSE(d.is_broken());
    ::shutdown(ConnectionNumber(d.get()), SHUT_RDWR);
    // Xlib notices the closed socket only when it uses it, and this round trip makes it do so.
    XSync(d, False);
    EXPECT_TRUE(d.is_broken());
    XWindowAttributes attrs;
    XGetWindowAttributes(d, d.root(), &attrs);  // a dead connection answers nothing, harmlessly
    // Being broken belongs to one connection; a new one to the same server must start sound.
    DisplayConnection other = open_or_die();
    EXPECT_FALSE(other.is_broken());
}

TEST(X11Display, InternsAtomsInOneRoundTrip) {
    REQUIRE_DESKTOP(Display);
    DisplayConnection d = open_or_die();
    std::array<const char*, 3> names{"WM_NAME", "WM_CLASS", "TREVALON_NO_SUCH_ATOM_42"};
    // With only_if_exists set, the unknown third name yields None instead of creating an atom.
    auto atoms = platform::x11::intern_atoms(d, names, /*only_if_exists=*/true);
    ASSERT_EQ(atoms.size(), 3u);
    // WM_NAME and WM_CLASS are predefined atoms with fixed numbers, so this also proves that
    // results keep the order of the names.
    EXPECT_EQ(atoms[0], static_cast<::Atom>(XA_WM_NAME));
    EXPECT_EQ(atoms[1], static_cast<::Atom>(XA_WM_CLASS));
    EXPECT_EQ(atoms[2], static_cast<::Atom>(None));
}
