// `trevalon --record N` end to end: the real binary under the test desktop, the file checked
// with ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "recorder_engine/messages.h"
#include "run_binary.h"
#include "trevalon/record_headless.h"

using trevalon::testing::run_binary;
namespace fs = std::filesystem;

namespace {

// Returns what the command wrote to standard output, or an empty string when popen fails. The exit
// status is dropped, so a failing ffprobe shows up as text that does not match.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The process id in the name keeps concurrent test processes apart, and removing the folder first
// clears what an earlier process with the same id left behind.
fs::path scratch_home(const std::string& name) {
    auto home = fs::temp_directory_path() / ("trevalon-record-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Videos");
    return home;
}

// The order of the entries is unspecified, so callers look at the count or at emptiness.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

}  // namespace

TEST(SummaryLine, FormatsWithDotsAndAPoint) {
    // 12549 ms is printed as 12.5 s, with a point as decimal mark.
    recorder_engine::EngineEvent::RecordingFinished f{
        "/home/j/Videos/session-1.mp4", "libx264", std::chrono::milliseconds(12'549), 376, 123456,
        1920, 1080};
    EXPECT_EQ(trevalon::summary_line(f),
              "/home/j/Videos/session-1.mp4 · libx264 · 1920x1080 · 376 frames · 12.5 s · 123456 octets\n");
}

TEST(RecordMode, RecordsTheDefaultSourcesIntoVideos) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    auto home = scratch_home("ok");
    auto r = run_binary(TREVALON_BINARY, {"--record", "5"}, {{"HOME", home.string()}, {"NO_COLOR", "1"}},
                        std::chrono::seconds(90));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::smatch m;
    // regex_match has to consume the whole of standard output, so an extra line before or after
    // the summary fails the test.
    std::regex line(R"((.+) · (\S+) · (\d+)x(\d+) · (\d+) frames · (\d+\.\d) s · (\d+) octets\n)");
    ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
    fs::path file = m[1].str();
    EXPECT_EQ(file.parent_path(), home / "Videos");
    ASSERT_TRUE(fs::exists(file));
    // The byte count in the summary must be that of the finished file, so it has to be taken after
    // the last write.
    EXPECT_EQ(std::to_string(fs::file_size(file)), m[7].str());
    EXPECT_EQ(files_in(home / "Videos").size(), 1u);

    auto video = shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                       "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + file.string() + "'");
    std::smatch v;
    ASSERT_TRUE(std::regex_search(video, v, std::regex(R"(h264,(\d+),(\d+),(\d+))"))) << video;
    EXPECT_LE(std::stoi(v[1]), 1920);
    EXPECT_LE(std::stoi(v[2]), 1080);
    // Five seconds are expected to give 150 frames, 30 a second. The 5 % tolerance is 7.5 frames,
    // so 143 to 157 pass.
    EXPECT_NEAR(std::stoi(v[3]), 150, 150 * 0.05);
    auto audio = shell("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                       "-of csv=p=0 '" + file.string() + "'");
    EXPECT_EQ(audio, "aac,48000,2\n");
    // "+faststart": the index comes before the media data.
    auto layout = shell("ffprobe -v trace '" + file.string() + "' 2>&1 | grep -oE \"type:'(moov|mdat)'\" | head -2 | tr '\\n' ' '");
    EXPECT_EQ(layout, "type:'moov' type:'mdat' ");
}

TEST(RecordMode, WithoutADisplayNothingIsRecorded) {
    auto home = scratch_home("nodisplay");
    // The nullopt entry removes DISPLAY from the inherited environment, so the result is the same
    // on a machine that has a desktop.
    auto r = run_binary(TREVALON_BINARY, {"--record", "2"},
                        {{"HOME", home.string()}, {"NO_COLOR", "1"}, {"DISPLAY", std::nullopt}},
                        std::chrono::seconds(60));
    EXPECT_EQ(r.exit_status, 1);
    // The leading newline requires the error to begin a line of its own, after at least one
    // earlier line end on stderr.
    EXPECT_NE(r.err.find("\nError: configuration invalide : aucune source vidéo sélectionnée\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(files_in(home / "Videos").empty());
}

TEST(RecordMode, ADurationBeyondTheDeadlineIsAUsageError) {
    // The argument is 2^64 - 1, the largest unsigned 64-bit value: it fits the integer type, yet
    // must be refused as a duration.
    auto r = run_binary(TREVALON_BINARY, {"--record", "18446744073709551615"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Error: usage : trevalon --record <secondes>"), std::string::npos) << r.err;
}
