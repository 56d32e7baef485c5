// `--host-session` and `--join-session` end to end: the real binaries under the test desktop,
// the fake service, and the real tus server receiving the uploads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <regex>
#include <thread>

#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "fake_morwick/fake_morwick.h"
#include "run_binary.h"
#include "session_rig.h"
#include "test_support/files.h"
#include "tus_server/tus_server.h"

using trevalon::testing::run_binary;
using trevalon::testing::RunResult;
using trevalon_test::SessionRig;
namespace fs = std::filesystem;

namespace {

using test_support::read_file;

fs::path scratch_home(const std::string& name) {
    auto home =
        fs::temp_directory_path() / ("trevalon-session-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Videos");
    return home;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The files named by the "enregistré : {} ({} frames)" lines, in order.
std::vector<fs::path> recorded_files(const std::string& out) {
    static const std::regex line(R"(^enregistré : (.+) \((\d+) frames\)$)");
    std::vector<fs::path> files;
    for (const auto& l : lines_of(out)) {
        std::smatch m;
        if (std::regex_match(l, m, line)) files.emplace_back(m[1].str());
    }
    return files;
}

class SessionModes : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DESKTOP(Display);
        REQUIRE_DESKTOP(Pulse);
    }
};

TEST_F(SessionModes, HostAlonePublishesTheOddTakeDiscardsTheEvenAndUploadsIt) {
    SessionRig rig;
    const auto home = scratch_home("alone");
    RunResult run = run_binary(TREVALON_BINARY, {"--host-session", "1", "2", "Match", "2"},
                               rig.env("tok-host", home), std::chrono::seconds(150));
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("CODE=")) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(PRISE Match #1 review=Some\(".+"\))")))
        << lines[3];
    // A discarded take has no title of its own: Discard carries none.
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("PRISE .*review=None"))) << lines[4];
    const auto files = recorded_files(run.out);
    ASSERT_EQ(files.size(), 2u) << run.out;

    const auto publishes = rig.requests_ending("POST", "/publish");
    ASSERT_EQ(publishes.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(publishes[0].body), nlohmann::json({{"title", "Match #1"}}));
    EXPECT_EQ(rig.requests_ending("POST", "/discard").size(), 1u);

    const auto stored = rig.tus.stored_uploads();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], read_file(files[0]));
    fs::remove_all(home);
}

// A host with one other player, and that player joining with the code the host printed.
struct HostAndJoiner {
    RunResult host;
    RunResult joiner;
};

HostAndJoiner run_host_and_joiner(SessionRig& rig, const fs::path& host_home,
                                  const fs::path& join_home,
                                  const std::function<void()>& after_joiner = {}) {
    std::promise<std::string> code_promise;
    auto code_future = code_promise.get_future();
    std::atomic<bool> code_seen{false};
    auto host = std::async(std::launch::async, [&] {
        return run_binary(
            TREVALON_BINARY, {"--host-session", "2", "2", "Match"}, rig.env("tok-host", host_home),
            std::chrono::seconds(150), [&](const std::string& out) {
                std::smatch m;
                if (!code_seen && std::regex_search(out, m, std::regex("CODE=(\\S+)\n"))) {
                    code_seen = true;
                    code_promise.set_value(m[1].str());
                }
            });
    });
    HostAndJoiner out;
    if (code_future.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        out.joiner = run_binary(TREVALON_BINARY, {"--join-session", code_future.get()},
                                rig.env("tok-join", join_home), std::chrono::seconds(150));
        if (after_joiner) after_joiner();
    }
    out.host = host.get();
    return out;
}

TEST_F(SessionModes, HostAndJoinerRecordTheSameTakeAndBothUpload) {
    SessionRig rig;
    const auto host_home = scratch_home("host");
    const auto join_home = scratch_home("join");
    auto [hosted, joiner] = run_host_and_joiner(rig, host_home, join_home);
    ASSERT_EQ(hosted.exit_status, 0) << hosted.out << hosted.err;
    ASSERT_EQ(joiner.exit_status, 0) << joiner.out << joiner.err;
    EXPECT_NE(joiner.out.find("session terminée"), std::string::npos) << joiner.out;

    const auto host_files = recorded_files(hosted.out);
    const auto join_files = recorded_files(joiner.out);
    ASSERT_EQ(host_files.size(), 1u);
    ASSERT_EQ(join_files.size(), 1u);

    // Both capture origins, on the service clock, within 50 ms of each other.
    std::vector<double> origins;
    for (const auto& r : rig.requests_ending("POST", "/report")) {
        const auto body = nlohmann::json::parse(r.body);
        if (!body.contains("durationSeconds") && body.contains("originMs"))
            origins.push_back(body["originMs"].get<double>());
    }
    ASSERT_EQ(origins.size(), 2u);
    EXPECT_LE(std::abs(origins[0] - origins[1]), 50.0);

    auto stored = rig.tus.stored_uploads();
    ASSERT_EQ(stored.size(), 2u);
    std::vector<std::string> expected{read_file(host_files[0]), read_file(join_files[0])};
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(stored == expected);
    fs::remove_all(host_home);
    fs::remove_all(join_home);
}

TEST_F(SessionModes, AJoinerWhoseUploadFailsEndsWithAnError) {
    SessionRig rig;
    fake_morwick::ScriptedReply refused;
    refused.status = 500;
    refused.only_token = "tok-join";
    rig.fake.script("POST", "/reviews/*", refused, -1);  // the joiner's refresh of its video
    const auto host_home = scratch_home("host-fail");
    const auto join_home = scratch_home("join-fail");
    auto [hosted, joiner] = run_host_and_joiner(rig, host_home, join_home, [&] {
        // The host waits for every upload: end its session so that it stops.
        for (const auto& r : rig.requests_ending("POST", "/ready")) {
            const std::string prefix = "/capture-sessions/";
            rig.fake.close_session(r.path.substr(
                prefix.size(), r.path.size() - prefix.size() - std::string("/ready").size()));
            break;
        }
    });
    EXPECT_EQ(joiner.exit_status, 1) << joiner.out << joiner.err;
    EXPECT_TRUE(joiner.err.ends_with("Error: upload en échec\n")) << joiner.err;
    EXPECT_EQ(recorded_files(joiner.out).size(), 1u) << joiner.out;
    EXPECT_EQ(hosted.exit_status, 0) << hosted.err;
    fs::remove_all(host_home);
    fs::remove_all(join_home);
}

// A screen without MIT-SHM lists its monitor but no capture can read it: the engine refuses
// the configuration, the run lists the sources once more, is refused again and ends.
TEST_F(SessionModes, AnUnreadableSourceEndsTheRunAfterOneMoreListing) {
    desktop_fixtures::PrivateXvfb no_shm(640, 480, {"-extension", "MIT-SHM"});
    REQUIRE_STARTED(!no_shm.display().empty(), "a private Xvfb");
    SessionRig rig;
    const auto home = scratch_home("unreadable");
    struct Case {
        const char* mode;
        std::vector<std::string> args;
        const char* token;
    };
    const Case cases[] = {
        {"host", {"--host-session", "1", "2", "Match"}, "tok-host"},
        {"joiner", {"--join-session", "ABCDEF"}, "tok-join"},
    };
    const std::string refusal =
        "capture : capture d'écran : extension MIT-SHM (mémoire partagée) absente de cet affichage";
    for (const auto& c : cases) {
        auto env = rig.env(c.token, home);
        env["DISPLAY"] = no_shm.display();
        const auto started = std::chrono::steady_clock::now();
        RunResult run = run_binary(TREVALON_BINARY, c.args, env, std::chrono::seconds(60));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(run.exit_status, 1) << c.mode << run.out << run.err;
        EXPECT_TRUE(run.err.ends_with("Error: " + refusal + "\n")) << c.mode << run.err;
        std::size_t refusals = 0;
        for (std::size_t at = 0;
             (at = run.err.find("engine : " + refusal, at)) != std::string::npos; ++at)
            ++refusals;
        EXPECT_EQ(refusals, 2u) << c.mode << run.err;
        EXPECT_LT(took, std::chrono::seconds(30)) << c.mode;
        EXPECT_EQ(run.out, "") << c.mode;
    }
    EXPECT_TRUE(rig.requests_ending("POST", "/capture-sessions").empty());
    EXPECT_TRUE(rig.requests_ending("POST", "/join").empty());
    fs::remove_all(home);
}

}  // namespace
