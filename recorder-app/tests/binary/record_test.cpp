// `trevalon --record N` end to end: the real binary under the test desktop, the file checked
// with ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/require_desktop.h"
#include "recorder_engine/messages.h"
#include "run_binary.h"
#include "test_support/command_output.h"
#include "test_support/scoped_env.h"
#include "trevalon/record_headless.h"
#include "trevalon/sources.h"

using trevalon::testing::run_binary;
namespace fs = std::filesystem;

namespace {

fs::path scratch_home(const std::string& name) {
    auto home =
        fs::temp_directory_path() / ("trevalon-record-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Videos");
    return home;
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

}  // namespace

TEST(SummaryLine, FormatsWithDotsAndAPoint) {
    recorder_engine::EngineEvent::RecordingFinished f{"/home/j/Videos/session-1.mp4",
                                                      "libx264",
                                                      std::chrono::milliseconds(12'549),
                                                      376,
                                                      123456,
                                                      1920,
                                                      1080};
    EXPECT_EQ(trevalon::summary_line(f),
              "/home/j/Videos/session-1.mp4 · libx264 · 1920x1080 · 376 frames · 12.5 s · 123456 "
              "octets\n");
}

TEST(ReconcileSelection, FollowsTheNewListAndKeepsChosenDevices) {
    using recorder_capture::AudioDeviceId;
    using recorder_capture::AudioDeviceInfo;
    using recorder_capture::CaptureSource;
    auto device = [](const char* id, bool is_default) {
        AudioDeviceInfo d;
        d.id = AudioDeviceId{id};
        d.is_default = is_default;
        return d;
    };
    auto video = [](CaptureSource s) {
        recorder_capture::VideoSourceInfo v;
        v.source = s;
        return v;
    };
    recorder_capture::SourceList list;
    list.video_sources = {video(CaptureSource::monitor(1)), video(CaptureSource::monitor(2)),
                          video(CaptureSource::window(9))};
    list.microphones = {device("pulse:a", false), device("pulse:mic", true)};
    list.system_outputs = {device("pulse:game", false), device("pulse:other", false)};

    trevalon::SourceSelection s;
    trevalon::reconcile_selection(s, list);
    EXPECT_EQ(s.video, CaptureSource::monitor(1));
    EXPECT_EQ(s.microphone, AudioDeviceId{"pulse:mic"});      // the default one
    EXPECT_EQ(s.system_output, AudioDeviceId{"pulse:game"});  // none flagged: the first

    s.video = CaptureSource::window(9);
    trevalon::reconcile_selection(s, list);
    EXPECT_EQ(s.video, CaptureSource::window(9));  // still listed: kept

    // The window closed and the microphone was unplugged.
    list.video_sources.pop_back();
    list.microphones = {device("pulse:other-mic", true)};
    trevalon::reconcile_selection(s, list);
    EXPECT_EQ(s.video, CaptureSource::monitor(1));
    EXPECT_EQ(s.microphone, AudioDeviceId{"pulse:mic"});
    // Same id, other kind: not the same source.
    s.video = CaptureSource::window(2);
    trevalon::reconcile_selection(s, list);
    EXPECT_EQ(s.video, CaptureSource::monitor(1));

    trevalon::reconcile_selection(s, recorder_capture::SourceList{});
    EXPECT_FALSE(s.video);
    EXPECT_EQ(s.microphone, AudioDeviceId{"pulse:mic"});
    trevalon::SourceSelection empty;
    trevalon::reconcile_selection(empty, recorder_capture::SourceList{});
    EXPECT_FALSE(empty.microphone);
    EXPECT_FALSE(empty.system_output);
}

TEST(DefaultOutputDir, VideosThenMoviesOfHomeElseTheTemporaryFolder) {
    // Put back as they were when the test ends.
    test_support::ScopedEnv home_env("HOME", std::getenv("HOME"));
    test_support::ScopedEnv profile_env("USERPROFILE", std::getenv("USERPROFILE"));
    const auto temp = fs::temp_directory_path();
    auto home = scratch_home("home");  // has Videos
    auto profile = scratch_home("profile");
    auto bare = fs::temp_directory_path() / ("trevalon-record-bare-" + std::to_string(::getpid()));
    fs::remove_all(bare);
    fs::create_directories(bare);

    ::setenv("HOME", home.c_str(), 1);
    ::setenv("USERPROFILE", profile.c_str(), 1);
    EXPECT_EQ(trevalon::default_output_dir(), home / "Videos");
    fs::remove(home / "Videos");
    fs::create_directories(home / "Movies");
    EXPECT_EQ(trevalon::default_output_dir(), home / "Movies");
    // HOME without either folder: the temporary folder, whatever USERPROFILE has.
    ::setenv("HOME", bare.c_str(), 1);
    EXPECT_EQ(trevalon::default_output_dir(), temp);
    std::ofstream(bare / "Videos") << "a file, not a folder";
    EXPECT_EQ(trevalon::default_output_dir(), temp);
    ::unsetenv("HOME");
    EXPECT_EQ(trevalon::default_output_dir(), profile / "Videos");
    ::setenv("HOME", "", 1);  // empty counts as unset, never a relative "Videos"
    EXPECT_EQ(trevalon::default_output_dir(), profile / "Videos");
    ::unsetenv("USERPROFILE");
    EXPECT_EQ(trevalon::default_output_dir(), temp);
    ::unsetenv("HOME");
    EXPECT_EQ(trevalon::default_output_dir(), temp);
    for (const auto& d : {home, profile, bare}) fs::remove_all(d);
}

TEST(RecordMode, RecordsTheDefaultSourcesIntoVideos) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    auto home = scratch_home("ok");
    auto r = run_binary(TREVALON_BINARY, {"--record", "5"},
                        {{"HOME", home.string()}, {"NO_COLOR", "1"}}, std::chrono::seconds(90));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::smatch m;
    std::regex line(R"((.+) · (\S+) · (\d+)x(\d+) · (\d+) frames · (\d+\.\d) s · (\d+) octets\n)");
    ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
    fs::path file = m[1].str();
    EXPECT_EQ(file.parent_path(), home / "Videos");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(std::to_string(fs::file_size(file)), m[7].str());
    EXPECT_EQ(files_in(home / "Videos").size(), 1u);

    auto video = test_support::command_output(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
        file.string() + "'");
    std::smatch v;
    ASSERT_TRUE(std::regex_search(video, v, std::regex(R"(h264,(\d+),(\d+),(\d+))"))) << video;
    EXPECT_LE(std::stoi(v[1]), 1920);
    EXPECT_LE(std::stoi(v[2]), 1080);
    // 30 slots a second for 5 s. Every slot is either encoded or, when the encoder could not
    // take it in time (a machine busy with other work), counted by the capture as dropped;
    // every encoded frame is in the file. The take's capture is the one that ends before the
    // encoder does: the preview's captures, before the take and after it, report too.
    const auto take_end = r.err.find("encodage terminé stats=");
    ASSERT_NE(take_end, std::string::npos) << r.err;
    std::smatch encoded;
    const std::string encoder_line = r.err.substr(take_end, r.err.find('\n', take_end) - take_end);
    ASSERT_TRUE(std::regex_search(encoder_line, encoded, std::regex(R"(video_frames: (\d+))")))
        << encoder_line;
    const std::string before_end = r.err.substr(0, take_end);
    const std::regex capture_line(
        R"(capture vidéo terminée stats=VideoStats \{ captured: (\d+), duplicated: (\d+), )"
        R"(dropped: (\d+))");
    std::smatch take;
    for (auto it = std::sregex_iterator(before_end.begin(), before_end.end(), capture_line);
         it != std::sregex_iterator(); ++it)
        take = *it;
    ASSERT_FALSE(take.empty()) << r.err;
    const int slots = std::stoi(take[1]) + std::stoi(take[2]);
    const int frames = std::stoi(v[3]);
    EXPECT_EQ(std::stoi(encoded[1]), frames) << encoder_line;
    EXPECT_EQ(m[5].str(), encoded[1].str());
    // A slot whose picture came too late for the encoder shows the one before it, and the
    // slots paced from the stop on are left out: the take holds 30 pictures a second.
    EXPECT_EQ(frames, 150) << take[0];
    EXPECT_GE(slots, frames - 1) << take[0];
    auto audio = test_support::command_output(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
        "-of csv=p=0 '" +
        file.string() + "'");
    EXPECT_EQ(audio, "aac,48000,2\n");
    // "+faststart": the index comes before the media data.
    auto layout = test_support::command_output(
        "ffprobe -v trace '" + file.string() +
        "' 2>&1 | grep -oE \"type:'(moov|mdat)'\" | head -2 | tr '\\n' ' '");
    EXPECT_EQ(layout, "type:'moov' type:'mdat' ");

    // FFmpeg's own words (the hardware encoders that fail to open) come as records too: the
    // standard error holds nothing but the log's lines.
    const std::regex record(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z_:]+: .*)");
    std::istringstream err_lines(r.err);
    for (std::string l; std::getline(err_lines, l);)
        EXPECT_TRUE(std::regex_match(l, record)) << "a line outside the log: " << l;
}

namespace {

// Presentation end and declared length of one stream ("v", "a"), and where it starts.
struct StreamEnds {
    double start = -1, end = 0, declared = 0;
    int packets = 0;
};

StreamEnds stream_ends(const fs::path& file, const std::string& kind) {
    const std::string q = "'" + file.string() + "'";
    StreamEnds s;
    std::istringstream packets(test_support::command_output(
        "ffprobe -v error -select_streams " + kind +
        " -show_entries packet=pts_time,duration_time -of csv=p=0 " + q));
    for (std::string line; std::getline(packets, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        s.end =
            std::max(s.end, std::stod(line.substr(0, comma)) + std::stod(line.substr(comma + 1)));
        ++s.packets;
    }
    std::istringstream stream(
        test_support::command_output("ffprobe -v error -select_streams " + kind +
                                     " -show_entries stream=start_time,duration -of csv=p=0 " + q));
    char comma = 0;
    stream >> s.start >> comma >> s.declared;
    return s;
}

// The length GStreamer reads from the file's header, in seconds; -1 without one.
double discovered_length(const fs::path& file) {
    const std::string text =
        test_support::command_output("gst-discoverer-1.0 '" + file.string() + "'");
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(R"(Duration: (\d+):(\d+):([0-9.]+))"))) return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stod(m[3]);
}

}  // namespace

// Takes of 1 and 3 s: 30 pictures a second, the sound as long within one AAC frame, both
// ending together at the stop, their declared lengths those of their samples in FFmpeg and
// in GStreamer; and on this machine without a GPU, the hardware encoders that miss warn of
// nothing.
TEST(RecordMode, TakesEndTogetherAtTheirLength) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    for (int seconds : {1, 3}) {
        SCOPED_TRACE(std::to_string(seconds) + " s");
        auto home = scratch_home("ends-" + std::to_string(seconds));
        auto r = run_binary(TREVALON_BINARY, {"--record", std::to_string(seconds)},
                            {{"HOME", home.string()}, {"NO_COLOR", "1"}}, std::chrono::seconds(90));
        ASSERT_EQ(r.exit_status, 0) << r.err;
        auto files = files_in(home / "Videos");
        ASSERT_EQ(files.size(), 1u);
        const auto video = stream_ends(files[0], "v");
        const auto audio = stream_ends(files[0], "a");
        const double frame = 1.0 / 30, aac_frame = 1024.0 / 48000;
        EXPECT_NEAR(video.packets, seconds * 30, 1);
        EXPECT_NEAR(video.end, seconds, frame + 1e-3);
        EXPECT_NEAR(audio.end, video.end, frame);
        EXPECT_NEAR(audio.end, seconds, aac_frame + frame);
        EXPECT_NEAR(video.start, 0, 1e-6);
        EXPECT_NEAR(audio.start, 0, 1e-6);
        EXPECT_NEAR(video.declared, video.end, 1e-3);
        EXPECT_NEAR(audio.declared, audio.end, 1e-3);
        EXPECT_NEAR(discovered_length(files[0]), std::max(video.end, audio.end), 2e-3);
        EXPECT_EQ(r.err.find(" WARN "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ERROR "), std::string::npos) << r.err;
        EXPECT_NE(
            r.err.find(" INFO recorder_encoder::video: encodeur vidéo choisi encoder=libx264"),
            std::string::npos)
            << r.err;
        fs::remove_all(home);
    }
}

// A player opening its window as the take starts, as a game's launcher or a notification
// does: every run still records.
TEST(RecordMode, RecordsWhileAPlayerOpensItsWindow) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    auto home = scratch_home("player");
    for (int run = 0; run < 5; ++run) {
        desktop_fixtures::ChildProcess player(
            {"ffplay", "-loglevel", "quiet", "-x", "640", "-y", "360", "-f", "lavfi",
             "testsrc=size=640x360:rate=30"},
            {});
        ASSERT_GT(player.pid(), 0);
        auto r = run_binary(TREVALON_BINARY, {"--record", "1"},
                            {{"HOME", home.string()}, {"NO_COLOR", "1"}}, std::chrono::seconds(60));
        ASSERT_EQ(r.exit_status, 0) << "run " << run << "\n" << r.err;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"( · [1-9]\d* frames · )"))) << r.out;
    }
    EXPECT_EQ(files_in(home / "Videos").size(), 5u);
    fs::remove_all(home);
}

TEST(RecordMode, WithoutADisplayNothingIsRecorded) {
    auto home = scratch_home("nodisplay");
    auto r = run_binary(TREVALON_BINARY, {"--record", "2"},
                        {{"HOME", home.string()}, {"NO_COLOR", "1"}, {"DISPLAY", std::nullopt}},
                        std::chrono::seconds(60));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("\nError: configuration invalide : aucune source vidéo sélectionnée\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(files_in(home / "Videos").empty());
}

TEST(RecordMode, ADurationBeyondTheDeadlineIsAUsageError) {
    auto r = run_binary(TREVALON_BINARY, {"--record", "18446744073709551615"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Error: usage : trevalon --record <secondes>"), std::string::npos)
        << r.err;
}

// A reader that goes away mid-take must not kill the recording: the file is still a whole
// MP4. A lost stderr is ignored; a lost stdout fails the run once the file is finished.
TEST(RecordMode, ClosedPipesMidTakeStillGiveAWholeFile) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    struct Case {
        const char* name;
        trevalon::testing::PipeClosing closing;
        int exit_status;
        const char* error;  // what stderr ends with, when it is still read
    } cases[] = {
        {"stderr", {std::chrono::milliseconds(1500), false, true}, 0, nullptr},
        {"stdout",
         {std::chrono::milliseconds(1500), true, false},
         1,
         "\nError: sortie standard : Broken pipe\n"},
        {"both", {std::chrono::milliseconds(1500), true, true}, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto home = scratch_home(std::string("pipes-") + c.name);
        auto r = trevalon::testing::run_binary_closing(TREVALON_BINARY, {"--record", "4"},
                                                       {{"HOME", home.string()}, {"NO_COLOR", "1"}},
                                                       c.closing, std::chrono::seconds(90));
        EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
        EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
        if (!c.closing.out) {
            EXPECT_NE(r.out.find(" frames · "), std::string::npos) << r.out;
        }
        if (c.error) {
            EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
        }

        auto files = files_in(home / "Videos");
        ASSERT_EQ(files.size(), 1u);
        auto probe = test_support::command_output(
            "ffprobe -v error -show_entries format=duration -select_streams v:0 -count_frames "
            "-show_entries stream=nb_read_frames -of default=nw=1 '" +
            files[0].string() + "'");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(probe, m, std::regex(R"(nb_read_frames=(\d+))"))) << probe;
        // 120 slots; a loaded machine drops some, a killed take leaves no readable file.
        EXPECT_GE(std::stoi(m[1]), 30) << probe;
        ASSERT_TRUE(std::regex_search(probe, m, std::regex(R"(duration=([\d.]+))"))) << probe;
        EXPECT_GE(std::stod(m[1]), 3.5) << probe;  // recorded on after the pipes closed
        fs::remove_all(home);
    }
}
