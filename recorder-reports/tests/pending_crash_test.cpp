// Crash files left by an earlier run, damaged or cut short as a power cut leaves them: the
// start-up never stops on one, sends what reads and leaves the state folder clean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_reports/fake_reports.h"
#include "recorder_reports/client.h"
#include "recorder_reports/crash_handler.h"
#include "test_support/log_recorder.h"

using namespace recorder_reports;
using fake_reports::FakeReportReceiver;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace rlog = recorder_support::log;

namespace {

const std::string kWhole =
    "kind signal\ntime 1700000000\nsignal 11\naddress 0x0\n"
    "frame 0x30\nsymbol _Z5crashv\nmodule /opt/trevalon\n"
    "frame 0x20\nsymbol main\n"
    "frame 0x10\n";

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Without frames the event has no stack trace at all.
std::vector<std::uint64_t> frame_addresses(const nlohmann::json& event) {
    std::vector<std::uint64_t> addresses;
    const auto& exception = event.at("exception").at("values").at(0);
    if (!exception.contains("stacktrace")) return addresses;
    for (const auto& f : exception.at("stacktrace").at("frames"))
        addresses.push_back(std::stoull(f.value("instruction_addr", ""), nullptr, 16));
    return addresses;
}

struct Case {
    const char* what;
    std::string content;
    // Addresses of the frames sent, oldest first; none when nothing may be sent.
    std::optional<std::vector<std::uint64_t>> frames;
    const char* warning;  // "" for none
};

class PendingCrashes : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pending-crash-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::shared_ptr<Client> start_client() {
        ClientOptions options;
        options.dsn = *Dsn::parse(receiver_.dsn());
        return Client::start(std::move(options));
    }
    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    bool folder_is_empty() const { return fs::is_empty(dir_); }

    FakeReportReceiver receiver_;
    fs::path dir_;
};

TEST_F(PendingCrashes, ADamagedFileIsSentAsFarAsItReadsOrSkippedAndAlwaysRemoved) {
    const Case cases[] = {
        {"whole file", kWhole, std::vector<std::uint64_t>{0x10, 0x20, 0x30}, ""},
        {"frame shorter than its 0x", "kind signal\nsignal 11\nframe 0x30\nframe 0\nframe 0x10\n",
         std::vector<std::uint64_t>{0x30}, "fichier de plantage abîmé, envoyé en partie"},
        {"frame without value", "kind signal\nframe 0x30\nframe \n",
         std::vector<std::uint64_t>{0x30}, "fichier de plantage abîmé, envoyé en partie"},
        {"frame not hexadecimal", "kind exception\ntype E\nframe 0x30\nframe 0xzz\n",
         std::vector<std::uint64_t>{0x30}, "fichier de plantage abîmé, envoyé en partie"},
        {"frame beyond 64 bits", "kind signal\nframe 0x30\nframe 0x10000000000000000\n",
         std::vector<std::uint64_t>{0x30}, "fichier de plantage abîmé, envoyé en partie"},
        {"cut in the middle of a frame", kWhole.substr(0, kWhole.size() - 3),
         std::vector<std::uint64_t>{0x20, 0x30}, "fichier de plantage abîmé, envoyé en partie"},
        {"signal not a number", "kind signal\nsignal eleven\nframe 0x30\n",
         std::vector<std::uint64_t>{}, "fichier de plantage abîmé, envoyé en partie"},
        {"line without a blank", "kind signal\ngarbage\nframe 0x30\n", std::vector<std::uint64_t>{},
         "fichier de plantage abîmé, envoyé en partie"},
        {"far too many frames", "kind signal\n" + repeat("frame 0x1\nsymbol s\n", 100000),
         std::vector<std::uint64_t>(64, 1), "fichier de plantage abîmé, envoyé en partie"},
        {"empty", "", std::nullopt, "fichier de plantage illisible, supprimé"},
        {"zeros of a power cut", std::string(4096, '\0'), std::nullopt,
         "fichier de plantage illisible, supprimé"},
        {"kind cut short", "kind sig", std::nullopt, "fichier de plantage illisible, supprimé"},
        {"unknown kind", "kind nope\nframe 0x1\n", std::nullopt,
         "fichier de plantage illisible, supprimé"},
        {"kind after a damaged line", "frame 1\nkind signal\n", std::nullopt,
         "fichier de plantage illisible, supprimé"},
    };
    auto client = start_client();
    ASSERT_TRUE(client);
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("crash-1.txt", c.content);
        test_support::LogRecorder logs;
        std::size_t queued = 0;
        EXPECT_NO_THROW(queued = send_pending_crashes(*client, dir_));
        EXPECT_TRUE(client->flush(10s));
        EXPECT_EQ(queued, c.frames ? 1u : 0u);
        EXPECT_TRUE(folder_is_empty()) << "the next start must be clean";
        const auto warnings = logs.records(rlog::Level::Warn);
        if (*c.warning) {
            ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
            EXPECT_EQ(warnings[0].text(), std::string(c.warning) + " file=crash-1.txt");
        } else {
            EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
        }
        if (!c.frames) {
            EXPECT_EQ(receiver_.events().size(), sent);
            continue;
        }
        ASSERT_TRUE(receiver_.wait_for_events(++sent, 10s))
            << ::testing::PrintToString(receiver_.rejections());
        const auto event = receiver_.events().back();
        EXPECT_EQ(event["level"], "fatal");
        EXPECT_EQ(frame_addresses(event), *c.frames);
    }
    const auto whole = receiver_.events().at(0);
    EXPECT_EQ(whole["exception"]["values"][0]["type"], "SIGSEGV");
    const auto& frames = whole["exception"]["values"][0]["stacktrace"]["frames"];
    EXPECT_EQ(frames[1]["function"], "main");
    EXPECT_EQ(frames[2]["function"], "crash()");
    EXPECT_EQ(frames[2]["package"], "/opt/trevalon");
}

TEST_F(PendingCrashes, OnlyCrashFilesOfEarlierRunsAreTaken) {
    write("crash-7.txt", kWhole);
    write("crash-8.txt", "frame 0\n");
    write("notes.txt", "frame 0\n");
    write("crash-9.log", "frame 0\n");
    auto client = start_client();
    ASSERT_TRUE(client);
    EXPECT_EQ(send_pending_crashes(*client, dir_), 1u);
    ASSERT_TRUE(client->flush(10s));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"crash-9.log", "notes.txt"}));
    EXPECT_EQ(send_pending_crashes(*client, dir_ / "missing"), 0u);
}

}  // namespace
