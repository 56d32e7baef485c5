// Top-level windows on a private Xvfb: which are listed (root children or the window
// manager's client list), minimised states, titles, class names, pids, and vanished windows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop_fixtures/test_desktop.h"
#include "platform/x11/windows.h"

namespace x11 = platform::x11;
using namespace trevalon_test;

namespace {

// Creates windows with chosen properties on the fixture's private display, then checks how they
// are read back. list_top_level_windows decides which windows count, and the other functions each
// read one fact about one window. A missing property or a window that has gone reads as nullopt or
// false, never as a failure, because windows of other clients can vanish between the listing and
// the reads. The last test runs both stages while a second connection destroys windows.
class X11Windows : public PrivateDisplayTest {
  protected:
    // A failed listing is recorded as a test failure and gives an empty vector, so the caller's
    // comparison can still run.
    std::vector<::Window> listed() {
        auto windows = x11::list_top_level_windows(dpy());
        EXPECT_TRUE(windows.ok());
        return windows.ok() ? *windows : std::vector<::Window>{};
    }
};

::Window make_override_redirect(::Display* dpy) {
    XSetWindowAttributes attrs{};
    // Marks a window that window managers leave alone, as menus and tooltips do. The server heeds
    // the field only because CWOverrideRedirect is in the value mask.
    attrs.override_redirect = True;
    ::Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    return w;
}

::Window make_input_only(::Display* dpy) {
    // An InputOnly window has no pixels, and the server refuses one whose depth or border width is
    // not 0. The value mask is 0 too, so these attributes are not read.
    XSetWindowAttributes attrs{};
    ::Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, InputOnly,
                               CopyFromParent, 0, &attrs);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    return w;
}

}  // namespace

TEST_F(X11Windows, RootChildrenKeepMappedAndMinimisedUserWindowsOnly) {
    ::Window shown = make_window(dpy(), 0, 0, 100, 100, "shown");
    ::Window withdrawn = make_window(dpy(), 0, 0, 100, 100, "withdrawn", /*map=*/false);
    ::Window iconic = make_window(dpy(), 0, 0, 100, 100, "iconic", /*map=*/false);
    // This window is never mapped, just like the withdrawn one; its WM_STATE is all that sets it
    // apart as minimised.
    set_wm_state(dpy(), iconic, IconicState);
    make_override_redirect(dpy());
    make_input_only(dpy());
    ::Window own = make_window(dpy(), 0, 0, 100, 100, "own");
    // Carries this process's pid, so the listing must leave it out although it is mapped like the
    // first window.
    set_cardinals(dpy(), own, "_NET_WM_PID", XA_CARDINAL, {long(getpid())});
    ::Window desktop = make_window(dpy(), 0, 0, 100, 100, "desktop");
    // Xlib takes 32-bit property items as an array of long, hence the cast of the atom.
    set_cardinals(dpy(), desktop, "_NET_WM_WINDOW_TYPE", XA_ATOM,
                  {long(XInternAtom(dpy(), "_NET_WM_WINDOW_TYPE_DESKTOP", False))});
    (void)withdrawn;

    // Two of the seven windows remain, and the comparison also fixes their order.
    EXPECT_EQ(listed(), (std::vector<::Window>{shown, iconic}));
}

TEST_F(X11Windows, TheWindowManagersClientListReplacesTheRootChildren) {
    ::Window a = make_window(dpy(), 0, 0, 100, 100, "a");
    ::Window b = make_window(dpy(), 0, 0, 100, 100, "b");
    make_window(dpy(), 0, 0, 100, 100, "not managed");
    ::Window gone = make_window(dpy(), 0, 0, 100, 100, "gone");
    // The id stays in the client list set below, which is then stale: the listing must drop it.
    XDestroyWindow(dpy(), gone);
    set_cardinals(dpy(), DefaultRootWindow(dpy()), "_NET_CLIENT_LIST", XA_WINDOW,
                  {long(b), long(gone), long(a)});

    // The result follows the client list's order, b before a, not the order of creation. The
    // unmanaged window is absent although it is mapped on the root.
    EXPECT_EQ(listed(), (std::vector<::Window>{b, a}));
}

TEST_F(X11Windows, MinimisedIsIconicStateOrHidden) {
    struct Case {
        const char* what;
        long wm_state;               // 0: none
        const char* net_state = "";  // "": none
        bool minimised;
    };
    // Either sign is enough by itself: an iconic WM_STATE without a net state, or the hidden atom
    // without any WM_STATE.
    const Case cases[] = {
        {"nothing set", 0, "", false},
        {"WM_STATE normal", NormalState, "", false},
        {"WM_STATE iconic", IconicState, "", true},
        {"_NET_WM_STATE_HIDDEN", 0, "_NET_WM_STATE_HIDDEN", true},
        {"other _NET_WM_STATE", NormalState, "_NET_WM_STATE_MAXIMIZED_VERT", false},
    };
    for (const auto& c : cases) {
        ::Window w = make_window(dpy(), 0, 0, 100, 100, c.what);
        // Left unset for 0, so that a window with no WM_STATE at all is tested apart from one in
        // the normal state.
        if (c.wm_state != 0) set_wm_state(dpy(), w, c.wm_state);
        if (*c.net_state) set_net_wm_state(dpy(), w, c.net_state);
        EXPECT_EQ(x11::is_minimised(dpy(), w), c.minimised) << c.what;
    }
}

TEST_F(X11Windows, TitlePrefersNetWmNameAndConvertsEveryEncodingToUtf8) {
    ::Window both = make_window(dpy(), 0, 0, 100, 100, "Jeu — été");
    // Writes WM_NAME only, so the two title properties now disagree.
    XStoreName(dpy(), both, "old name");
    EXPECT_EQ(x11::window_title(dpy(), both), "Jeu — été");

    ::Window latin1 = make_window(dpy(), 0, 0, 100, 100, "");
    XStoreName(dpy(), latin1, "Caf\xe9");  // WM_NAME is Latin-1 STRING
    EXPECT_EQ(x11::window_title(dpy(), latin1), "Café");

    ::Window broken = make_window(dpy(), 0, 0, 100, 100, "ab\xff");
    // The byte FF cannot occur in UTF-8. It becomes U+FFFD, the bytes EF BF BD, and the letters
    // before it are kept.
    EXPECT_EQ(x11::window_title(dpy(), broken), "ab\xEF\xBF\xBD");

    ::Window untitled = make_window(dpy(), 0, 0, 100, 100, "");
    // An empty title counts as none, so callers get nullopt and not an empty string.
    EXPECT_EQ(x11::window_title(dpy(), untitled), std::nullopt);
}

TEST_F(X11Windows, AppNameIsTheClassOfWmClass) {
    ::Window w = make_window(dpy(), 0, 0, 100, 100, "t");
    EXPECT_EQ(x11::window_app_name(dpy(), w), std::nullopt);
    // WM_CLASS holds an instance name and then a class name; the second is the one reported.
    set_class(dpy(), w, "navigator", "Firefox");
    EXPECT_EQ(x11::window_app_name(dpy(), w), "Firefox");
}

TEST_F(X11Windows, PidCountsOnlyForClientsOfThisMachine) {
    ::Window w = make_window(dpy(), 0, 0, 100, 100, "t");
    EXPECT_EQ(x11::window_pid(dpy(), w), std::nullopt);
    set_cardinals(dpy(), w, "_NET_WM_PID", XA_CARDINAL, {4321});
    // Without WM_CLIENT_MACHINE the pid is taken as local.
    EXPECT_EQ(x11::window_pid(dpy(), w), 4321u);

    char host[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if the name is cut
    // short.
    gethostname(host, sizeof host - 1);
    XChangeProperty(dpy(), w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<unsigned char*>(host), static_cast<int>(strlen(host)));
    EXPECT_EQ(x11::window_pid(dpy(), w), 4321u);

    const char other[] = "some-other-machine.invalid";
    XChangeProperty(dpy(), w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(other), sizeof other - 1);
    // The pid property is still 4321, but on this machine that number could belong to an unrelated
    // process.
    EXPECT_EQ(x11::window_pid(dpy(), w), std::nullopt);
}

TEST_F(X11Windows, BoundsAreInRootCoordinates) {
    ::Window w = make_window(dpy(), 120, 45, 300, 200, "t");
    auto bounds = x11::window_bounds(dpy(), w);
    ASSERT_TRUE(bounds.has_value());
    EXPECT_EQ(bounds->x, 120);
    EXPECT_EQ(bounds->y, 45);
    EXPECT_EQ(bounds->width, 300u);
    EXPECT_EQ(bounds->height, 200u);
}

TEST_F(X11Windows, AVanishedWindowReadsAsAbsent) {
    ::Window w = make_window(dpy(), 0, 0, 100, 100, "t");
    set_class(dpy(), w, "a", "A");
    // Set before the window is destroyed, so that the false expected below comes from its absence
    // and not from a missing state.
    set_wm_state(dpy(), w, IconicState);
    XDestroyWindow(dpy(), w);
    XSync(dpy(), False);
    EXPECT_FALSE(x11::is_minimised(dpy(), w));
    EXPECT_EQ(x11::window_bounds(dpy(), w), std::nullopt);
    EXPECT_EQ(x11::window_title(dpy(), w), std::nullopt);
    EXPECT_EQ(x11::window_app_name(dpy(), w), std::nullopt);
    EXPECT_EQ(x11::window_pid(dpy(), w), std::nullopt);
}

TEST_F(X11Windows, WindowsDestroyedWhileListingNeverEndTheProcess) {
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // A connection of its own lets the destroy requests fall between any two reads made on the
        // fixture's connection.
        auto other = x11::DisplayConnection::open(xvfb_.display());
        if (!other) return;
        while (!done) {
            std::vector<::Window> batch;
            for (int i = 0; i < 20; ++i)
                batch.push_back(make_window(*other, 0, 0, 80, 80, "éphémère"));
            for (::Window w : batch) XDestroyWindow(*other, w);
            XSync(*other, False);
        }
    });
    int reads = 0;
    for (int round = 0; round < 50; ++round) {
        auto windows = x11::list_top_level_windows(dpy());
        ASSERT_TRUE(windows.ok());
        // Any of these ids may already be dead. Xlib's default handler ends the process on a
        // BadWindow error, so each read has to absorb it.
        for (::Window w : *windows) {
            x11::is_minimised(dpy(), w);
            x11::window_bounds(dpy(), w);
            x11::window_title(dpy(), w);
            x11::window_app_name(dpy(), w);
            x11::window_pid(dpy(), w);
            ++reads;
        }
    }
    // Must come before the join, as the thread loops until it sees the flag.
    done = true;
    churn.join();
    // Errors about vanished windows must not be mistaken for the loss of the connection itself.
    EXPECT_FALSE(display_->is_broken());
    SUCCEED() << reads << " window reads";
}
