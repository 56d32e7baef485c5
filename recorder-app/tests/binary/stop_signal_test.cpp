// SIGINT, SIGTERM and SIGHUP end a take the way its normal end does: the real binary under
// the test desktop with a moving picture on screen, signalled mid-take, leaves a finished MP4
// that ffprobe reads, prints what the normal end prints and exits with 128 + the signal.
#include <gtest/gtest.h>

// gtest before Xlib, whose macros (None, Bool) break it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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
#include "desktop_fixtures/painting_window.h"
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

fs::path scratch_home(const std::string& name) {
    auto home =
        fs::temp_directory_path() / ("trevalon-signal-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Videos");
    return home;
}

using trevalon_test::probed_seconds;
using trevalon_test::wait_in_log;

// `--record 30` with its home and log, `into` its take: none when the take did not start.
std::unique_ptr<ChildProcess> start_take(const fs::path& home, const fs::path& log,
                                         std::chrono::seconds into, std::string& text) {
    auto run = std::make_unique<ChildProcess>(
        std::vector<std::string>{TREVALON_BINARY, "--record", "30"},
        std::vector<std::string>{"HOME=" + home.string(), "NO_COLOR=1"}, log);
    if (run->pid() <= 0 || !wait_in_log(log, std::regex("enregistrement → "), 60s, text))
        return nullptr;
    std::this_thread::sleep_for(into);
    return run;
}

struct Signalled {
    const char* name;
    int signal;
};

const Signalled kStopSignals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

class StopSignal : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DESKTOP(Display);
        REQUIRE_DESKTOP(Pulse);
        picture_.emplace(100, 100, 320, 240, 0x203040);
        picture_->start_painting(30);
    }
    void TearDown() override { picture_.reset(); }

  private:
    std::optional<capture_test::PaintingWindow> picture_;
};

}  // namespace

TEST_F(StopSignal, EndsARecordTakeAsItsDurationWouldWithTheSignalsExitStatus) {
    for (const auto& s : kStopSignals) {
        SCOPED_TRACE(s.name);
        const auto home = scratch_home(std::string("record-") + s.name);
        const auto log = home / "run.log";
        std::string text;
        auto taking = start_take(home, log, 6s, text);
        ASSERT_TRUE(taking) << text;
        ChildProcess& run = *taking;
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(run.pid(), s.signal);
        const int status = run.wait_exit(30s);
        const auto took = std::chrono::steady_clock::now() - signalled;
        text = test_support::read_file(log);
        EXPECT_EQ(status, 128 + s.signal) << text;

        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            text, m,
            std::regex(
                R"((\S+\.mp4) · \S+ · \d+x\d+ · (\d+) frames · (\d+\.\d) s · (\d+) octets\n)")))
            << text;
        const fs::path file = m[1].str();
        EXPECT_EQ(file.parent_path(), home / "Videos");
        EXPECT_EQ(std::to_string(fs::file_size(file)), m[4].str()) << "the summary's bytes";
        const double seconds = probed_seconds(file);
        std::cout << s.name << ": exit " << status << " after "
                  << std::chrono::duration<double>(took).count() << " s, file of " << seconds
                  << " s\n";
        EXPECT_GE(seconds, 5.0) << file;
        EXPECT_LE(seconds, 8.0) << file;
        EXPECT_EQ(text.find("Error:"), std::string::npos) << text;
        fs::remove_all(home);
    }
}

// A second signal while the file is being finished changes nothing; a third in quick
// succession ends the program at once.
TEST_F(StopSignal, ASecondSignalWaitsForTheFileAThirdEndsAtOnce) {
    for (int signals : {2, 3}) {
        SCOPED_TRACE(signals);
        const auto home = scratch_home("repeated-" + std::to_string(signals));
        const auto log = home / "run.log";
        std::string text;
        auto taking = start_take(home, log, 4s, text);
        ASSERT_TRUE(taking) << text;
        ChildProcess& run = *taking;
        for (int i = 0; i < signals; ++i) {
            ::kill(run.pid(), SIGINT);
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(run.wait_exit(30s), 130);
        text = test_support::read_file(log);
        const bool summary = text.find(" frames · ") != std::string::npos;
        const bool cut = text.find("arrêt immédiat : signal répété") != std::string::npos;
        if (signals == 2) {
            EXPECT_TRUE(summary && !cut) << text;
            const auto files = test_support::mp4_files(home / "Videos");
            ASSERT_EQ(files.size(), 1u);
            EXPECT_GE(probed_seconds(files[0]), 3.0);
        } else {
            EXPECT_TRUE(cut && !summary) << text;
        }
        fs::remove_all(home);
    }
}

TEST_F(StopSignal, AHostAndAJoinerFinishTheirFilesAndLeaveTheSession) {
    trevalon_test::SessionRig rig;
    const auto host_home = scratch_home("host");
    const auto join_home = scratch_home("join");
    ChildProcess host({TREVALON_BINARY, "--host-session", "2", "30", "Match"},
                      rig.env_entries("tok-host", host_home), host_home / "run.log");
    ASSERT_GT(host.pid(), 0);
    std::string host_text, join_text;
    auto code = wait_in_log(host_home / "run.log", std::regex("CODE=(\\S+)\n"), 60s, host_text);
    ASSERT_TRUE(code) << host_text;
    ChildProcess joiner({TREVALON_BINARY, "--join-session", (*code)[1].str()},
                        rig.env_entries("tok-join", join_home), join_home / "run.log");
    ASSERT_GT(joiner.pid(), 0);
    const std::regex started("enregistrement démarré");
    ASSERT_TRUE(wait_in_log(host_home / "run.log", started, 60s, host_text)) << host_text;
    ASSERT_TRUE(wait_in_log(join_home / "run.log", started, 30s, join_text)) << join_text;
    std::this_thread::sleep_for(4s);
    // The joiner first: a host that leaves closes the session, which the joiner then has
    // nothing to leave of.
    auto stop = [](ChildProcess& p, const char* who) {
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(p.pid(), SIGTERM);
        const int status = p.wait_exit(30s);
        std::cout
            << who << ": exit " << status << " after "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count()
            << " s\n";
        return status;
    };
    const int join_status = stop(joiner, "joiner");
    const int host_status = stop(host, "host");
    host_text = test_support::read_file(host_home / "run.log");
    join_text = test_support::read_file(join_home / "run.log");
    EXPECT_EQ(host_status, 128 + SIGTERM) << host_text;
    EXPECT_EQ(join_status, 128 + SIGTERM) << join_text;

    // The host records on while the joiner finishes: only the joiner's take has a known end.
    for (const auto* text : {&host_text, &join_text}) {
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(*text, m, std::regex(R"(enregistré : (.+\.mp4) \(\d+ frames\))")))
            << *text;
        const double seconds = probed_seconds(m[1].str());
        EXPECT_GE(seconds, 3.0) << m[1].str();
        if (text == &join_text) {
            EXPECT_LE(seconds, 8.0) << m[1].str() << '\n' << *text;
        }
    }
    // Both left the session, each with its own token.
    std::vector<std::string> left;
    for (const auto& r : rig.requests_ending("POST", "/leave"))
        left.push_back(r.header("Authorization").value_or(""));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Bearer tok-host", "Bearer tok-join"}));
    fs::remove_all(host_home);
    fs::remove_all(join_home);
}

// The window closes as the user would close it, without asking: the take is finished.
TEST_F(StopSignal, ClosesTheWindowFinishingItsTake) {
    using desktop_fixtures::Rgb;
    using desktop_fixtures::Screenshot;
    const Rgb red{255, 59, 92};
    constexpr int kRecX = 170, kRecY = 722;  // REC in the 1200 × 760 window
    trevalon_test::WindowRig rig(1600, 900);
    ASSERT_TRUE(rig.open("signal-window")) << test_support::read_file(rig.log);
    capture_test::PaintingWindow beside(1250, 100, 300, 300, 0x204060);
    beside.start_painting(30);
    ASSERT_TRUE(rig.screen->wait_for(
        rig.window, "signal-rec-enabled",
        [&](const Screenshot& s) { return s.is(200, kRecY, red, 2); }, 60s))
        << "REC did not turn enabled";
    rig.screen->click(rig.window, kRecX, kRecY);
    ASSERT_TRUE(rig.screen->wait_for(
        rig.window, "signal-take-border",
        [&](const Screenshot& s) { return s.count(0, 300, 1, 500, red) == 200; }, 60s))
        << "no red take border";
    std::this_thread::sleep_for(5s);
    ::kill(rig.app->pid(), SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    const int status = rig.app->wait_exit(60s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    std::cout << "window exit " << status << " after "
              << std::chrono::duration<double>(took).count() << " s\n";
    const std::string text = test_support::read_file(rig.log);
    EXPECT_EQ(status, 128 + SIGTERM) << text;
    EXPECT_NE(text.find("enregistrement finalisé à la fermeture"), std::string::npos) << text;
    const auto files = test_support::mp4_files(rig.home / "Videos");
    ASSERT_EQ(files.size(), 1u) << text;
    EXPECT_GE(probed_seconds(files[0]), 3.0) << files[0];
}
