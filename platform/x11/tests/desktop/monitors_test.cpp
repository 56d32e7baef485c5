// RandR monitors as Xvfb gives them, the primary flag, and the nearest-monitor rule.
#include <gtest/gtest.h>

#include "desktop_fixtures/test_desktop.h"
#include "platform/x11/monitors.h"

#include <X11/extensions/Xrandr.h>
#include <sys/socket.h>

namespace x11 = platform::x11;

// Drives list_monitors, find_monitor and find_monitor_bounds over the fixture's display
// connection, and nearest_monitor on a hand-made table that needs no server. The lookups are
// checked with an id taken from a listing. Their results have two layers that the tests keep
// apart: ok() tells whether the read worked, has_value() whether such a monitor was there.
class X11Monitors : public trevalon_test::PrivateDisplayTest {};

TEST_F(X11Monitors, ListsTheXvfbMonitorAndFindsItAgainById) {
    auto monitors = x11::list_monitors(dpy());
    ASSERT_TRUE(monitors.ok()) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    const auto& m = monitors->front();
    EXPECT_EQ(m.name, "screen");
    EXPECT_EQ(m.bounds.x, 0);
    EXPECT_EQ(m.bounds.y, 0);
    EXPECT_EQ(m.bounds.width, 1920u);
    EXPECT_EQ(m.bounds.height, 1080u);
    EXPECT_FALSE(m.primary);
    // The id is the atom of the monitor's name, so it can be worked out again from the name alone
    // on the same server.
    EXPECT_EQ(m.id, static_cast<std::uint32_t>(XInternAtom(dpy(), "screen", False)));

    auto again = x11::find_monitor(dpy(), m.id);
    ASSERT_TRUE(again.ok()) << again.error();
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ((*again)->bounds.width, 1920u);
    // The listing held one monitor, so this id belongs to none. A miss is a successful read with
    // an empty optional, not an error.
    auto other = x11::find_monitor(dpy(), m.id + 1000);
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_FALSE(other->has_value());

    auto bounds = x11::find_monitor_bounds(dpy(), m.id);
    ASSERT_TRUE(bounds.ok()) << bounds.error();
    ASSERT_TRUE(bounds->has_value());
    EXPECT_EQ(**bounds, m.bounds);
    auto no_bounds = x11::find_monitor_bounds(dpy(), m.id + 1000);
    ASSERT_TRUE(no_bounds.ok()) << no_bounds.error();
    EXPECT_FALSE(no_bounds->has_value());
}

// A list that cannot be read must not pass for a screen without monitors: the capture would
// then call a monitor that is still there gone.
TEST_F(X11Monitors, AnUnreadableListIsAnErrorNotAnEmptyList) {
    auto before = x11::list_monitors(dpy());
    ASSERT_TRUE(before.ok() && before->size() == 1u);
    // Copied while the connection still works: after the shutdown no listing can supply an id to
    // look up.
    const std::uint32_t id = before->front().id;
    ::shutdown(ConnectionNumber(dpy()), SHUT_RDWR);
    // The round trip makes Xlib meet the dead socket here, so the reads below start on a
    // connection already broken.
    XSync(dpy(), False);

    auto monitors = x11::list_monitors(dpy());
    ASSERT_FALSE(monitors.ok()) << monitors->size() << " monitors";
    EXPECT_EQ(monitors.error(), "lecture des moniteurs RandR impossible");
    auto found = x11::find_monitor(dpy(), id);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "lecture des moniteurs RandR impossible");
    auto bounds = x11::find_monitor_bounds(dpy(), id);
    ASSERT_FALSE(bounds.ok());
    EXPECT_EQ(bounds.error(), "lecture des moniteurs RandR impossible");
}

TEST_F(X11Monitors, PrimaryOutputMakesItsMonitorPrimary) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy(), DefaultRootWindow(dpy()));
    ASSERT_NE(resources, nullptr);
    ASSERT_GT(resources->noutput, 0);
    // RandR sets the primary flag on an output, not on a monitor; the listing has to carry it over
    // to the monitor that holds the output.
    XRRSetOutputPrimary(dpy(), DefaultRootWindow(dpy()), resources->outputs[0]);
    XRRFreeScreenResources(resources);
    XSync(dpy(), False);

    auto monitors = x11::list_monitors(dpy());
    ASSERT_TRUE(monitors.ok());
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_TRUE(monitors->front().primary);
    EXPECT_EQ(monitors->front().output_name, "screen");
}

TEST(NearestMonitor, PrefersTheLargestOverlapThenTheNearestCentre) {
    const std::vector<x11::MonitorInfo> two{
        {1, "left", std::nullopt, {0, 0, 1920, 1080}, true},
        {2, "right", std::nullopt, {1920, 0, 2560, 1440}, false},
    };
    struct Case {
        const char* what;
        x11::Rect area;
        std::uint32_t expected;
    };
    // The two monitors meet at x = 1920. The area across them spans 1800 to 2200, so 120 columns
    // lie left and 280 right: 12000 against 28000 pixels, and the right one wins. Areas that
    // overlap neither, and the zero-sized one, fall to the centre distance: (10, 10) is nearer to
    // (960, 540) than to (3200, 720).
    const Case cases[] = {
        {"inside the left one", {100, 100, 200, 200}, 1},
        {"inside the right one", {2000, 100, 200, 200}, 2},
        {"across, mostly right", {1800, 0, 400, 100}, 2},
        {"off screen, right of all", {6000, 0, 100, 100}, 2},
        {"off screen, left of all", {-3000, 0, 100, 100}, 1},
        {"zero-sized, inside the left one", {10, 10, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        const auto* m = x11::nearest_monitor(two, c.area);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->id, c.expected) << c.what;
    }
    // With no monitors there is no nearest one, and callers get a null pointer to check.
    EXPECT_EQ(x11::nearest_monitor({}, {0, 0, 10, 10}), nullptr);
}
