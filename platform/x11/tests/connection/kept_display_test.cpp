// The process's kept X connection: a resetting server (Xvfb's default) keeps its atoms, so its
// monitor ids, across the short-lived connections of listings and captures; and the one open
// function tries a refused open again within its budget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/painting_window.h"
#include "platform/x11/display_open.h"
#include "platform/x11/kept_display.h"
#include "platform/x11/screen_sources.h"
#include "platform/x11/stream_capture.h"

using namespace platform::x11;
using namespace std::chrono_literals;

namespace {

// Stands for a connection; open_display_retrying never looks inside it.
alignas(16) char fake_connection[64];

// An open that fails `failures` times before it succeeds (never when negative).
struct FlakyOpen {
    int failures;
    int calls = 0;
    ::Display* operator()(const char*) {
        ++calls;
        if (failures < 0 || calls <= failures) return nullptr;
        return reinterpret_cast<::Display*>(fake_connection);
    }
};

// A client of its own, as another program on the desktop would be.
::Display* outside_client() {
    return open_display_retrying(std::getenv("DISPLAY"),
                                 [](const char* n) { return XOpenDisplay(n); });
}

// Built in two steps: GCC 12 at -O3 warns falsely on ":" + std::to_string(n).
std::string display_name(int number) {
    std::string name = ":";
    name += std::to_string(number);
    return name;
}

int free_display_number() {
    for (int n = 300; n < 400; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (access(socket.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0) return n;
    }
    return -1;
}

// Starts Xvfb on a given display number after a delay, on a thread of its own.
class LateXvfb {
  public:
    LateXvfb(int number, std::chrono::milliseconds delay)
        : started_(std::chrono::steady_clock::now()), spawner_([this, number, delay] {
              std::this_thread::sleep_for(delay);
              std::vector<std::string> args{"Xvfb", display_name(number), "-nolisten", "tcp"};
              std::vector<char*> argv;
              for (auto& a : args) argv.push_back(a.data());
              argv.push_back(nullptr);
              posix_spawn_file_actions_t actions;
              posix_spawn_file_actions_init(&actions);
              posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
              spawned_after_ = std::chrono::steady_clock::now() - started_;
              if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
                  pid_ = -1;
              posix_spawn_file_actions_destroy(&actions);
          }) {}
    ~LateXvfb() {
        if (spawner_.joinable()) spawner_.join();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::chrono::steady_clock::duration spawned_after() {
        if (spawner_.joinable()) spawner_.join();
        return spawned_after_;
    }

  private:
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::duration spawned_after_{};
    pid_t pid_ = -1;
    std::thread spawner_;
};

void start_and_stop_a_monitor_capture(std::uint32_t monitor) {
    ASSERT_TRUE(stream_capture_supported().ok());
    auto item = StreamCapture::create_item({StreamSource::Kind::Monitor, monitor});
    ASSERT_TRUE(item.ok()) << item.error().text;
    auto capture = std::move(item).value();
    auto session = capture->create_session(capture->item_width(), capture->item_height(), {});
    ASSERT_TRUE(session.ok()) << session.error().text;
    ASSERT_TRUE(capture->start_capture().ok());
}

}  // namespace

TEST(DisplayOpen, RefusedOpensAreTriedAgainWithinTheBudget) {
    struct Case {
        int failures;
        bool opened;
        int min_calls, max_calls;
    };
    // With a pause of 5 ms, a budget of 200 ms leaves room for at most 41 calls.
    for (auto c : {Case{0, true, 1, 1}, Case{3, true, 4, 4}, Case{-1, false, 2, 41}}) {
        FlakyOpen flaky{c.failures};
        ::Display* got = open_display_retrying(":77", std::ref(flaky), 200ms, 5ms);
        EXPECT_EQ(got != nullptr, c.opened) << "failures " << c.failures;
        EXPECT_GE(flaky.calls, c.min_calls) << "failures " << c.failures;
        EXPECT_LE(flaky.calls, c.max_calls) << "failures " << c.failures;
    }
}

TEST(DisplayOpen, AServerThatComesAFewHundredMillisecondsLaterIsReached) {
    const int number = free_display_number();
    ASSERT_GT(number, 0) << "no free display number";
    const std::string name = display_name(number);
    LateXvfb late(number, 300ms);
    ::Display* dpy = open_display_retrying(
        name, [](const char* n) { return XOpenDisplay(n); }, 10s, kDisplayOpenPause);
    ASSERT_NE(dpy, nullptr) << "the server never answered";
    EXPECT_GT(late.spawned_after(), 250ms) << "the first tries must have found no server";
    XCloseDisplay(dpy);
}

TEST(KeptDisplay, AResettingServerKeepsItsAtomsWhileTheProcessLives) {
    capture_test::SizedXvfb server(800, 600);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");

    auto listed = list_screen_sources();
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    ASSERT_FALSE(listed->monitors.empty());
    const std::uint32_t monitor = listed->monitors.front().id;
    start_and_stop_a_monitor_capture(monitor);

    // Our connections to it are all closed but the kept one: an outside client now leaving
    // would make a server with no other client reset and forget every atom.
    ::Display* side = outside_client();
    ASSERT_NE(side, nullptr);
    const ::Atom probe = XInternAtom(side, "TREVALON_KEPT_PROBE", False);
    XCloseDisplay(side);

    start_and_stop_a_monitor_capture(monitor);
    auto again = list_screen_sources();
    ASSERT_TRUE(again.ok()) << again.error().text;
    ASSERT_FALSE(again->monitors.empty());
    EXPECT_EQ(again->monitors.front().id, monitor) << "the monitor came back under another id";

    side = outside_client();
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(XInternAtom(side, "TREVALON_KEPT_PROBE", True), probe) << "the server was reset";
    XCloseDisplay(side);
}

TEST(KeptDisplay, IsOpenedAgainOnceItsServerHasGone) {
    {
        capture_test::SizedXvfb server(640, 480);
        REQUIRE_STARTED(server.ok(), "a private Xvfb");
        auto listed = list_screen_sources();
        ASSERT_TRUE(listed.ok()) << listed.error().text;
    }
    // Another server, most likely under the number just freed: the connection kept to the
    // first one is dead and must not answer for the second.
    capture_test::SizedXvfb server(320, 240);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    auto listed = list_screen_sources();
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    ASSERT_FALSE(listed->monitors.empty());
    EXPECT_EQ(listed->monitors.front().bounds.width, 320u);
}
