// A display whose server goes away: threads opening and using connections while a private
// Xvfb is killed (SIGKILL, as a crash or a driver reset), a lost connection used from another
// thread, and a connection opened by someone else (GLFW's) whose event wait must end.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "desktop_fixtures/eventually.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "platform/x11/display.h"
#include "platform/x11/display_loss.h"

namespace {

using namespace std::chrono_literals;
using platform::x11::DisplayConnection;
using platform::x11::ErrorTrap;

// Writing to a server that has gone raises SIGPIPE; the program ignores it from its start.
void ignore_sigpipe_as_the_program_does() {
    ::signal(SIGPIPE, SIG_IGN);
}

// A thread stuck on a dead connection would hang the whole suite: fail and leave at once.
void wait_or_leave(const std::function<bool()>& done, const char* what) {
    if (desktop_fixtures::eventually(done, 15s, 10ms)) return;
    ADD_FAILURE() << what << " : toujours bloqué 15 s après la perte de l'affichage";
    std::_Exit(1);
}

// Open, one request through a trap, close, in a loop until the server has gone. The loop
// also ends once the server is killed: another test's server may take its number at once.
void open_in_a_loop(const std::string& name, std::atomic<int>& opens, std::atomic<bool>& killed,
                    std::atomic<int>& done) {
    while (!killed.load()) {
        auto d = DisplayConnection::open(name);
        if (!d) break;  // the server has gone: nothing to reach any more
        ++opens;
        ErrorTrap trap(*d);
        XInternAtom(*d, "TREVALON_LOSS_PROBE", False);
        (void)trap.check();
    }
    ++done;
}

}  // namespace

TEST(DisplayLoss, ServerKilledUnderOpeningThreadsNeitherEndsNorHangsTheProcess) {
    REQUIRE_DESKTOP(Display);
    ignore_sigpipe_as_the_program_does();
    constexpr int kTries = 10;
    constexpr int kThreads = 6;
    for (int t = 0; t < kTries; ++t) {
        desktop_fixtures::PrivateXvfb xvfb(320, 240);
        REQUIRE_STARTED(!xvfb.display().empty(), "Xvfb");
        std::atomic<int> opens{0}, done{0};
        std::atomic<bool> killed{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back(open_in_a_loop, xvfb.display(), std::ref(opens), std::ref(killed),
                                 std::ref(done));
        // Killed at a different point of the opens each try.
        const int before = 20 + 15 * t;
        ASSERT_TRUE(desktop_fixtures::eventually([&] { return opens.load() >= before; }, 30s))
            << "try " << t;
        xvfb.kill_now();
        killed = true;
        wait_or_leave([&] { return done.load() == kThreads; }, "un thread d'ouverture");
        for (auto& th : threads) th.join();
    }
}

// The thread that meets the loss is not the only one to use the connection: the capture's
// event thread meets it, then its owner tears the capture down.
TEST(DisplayLoss, ALostConnectionAnswersAtOnceOnAnyThread) {
    REQUIRE_DESKTOP(Display);
    ignore_sigpipe_as_the_program_does();
    desktop_fixtures::PrivateXvfb xvfb(320, 240);
    REQUIRE_STARTED(!xvfb.display().empty(), "Xvfb");
    auto opened = DisplayConnection::open(xvfb.display());
    ASSERT_TRUE(opened);
    DisplayConnection d = std::move(opened).value();
    ASSERT_FALSE(d.is_broken());
    const std::uint64_t losses = platform::x11::display_losses(xvfb.display());

    std::thread([&] {
        xvfb.kill_now();
        XSync(d, False);
    }).join();
    EXPECT_TRUE(d.is_broken());
    EXPECT_TRUE(platform::x11::connection_lost(d));
    EXPECT_EQ(platform::x11::display_losses(xvfb.display()), losses + 1);
    EXPECT_TRUE(platform::x11::lost_display().has_value());

    std::atomic<bool> answered{false};
    std::thread other([&] {
        ErrorTrap trap(d);
        XSync(d, False);  // Xlib's own calls too: the display is no longer held by the first
        EXPECT_FALSE(trap.check());
        answered = true;
    });
    wait_or_leave([&] { return answered.load(); }, "le second thread");
    other.join();
    // Never closed: its destruction sends nothing.
}

// GLFW waits for events as `while (!XPending(dpy)) poll(fd)`: on a dead connection the socket
// stays readable and XPending finds nothing, for ever, unless the loss puts an event back.
TEST(DisplayLoss, AnAdoptedConnectionsEventWaitEndsWhenItIsLost) {
    REQUIRE_DESKTOP(Display);
    ignore_sigpipe_as_the_program_does();
    desktop_fixtures::PrivateXvfb xvfb(320, 240);
    REQUIRE_STARTED(!xvfb.display().empty(), "Xvfb");
    platform::x11::install_error_handlers();
    ::Display* dpy = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(dpy, nullptr);
    platform::x11::adopt_display(dpy);

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        while (!XPending(dpy)) {
            pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
            poll(&fd, 1, -1);
        }
        woke = true;
    });
    std::this_thread::sleep_for(50ms);  // into its wait, usually
    xvfb.kill_now();
    wait_or_leave([&] { return woke.load(); }, "l'attente d'événements");
    waiter.join();
    EXPECT_TRUE(platform::x11::connection_lost(dpy));
}

// The texts say what is missing here, in French, with the display's name.
TEST(DisplayLoss, TheLossIsNamedInFrench) {
    EXPECT_EQ(platform::x11::display_lost_message(":7"),
              "connexion à l'affichage X11 « :7 » perdue");
}
