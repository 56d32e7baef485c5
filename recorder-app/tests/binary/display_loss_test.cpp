// The display's server killed (SIGKILL, as a crash, a logout or a driver reset would end it)
// under the real binary: `--record` mid-take, a host between takes and during one, a joiner
// during one, the window previewing and recording. Every try ends within 10 s with status 1
// and the French error naming the display, and every take it had is finished and plays.
#include <gtest/gtest.h>

// gtest before Xlib, whose macros (None, Bool) break it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/eventually.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "log_and_files.h"
#include "session_rig.h"
#include "test_support/command_output.h"
#include "test_support/files.h"
#include "window_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::ChildProcess;
using desktop_fixtures::PrivateXvfb;

constexpr int kTries = 10;
constexpr auto kEndsWithin = 10s;

fs::path scratch_home(const std::string& name) {
    auto home =
        fs::temp_directory_path() / ("trevalon-loss-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Videos");
    return home;
}

using trevalon_test::probed_seconds;
using trevalon_test::wait_in_log;

// The files of the "enregistré : {} ({} frames)" lines.
std::vector<fs::path> recorded_files(const std::string& text) {
    static const std::regex line(R"(enregistré : (\S+\.mp4) \(\d+ frames\))");
    std::vector<fs::path> files;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it)
        files.emplace_back((*it)[1].str());
    return files;
}

struct Ended {
    int status = -1;
    double seconds = 0;
    std::string log;
    bool terminated = false;  // SIGTERM was sent too
};

// Kills the server, optionally sends SIGTERM right after, and waits for the program's end.
Ended kill_server(PrivateXvfb& xvfb, ChildProcess& app, const fs::path& log, bool then_term) {
    xvfb.kill_now();
    const auto killed = std::chrono::steady_clock::now();
    if (then_term) ::kill(app.pid(), SIGTERM);
    Ended e;
    e.terminated = then_term;
    e.status = app.wait_exit(kEndsWithin);
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    e.log = test_support::read_file(log);
    return e;
}

std::string lost_text(const std::string& display) {
    return "connexion à l'affichage X11 « " + display + " » perdue";
}

// Ended in time, with status 1 and the error printed last. A SIGTERM that the program sees
// before anything has used the dead display ends it as a stop signal does, with 128 + 15.
void expect_lost_display_end(const Ended& e, const std::string& display, const std::string& what) {
    std::cout << what << " : statut " << e.status << " après " << e.seconds << " s\n";
    if (e.terminated && e.status == 128 + SIGTERM) return;
    EXPECT_EQ(e.status, 1) << what << '\n' << e.log;
    EXPECT_NE(e.log.find("Error: " + lost_text(display)), std::string::npos) << what << '\n'
                                                                             << e.log;
}

class DisplayLoss : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DESKTOP(Display);
        REQUIRE_DESKTOP(Pulse);
    }
};

}  // namespace

// Killed 0.5 s to 2.75 s into the take; every other try also gets SIGTERM at once.
TEST_F(DisplayLoss, RecordFinishesItsTakeAndEndsWithTheError) {
    for (int t = 0; t < kTries; ++t) {
        PrivateXvfb xvfb(640, 360);
        REQUIRE_STARTED(!xvfb.display().empty(), "Xvfb");
        const auto home = scratch_home("record");
        const auto log = home / "log.txt";
        ChildProcess app({TREVALON_BINARY, "--record", "20"},
                         {"DISPLAY=" + xvfb.display(), "HOME=" + home.string(), "NO_COLOR=1"}, log);
        std::string text;
        auto started = wait_in_log(log, std::regex(R"(enregistrement → (\S+\.mp4))"), 60s, text);
        ASSERT_TRUE(started) << text;
        const fs::path file = (*started)[1].str();
        std::this_thread::sleep_for(500ms + 250ms * t);
        const Ended e = kill_server(xvfb, app, log, t % 2 == 1);
        expect_lost_display_end(e, xvfb.display(), "--record, essai " + std::to_string(t));
        EXPECT_GT(probed_seconds(file), 0.2) << file << '\n' << e.log;
        fs::remove_all(home);
    }
}

// Takes of 2 s: the server killed right after a take was recorded (between takes), or 1 s
// into one (during a take, which must then be finished and reported).
TEST_F(DisplayLoss, AHostEndsWithTheErrorBetweenOrDuringTakes) {
    trevalon_test::SessionRig rig;
    for (int t = 0; t < kTries; ++t) {
        const bool during = t % 2 == 0;
        PrivateXvfb xvfb(640, 360);
        REQUIRE_STARTED(!xvfb.display().empty(), "Xvfb");
        const auto home = scratch_home("host");
        const auto log = home / "run.log";
        auto env = rig.env_entries("tok-host", home);
        env.push_back("DISPLAY=" + xvfb.display());
        ChildProcess host({TREVALON_BINARY, "--host-session", "1", "2", "Match", "3"}, env, log);
        std::string text;
        if (during) {
            ASSERT_TRUE(wait_in_log(log, std::regex("enregistrement démarré"), 60s, text)) << text;
            std::this_thread::sleep_for(1s);
        } else {
            ASSERT_TRUE(
                wait_in_log(log, std::regex(R"(enregistré : \S+ \(\d+ frames\))"), 60s, text))
                << text;
        }
        const Ended e = kill_server(xvfb, host, log, false);
        const std::string what =
            std::string("--host-session, ") + (during ? "pendant" : "entre") + " les prises";
        expect_lost_display_end(e, xvfb.display(), what);
        const auto files = recorded_files(e.log);
        ASSERT_FALSE(files.empty()) << what << '\n' << e.log;
        for (const auto& f : files) EXPECT_GT(probed_seconds(f), 0.2) << f << '\n' << e.log;
        fs::remove_all(home);
    }
}

// The host on the shared screen, the joiner on its own: the joiner's server killed 1 s into
// their first take, or once that take is recorded (between takes); every third try also
// gets SIGTERM at once.
TEST_F(DisplayLoss, AJoinerEndsWithTheErrorBetweenOrDuringTakes) {
    trevalon_test::SessionRig rig;
    for (int t = 0; t < kTries; ++t) {
        const bool during = t % 2 == 0;
        const auto host_home = scratch_home("host-of-joiner");
        const auto join_home = scratch_home("joiner");
        ChildProcess host({TREVALON_BINARY, "--host-session", "2", "3", "Match", "2"},
                          rig.env_entries("tok-host", host_home), host_home / "run.log");
        std::string host_text, join_text;
        auto code = wait_in_log(host_home / "run.log", std::regex("CODE=(\\S+)\n"), 60s, host_text);
        ASSERT_TRUE(code) << host_text;
        PrivateXvfb xvfb(640, 360);
        REQUIRE_STARTED(!xvfb.display().empty(), "Xvfb");
        auto env = rig.env_entries("tok-join", join_home);
        env.push_back("DISPLAY=" + xvfb.display());
        ChildProcess joiner({TREVALON_BINARY, "--join-session", (*code)[1].str()}, env,
                            join_home / "run.log");
        const std::regex awaited(during ? "enregistrement démarré"
                                        : R"(enregistré : \S+ \(\d+ frames\))");
        ASSERT_TRUE(wait_in_log(join_home / "run.log", awaited, 60s, join_text))
            << join_text << host_text;
        if (during) std::this_thread::sleep_for(1s);
        const Ended e = kill_server(xvfb, joiner, join_home / "run.log", t % 3 == 0);
        expect_lost_display_end(
            e, xvfb.display(),
            std::string("--join-session, ") + (during ? "pendant" : "entre") + " les prises");
        const auto files = recorded_files(e.log);
        ASSERT_EQ(files.size(), 1u) << e.log;
        EXPECT_GT(probed_seconds(files[0]), 0.2) << files[0] << '\n' << e.log;
        fs::remove_all(host_home);
        fs::remove_all(join_home);
    }
}

// The window previewing its screen, or recording it, when that screen's server dies.
TEST_F(DisplayLoss, TheWindowEndsWithTheErrorPreviewingOrRecording) {
    using desktop_fixtures::Rgb;
    using desktop_fixtures::Screenshot;
    const Rgb red{255, 59, 92};
    constexpr int kRecX = 170, kRecY = 722;  // REC in the 1200 × 760 window
    for (int t = 0; t < 2 * kTries; ++t) {
        const bool recording = t % 2 == 1;
        const std::string what =
            std::string("fenêtre ") + (recording ? "pendant une prise" : "en aperçu");
        trevalon_test::WindowRig rig(1600, 900);
        ASSERT_TRUE(rig.open("loss-window")) << test_support::read_file(rig.log);
        ASSERT_TRUE(rig.screen->wait_for(
            rig.window, "loss-rec-enabled",
            [&](const Screenshot& s) { return s.is(200, kRecY, red, 2); }, 60s))
            << "REC did not turn enabled";
        if (recording) {
            rig.screen->click(rig.window, kRecX, kRecY);
            ASSERT_TRUE(rig.screen->wait_for(
                rig.window, "loss-take-border",
                [&](const Screenshot& s) { return s.count(0, 300, 1, 500, red) == 200; }, 60s))
                << "no red take border";
            std::this_thread::sleep_for(1s);
        }
        const std::string display = rig.xvfb.display();
        const Ended e = kill_server(rig.xvfb, *rig.app, rig.log, false);
        // The test's own connection to that server is dead too: it is never used again.
        (void)rig.screen.release();
        expect_lost_display_end(e, display, what);
        const auto files = test_support::mp4_files(rig.home / "Videos");
        if (recording) {
            ASSERT_EQ(files.size(), 1u) << e.log;
            EXPECT_GT(probed_seconds(files[0]), 0.2) << files[0];
        } else {
            EXPECT_TRUE(files.empty()) << e.log;
        }
    }
}
