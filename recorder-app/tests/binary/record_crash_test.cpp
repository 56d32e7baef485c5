// What a take leaves on disk when `trevalon --record` does not get to finish it: killed
// mid-take, or on a disk that fills up. The real binary under the test desktop, a screen that
// changes every frame, the file checked with ffprobe.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/eventually.h"
#include "desktop_fixtures/painting_window.h"
#include "desktop_fixtures/small_disk.h"
#include "fake_reports/fake_reports.h"
#include "test_support/command_output.h"
#include "test_support/files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path scratch_home(const std::string& name) {
    auto home = fs::temp_directory_path() /
                ("trevalon-record-crash-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    return home;
}

// How long the file plays: the presentation time of its last video packet, and how many
// pictures decode without error in its first `seconds`.
struct Played {
    double last_picture = 0;
    int decoded = 0;
    std::string errors;
};

std::string shell_quoted(const fs::path& file) {
    // Built in place: GCC 12 at -O3 warns falsely on "'" + text + "'".
    std::string out(1, '\'');
    out.append(file.string()).push_back('\'');
    return out;
}

double last_picture(const fs::path& file) {
    auto times = test_support::command_output(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
        shell_quoted(file) + " 2>/dev/null");
    std::istringstream lines(times);
    double last = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            last = std::max(last, std::stod(line));
    return last;
}

Played played(const fs::path& file, double seconds) {
    Played p;
    const std::string quoted = shell_quoted(file);
    p.last_picture = last_picture(file);
    auto frames = test_support::command_output(
        "ffprobe -v error -select_streams v:0 -read_intervals %+" + std::to_string(seconds) +
        " -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + quoted);
    if (!frames.empty() && std::isdigit(static_cast<unsigned char>(frames[0])))
        p.decoded = std::stoi(frames);
    p.errors = test_support::command_output("ffmpeg -v error -t " + std::to_string(seconds) +
                                            " -i " + quoted + " -f null - 2>&1");
    return p;
}

std::string read_log(const fs::path& log) {
    return test_support::read_file(log);
}

}  // namespace

// SIGKILL once 4 s of a 30 s take have reached the disk: no chance to finish the file, yet it
// keeps all of that. Waiting for the disk, not for a clock, holds on a loaded machine too.
TEST(RecordCrash, KilledMidTakeLeavesAFileThatPlays) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    capture_test::PaintingWindow screen(0, 0, 1920, 1080, 0x203040);
    screen.start_painting(30);
    auto home = scratch_home("kill");
    fs::create_directories(home / "Videos");
    desktop_fixtures::ChildProcess child({TREVALON_BINARY, "--record", "30"},
                                         {"HOME=" + home.string(), "NO_COLOR=1"}, home / "log.txt");
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(desktop_fixtures::eventually(
        [&] { return read_log(home / "log.txt").find("enregistrement → ") != std::string::npos; },
        40s, 20ms))
        << read_log(home / "log.txt");
    ASSERT_TRUE(desktop_fixtures::eventually(
        [&] {
            auto files = test_support::mp4_files(home / "Videos");
            return files.size() == 1 && last_picture(files[0]) >= 4.0;
        },
        90s, 250ms))
        << read_log(home / "log.txt");
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    child.wait_exit(10s);
    const std::string log = read_log(home / "log.txt");
    ASSERT_NE(log.find("encodage démarré"), std::string::npos) << log;

    auto files = test_support::mp4_files(home / "Videos");
    ASSERT_EQ(files.size(), 1u) << log;
    // The plain copy written beside the fragments had no name: nothing of it is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "Videos"), fs::directory_iterator()), 1);
    auto p = played(files[0], 4.0);
    EXPECT_GE(p.last_picture, 4.0) << log;
    // 120 slots; a loaded machine drops some, as RecordMode's tests allow.
    EXPECT_GE(p.decoded, 30);
    EXPECT_EQ(p.errors, "");
    // Its header was kept up to date: a reader that trusts it (GStreamer) sees what plays.
    const std::string discovered =
        test_support::command_output("gst-discoverer-1.0 '" + files[0].string() + "'");
    std::smatch length;
    ASSERT_TRUE(std::regex_search(discovered, length, std::regex(R"(Duration: 0:00:(\d+\.\d+))")))
        << discovered;
    EXPECT_NEAR(std::stod(length[1]), p.last_picture, 2.0) << discovered;
    fs::remove_all(home);
}

// SIGKILL in the first moments of a take, from "encodage démarré": what is left among the
// recordings plays, its first picture at 0 and its sound's priming skipped as in a finished
// file, or nothing is left at all; never a file that nothing opens.
TEST(RecordCrash, KilledInItsFirstMomentsLeavesAFileThatPlaysOrNone) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    capture_test::PaintingWindow screen(0, 0, 1920, 1080, 0x203040);
    screen.start_painting(30);
    for (const auto after : {300ms, 1000ms, 1500ms}) {
        SCOPED_TRACE(std::to_string(after.count()) + " ms after the encoder started");
        auto home = scratch_home("early-kill");
        fs::create_directories(home / "Videos");
        desktop_fixtures::ChildProcess child({TREVALON_BINARY, "--record", "30"},
                                             {"HOME=" + home.string(), "NO_COLOR=1"},
                                             home / "log.txt");
        ASSERT_GT(child.pid(), 0);
        ASSERT_TRUE(desktop_fixtures::eventually(
            [&] {
                return read_log(home / "log.txt").find("encodage démarré") != std::string::npos;
            },
            40s, 5ms))
            << read_log(home / "log.txt");
        std::this_thread::sleep_for(after);
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        child.wait_exit(10s);

        const auto entries =
            std::distance(fs::directory_iterator(home / "Videos"), fs::directory_iterator());
        auto files = test_support::mp4_files(home / "Videos");
        EXPECT_EQ(entries, static_cast<long>(files.size())) << "something else was left";
        ASSERT_LE(files.size(), 1u);
        if (files.empty()) {
            fs::remove_all(home);
            continue;
        }
        const std::string quoted = shell_quoted(files[0]);
        auto first = [&](const char* stream) {
            return test_support::command_output(
                "ffprobe -v error -select_streams " + std::string(stream) +
                " -show_entries packet=pts_time -of csv=p=0 " + quoted +
                " | grep -oE '^-?[0-9.]+' | sort -g | head -n 1");
        };
        EXPECT_EQ(first("v"), "0.000000\n") << read_log(home / "log.txt");
        EXPECT_EQ(first("a"), "-0.021333\n");
        fs::remove_all(home);
    }
}

// A full disk ends the take at its first failed write: the error says why, the run exits at
// once, and the error report carries the reason.
TEST(RecordCrash, AFullDiskEndsTheRunAtTheFirstFailedWrite) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    desktop_fixtures::SmallDisk disk(16 * 1024);
    REQUIRE_SMALL_DISK(disk);
    capture_test::PaintingWindow screen(0, 0, 1920, 1080, 0x203040);
    screen.start_painting(30);
    fake_reports::FakeReportReceiver reports;
    auto home = scratch_home("full");
    fs::create_directory_symlink(disk.path(), home / "Videos");
    desktop_fixtures::ChildProcess child(
        {TREVALON_BINARY, "--record", "30"},
        {"HOME=" + home.string(), "NO_COLOR=1", "MW_SENTRY_DSN=" + reports.dsn()},
        home / "log.txt");
    ASSERT_GT(child.pid(), 0);

    const std::string reason = "FFmpeg : No space left on device";
    std::chrono::steady_clock::time_point failed;
    ASSERT_TRUE(desktop_fixtures::eventually(
        [&] {
            failed = std::chrono::steady_clock::now();
            return read_log(home / "log.txt").find(reason) != std::string::npos;
        },
        40s, 20ms))
        << read_log(home / "log.txt");
    const int status = child.wait_exit(2s);
    const auto exited = std::chrono::steady_clock::now();
    const std::string log = read_log(home / "log.txt");
    EXPECT_EQ(status, 1) << "still running 2 s after the failed write\n" << log;
    EXPECT_LT(exited - failed, 2s);
    EXPECT_TRUE(std::regex_search(
        log, std::regex("\nError: enregistrement interrompu : libx264, encodage (vidéo|audio) : " +
                        reason + "\n")))
        << log;

    ASSERT_TRUE(reports.wait_for_events(1, 5s)) << ::testing::PrintToString(reports.rejections());
    bool reported = false;
    for (const auto& e : reports.events())
        if (e.value("message", nlohmann::json::object()).value("formatted", "").find(reason) !=
            std::string::npos)
            reported = true;
    EXPECT_TRUE(reported) << ::testing::PrintToString(reports.events());
    // The take is not deleted: what the disk held is still there.
    EXPECT_EQ(test_support::mp4_files(disk.path()).size(), 1u);
    fs::remove_all(home);
}

// SIGKILL at the end of a take, its index-first copy named beside the recording but not yet
// renamed over it: the recording stays, and the next take removes the copy.
TEST(RecordCrash, ACopyLeftByAKillAtTheEndOfATakeIsGoneOnceTheNextTakeStarts) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    capture_test::PaintingWindow screen(0, 0, 640, 480, 0x203040);
    screen.start_painting(30);
    auto home = scratch_home("copy");
    const fs::path videos = home / "Videos";
    fs::create_directories(videos);
    const auto hidden_copies = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(videos))
            if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
        return names;
    };
    {
        desktop_fixtures::ChildProcess killed({TREVALON_BINARY, "--record", "2"},
                                              {"HOME=" + home.string(), "NO_COLOR=1",
                                               std::string("LD_PRELOAD=") + KILL_AT_COPY_RENAME},
                                              home / "killed.txt");
        ASSERT_GT(killed.pid(), 0);
        EXPECT_EQ(killed.wait_exit(60s), -1) << "killed, not ended\n"
                                             << read_log(home / "killed.txt");
    }
    const auto first = test_support::mp4_files(videos);
    ASSERT_EQ(first.size(), 1u) << read_log(home / "killed.txt");
    ASSERT_EQ(hidden_copies(),
              std::vector<std::string>{"." + first[0].filename().string() + ".remux"})
        << "the kill came between the naming and the rename";

    desktop_fixtures::ChildProcess next({TREVALON_BINARY, "--record", "1"},
                                        {"HOME=" + home.string(), "NO_COLOR=1"}, home / "next.txt");
    ASSERT_EQ(next.wait_exit(60s), 0) << read_log(home / "next.txt");
    EXPECT_TRUE(hidden_copies().empty());
    const auto files = test_support::mp4_files(videos);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) EXPECT_EQ(played(file, 1.0).errors, "") << file;
    fs::remove_all(home);
}
