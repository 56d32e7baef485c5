// Error reporting as the program starts it: off for an absent or blank DSN, refused for a
// nonsense one, and, on, log records reaching the endpoint cleaned of the home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_reports/fake_reports.h"
#include "recorder_support/log.h"
#include "recorder_support/log_pipeline.h"
#include "test_support/scoped_env.h"
#include "trevalon/error_reporting.h"

using fake_reports::FakeReportReceiver;
using test_support::ScopedEnv;
using trevalon::ErrorReporting;
namespace fs = std::filesystem;
namespace rlog = recorder_support::log;

TEST(ErrorReporting, AbsentBlankAndInvalidDsn) {
    for (const char* value : {static_cast<const char*>(nullptr), "", "  \t ", "\u3000"}) {
        ScopedEnv dsn("MW_SENTRY_DSN", value);
        auto started = ErrorReporting::start_from_env();
        ASSERT_TRUE(started.ok());
        EXPECT_FALSE(started.value().on());
    }
    for (const char* value : {"nonsense", " nonsense ", "ftp://k@127.0.0.1/1"}) {
        ScopedEnv dsn("MW_SENTRY_DSN", value);
        auto started = ErrorReporting::start_from_env();
        ASSERT_FALSE(started.ok()) << value;
        EXPECT_EQ(started.error(), "invalid value for DSN");
    }
}

TEST(ErrorReporting, ErrorRecordGoesOutWithTildeForHomeAndItsBreadcrumbs) {
    const fs::path home =
        fs::temp_directory_path() / ("reporting-home-" + std::to_string(getpid()));
    fs::create_directories(home);
    FakeReportReceiver receiver;
    ScopedEnv home_env("HOME", home.c_str());
    ScopedEnv state_env("XDG_STATE_HOME", (home / "state").c_str());
    // Used trimmed, as the blank check sees it.
    ScopedEnv dsn("MW_SENTRY_DSN", ("  " + receiver.dsn() + "\n").c_str());
    const std::string videos = (home / "Vidéos").string();
    {
        auto started = ErrorReporting::start_from_env();
        ASSERT_TRUE(started.ok());
        ErrorReporting reporting = std::move(started).value();
        ASSERT_TRUE(reporting.on());
        EXPECT_TRUE(fs::is_directory(home / "state" / "Morwick Companion"));
        rlog::install_pipeline();
        reporting.attach_to_log();
        rlog::info("trevalon", "dossier choisi", {{"path", videos}});
        rlog::warn("recorder_cloud::worker", "connexion lente depuis " + videos,
                   {{"access_token", "tok-123"}});
        rlog::error("recorder_encoder", "écriture impossible dans " + videos,
                    {{"file", videos + "/a.mp4"}, {"code", "abc"}});
    }  // closing sends what waits
    fs::remove_all(home);

    ASSERT_EQ(receiver.events().size(), 1u) << ::testing::PrintToString(receiver.rejections());
    const auto event = receiver.events()[0];
    const std::string text = event.dump();
    EXPECT_EQ(text.find(home.string()), std::string::npos) << text;
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_EQ(event["release"], "morwick-companion@0.4.1");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["message"]["formatted"], "écriture impossible dans ~/Vidéos");
    EXPECT_EQ(event["extra"]["file"], "~/Vidéos/a.mp4");
    EXPECT_EQ(event["extra"]["code"], "[filtered]");
    auto crumbs = event["breadcrumbs"]["values"];
    ASSERT_GE(crumbs.size(), 2u);
    // Ours are the last two, in the order logged (the test process may have logged before).
    const auto& first = crumbs[crumbs.size() - 2];
    const auto& second = crumbs[crumbs.size() - 1];
    EXPECT_EQ(first["message"], "dossier choisi");
    EXPECT_EQ(first["data"]["path"], "~/Vidéos");
    EXPECT_EQ(second["message"], "connexion lente depuis ~/Vidéos");
    EXPECT_EQ(second["level"], "warning");
    EXPECT_EQ(second["data"]["access_token"], "[filtered]");

    // Detached from the log once released: later errors go nowhere.
    rlog::error("trevalon", "après la fin");
    EXPECT_EQ(receiver.requests(), 1u);
}

// The crash file of an earlier run is a pipe that gives nothing until the test writes into it:
// a start that read it before returning would never return.
TEST(ErrorReporting, CrashReportsOfEarlierRunsAreQueuedWithoutHoldingUpTheStart) {
    const fs::path home =
        fs::temp_directory_path() / ("reporting-pending-" + std::to_string(getpid()));
    const fs::path state = home / "state" / "Morwick Companion";
    fs::create_directories(state);
    ASSERT_EQ(::mkfifo((state / "crash-1.txt").c_str(), 0600), 0);
    FakeReportReceiver receiver;
    ScopedEnv home_env("HOME", home.c_str());
    ScopedEnv state_env("XDG_STATE_HOME", (home / "state").c_str());
    ScopedEnv dsn("MW_SENTRY_DSN", receiver.dsn().c_str());
    {
        auto started = ErrorReporting::start_from_env();
        ASSERT_TRUE(started.ok());
        ErrorReporting reporting = std::move(started).value();
        ASSERT_TRUE(reporting.on());
        EXPECT_EQ(receiver.requests(), 0u);
        std::ofstream(state / "crash-1.txt") << "kind signal\ntime 1765000000\nsignal 11\n"
                                                "frame 0x10\nsymbol _Z5crashv\n";
    }  // the queueing is waited for, then closing sends its report
    const auto events = receiver.events();
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(receiver.rejections());
    const auto& frames = events[0]["exception"]["values"][0]["stacktrace"]["frames"];
    EXPECT_EQ(frames[0]["function"], "crash()");
    EXPECT_FALSE(fs::exists(state / "crash-1.txt"));
    fs::remove_all(home);
}
