// Error reporting in the real binary: a nonsense DSN stops it before any log line, a blank
// one starts nothing, and a crash report left by an earlier run is sent at start, cleaned
// of the home folder, without delaying the exit by more than 2 s when nobody answers; a
// damaged one never stops the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fake_reports/fake_reports.h"
#include "run_binary.h"

using fake_reports::FakeReportReceiver;
using trevalon::testing::run_binary;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ReportingEntry : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() /
                ("entry-home-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override { fs::remove_all(home_); }

    std::map<std::string, std::optional<std::string>> env(std::optional<std::string> dsn) const {
        return {{"MW_SENTRY_DSN", std::move(dsn)},
                {"HOME", home_.string()},
                {"XDG_STATE_HOME", std::nullopt},
                {"NO_COLOR", "1"},
                {"SPDLOG_LEVEL", std::nullopt}};
    }
    fs::path state() const { return home_ / ".local" / "state" / "Morwick Companion"; }

    // A crash file as a fatal signal leaves it, with a frame in a library under the home.
    void leave_crash_file() const {
        fs::create_directories(state());
        std::ofstream(state() / "crash-1.txt") << "kind signal\ntime 1765000000\nsignal 11\n"
                                                  "address 0x0\nframe 0x401000\n"
                                                  "symbol _Z8exploseri\nmodule "
                                               << home_.string() << "/jeux/libmod.so\n";
    }

    fs::path home_;
};

}  // namespace

TEST_F(ReportingEntry, NonsenseDsnStopsBeforeAnyLogLine) {
    for (const char* dsn : {"nonsense", "  nonsense  ", "http://127.0.0.1/1"}) {
        auto r = run_binary(TREVALON_BINARY, {"--record", "x"}, env(dsn));
        EXPECT_EQ(r.exit_status, 1) << dsn;
        EXPECT_EQ(r.err, "invalid value for DSN\n") << dsn;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ReportingEntry, BlankOrAbsentDsnStartsNothing) {
    leave_crash_file();
    for (std::optional<std::string> dsn :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \t ")}) {
        auto r = run_binary(TREVALON_BINARY, {"--record", "x"}, env(dsn));
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find(" INFO trevalon: Morwick Companion version=0.4.1\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Error: usage : trevalon --record <secondes>\n"), std::string::npos);
        EXPECT_TRUE(fs::exists(state() / "crash-1.txt")) << "nothing was sent";
    }
}

TEST_F(ReportingEntry, CrashReportOfAnEarlierRunIsSentAtStartAndExitWaitsAtMostTwoSeconds) {
    leave_crash_file();
    FakeReportReceiver receiver;
    receiver.set_hang(true);
    auto start = std::chrono::steady_clock::now();
    auto held = run_binary(TREVALON_BINARY, {"--record", "x"}, env(receiver.dsn()));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(held.exit_status, 1);
    EXPECT_EQ(receiver.requests(), 1u);
    EXPECT_LT(took, 3500ms) << "the release of the client waits at most 2 s";
    EXPECT_TRUE(fs::exists(state() / "crash-1.txt")) << "kept for the next start";

    receiver.set_hang(false);
    auto sent = run_binary(TREVALON_BINARY, {"--record", "x"}, env(receiver.dsn()));
    EXPECT_EQ(sent.exit_status, 1);
    ASSERT_TRUE(receiver.wait_for_events(1, 5s)) << ::testing::PrintToString(receiver.rejections());
    nlohmann::json event;
    for (const auto& e : receiver.events())
        if (e["level"] == "fatal") event = e;
    ASSERT_FALSE(event.is_null());
    EXPECT_EQ(event["release"], "morwick-companion@0.4.1");
    EXPECT_FALSE(event.contains("server_name"));
    const auto& frame = event["exception"]["values"][0]["stacktrace"]["frames"][0];
    EXPECT_EQ(frame["function"], "exploser(int)");
    EXPECT_EQ(frame["package"], "~/jeux/libmod.so");
    EXPECT_FALSE(fs::exists(state() / "crash-1.txt"));
}

TEST_F(ReportingEntry, ADamagedCrashFileNeverStopsTheStartAndIsGoneAfterIt) {
    fs::create_directories(state());
    std::ofstream(state() / "crash-1.txt") << "kind signal\nsignal 11\nframe 0x401000\nframe 0\n";
    std::ofstream(state() / "crash-2.txt") << std::string(512, '\0');
    FakeReportReceiver receiver;
    auto r = run_binary(TREVALON_BINARY, {"--record", "x"}, env(receiver.dsn()));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Error: usage : trevalon --record <secondes>\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("fichier de plantage illisible, supprimé file=crash-2.txt"),
              std::string::npos)
        << r.err;
    ASSERT_TRUE(receiver.wait_for_events(1, 5s)) << ::testing::PrintToString(receiver.rejections());
    EXPECT_EQ(receiver.events().at(0)["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_TRUE(fs::is_empty(state())) << "the next start is clean";
}
