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

// `f` of a pointer to a function, then `levels` pointers to functions each taking the one
// before twice: its demangled text doubles at each level (some 738 MB at 24).
std::string nested_names(int levels) {
    const auto reference = [](int index) {
        std::string digits;
        do {
            digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[index % 36]);
            index /= 36;
        } while (index > 0);
        return "S" + digits + "_";
    };
    std::string name = "_Z1fPFvvE";
    for (int k = 1; k <= levels; ++k)
        name += "PFv" + reference(2 * k - 2) + reference(2 * k - 2) + "E";
    return name;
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

TEST_F(PendingCrashes, NamesThatWouldDemangleToGigabytesAreSentAsTheyAre) {
    const std::string nested = nested_names(24);
    const std::string small = nested_names(2);
    ASSERT_EQ(nested.size(), 261u);
    // The 308-byte file, then as many such frames as a file may hold.
    const std::string one = "kind signal\ntime 0\nsignal 11\nframe 0x1\nsymbol " + nested + "\n";
    ASSERT_EQ(one.size(), 308u);
    const std::string many = "kind signal\nframe 0x2\nsymbol " + small + "\n" +
                             repeat("frame 0x1\nsymbol " + nested + "\n", 3000);
    auto client = start_client();
    ASSERT_TRUE(client);
    write("crash-1.txt", one);
    write("crash-2.txt", many);
    EXPECT_EQ(send_pending_crashes(*client, dir_), 2u);
    ASSERT_TRUE(client->flush(10s));
    ASSERT_TRUE(receiver_.wait_for_events(2, 10s));
    EXPECT_TRUE(folder_is_empty());
    std::size_t small_seen = 0;
    for (const auto& event : receiver_.events()) {
        for (const auto& frame : event["exception"]["values"][0]["stacktrace"]["frames"]) {
            const std::string function = frame.value("function", "");
            if (frame["instruction_addr"] == "0x1") {
                EXPECT_EQ(function, nested);
            } else {
                ++small_seen;
                EXPECT_EQ(function,
                          "f(void (*)(), void (*)(void (*)(), void (*)()), void (*)(void (*)(void "
                          "(*)(), void (*)()), void (*)(void (*)(), void (*)())))");
            }
        }
    }
    EXPECT_EQ(small_seen, 1u) << "a name of ordinary length is still demangled";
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
