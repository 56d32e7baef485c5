// The recording on disk plays at every moment of the take: fragments while it runs, one
// ordinary MP4 with its index first once it ends, and a full disk that ends the take at once
// with what was written still playable.
#include <fstream>
#include <regex>
#include <thread>

#include "desktop_fixtures/eventually.h"
#include "desktop_fixtures/small_disk.h"
#include "encoder_test_kit.h"
#include "mp4/header_lengths.h"
#include "mp4/plain_twin_during_take.h"
#include "mp4/whole_boxes.h"

using namespace encoder_test;

namespace {

// The box names that occur `name` times among the top-level boxes.
long count_of(const std::vector<std::string>& boxes, const std::string& name) {
    return std::count(boxes.begin(), boxes.end(), name);
}

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Decodes the first `seconds` of both streams; ffmpeg stops at the first error it meets.
void expect_decodes(const fs::path& file, double seconds) {
    run_program({"ffmpeg", "-v", "error", "-xerror", "-t", std::to_string(seconds), "-i",
                 file.string(), "-f", "null", "-"});
}

// The index is first and the media in one box, whether the end puts the plain copy made
// during the take in place or rewrites the fragmented file.
void expect_one_index_first_mp4(const fs::path& file) {
    const auto boxes = top_level_boxes(file);
    EXPECT_EQ(count_of(boxes, "moof"), 0) << ::testing::PrintToString(boxes);
    EXPECT_EQ(count_of(boxes, "mfra"), 0);
    EXPECT_EQ(count_of(boxes, "mdat"), 1);
    ASSERT_EQ(count_of(boxes, "moov"), 1);
    EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"),
              std::find(boxes.begin(), boxes.end(), "mdat"));
    // ffprobe reads it the same way: the index first.
    const auto trace = run_program(
        {"sh", "-c",
         "ffprobe -v trace '" + file.string() + "' 2>&1 | grep -oE \"type:'(moov|moof|mdat)'\""});
    EXPECT_EQ(trace, "type:'moov'\ntype:'mdat'\n");
}

}  // namespace

TEST(CrashSafeFile, TheFinishedFileIsOneIndexFirstMp4AndNothingElseStays) {
    TempDir dir;
    const fs::path file = dir.file("session-1.mp4");
    LogRecorder logs;
    EncoderRun run = EncoderRun::start(small_config(file, true));
    std::uint64_t audio_pos = 0;
    for (std::uint64_t i = 0; i < 150; ++i) {
        ASSERT_TRUE(send_slot(run, i, audio_pos, false));
        // The plain copy written beside the fragments has no name in the folder.
        if (i == 90) {
            EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"session-1.mp4"});
        }
    }
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    // The end came from that copy: it was neither refused nor dropped.
    EXPECT_TRUE(logs.starting_with("copie ordinaire").empty());

    // ftyp, moov, free, mdat: the index ahead of the one media box, and no fragments.
    expect_one_index_first_mp4(file);
    EXPECT_EQ(result.value().bytes_written, fs::file_size(file));
    // The copy made at the end replaced the fragmented file: no second file is left.
    EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"session-1.mp4"});

    // Both streams start at 0 and last the 5 s of the take.
    auto info = probe(file);
    for (const char* type : {"video", "audio"}) {
        const auto* s = stream_of(info, type);
        ASSERT_TRUE(s) << info.dump();
        EXPECT_NEAR(std::stod(s->value("start_time", "-1")), 0.0, 1e-6) << type;
        EXPECT_NEAR(std::stod(s->value("duration", "0")), 5.0, 1.0 / 30 + 1e-6) << type;
    }
}

// What a crash or a kill leaves is what is on disk at that moment: a copy of the file made
// while the take runs must play, sound and pictures together, up to its last seconds.
TEST(CrashSafeFile, AFileCopiedMidTakePlaysUpToItsLastSeconds) {
    TempDir dir;
    const fs::path file = dir.file("session-2.mp4");
    const fs::path copy = dir.file("copy.mp4");
    EncoderRun run = EncoderRun::start(small_config(file, true));
    std::uint64_t audio_pos = 0;
    for (std::uint64_t i = 0; i < 180; ++i) ASSERT_TRUE(send_slot(run, i, audio_pos, false));

    // Six seconds are in the encoder; their fragments reach the disk as it gets through them.
    std::vector<double> video;
    bool played = copy_when(file, copy, [&] {
        video = video_pts(copy);
        return !video.empty() && video.back() >= 4.0;
    });
    ASSERT_TRUE(played) << "the copy plays " << (video.empty() ? 0.0 : video.back()) << " s";
    EXPECT_GT(count_of(top_level_boxes(copy), "moof"), 2);
    auto audio = stream_pts(copy, "a");
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(video.front(), 0.0, 1e-6);
    // The sound starts at 0 as in the finished file: the first fragment's edit list skips
    // the AAC priming frame.
    const auto copy_info = probe(copy);
    const auto* audio_stream = stream_of(copy_info, "audio");
    ASSERT_TRUE(audio_stream);
    EXPECT_NEAR(std::stod(audio_stream->value("start_time", "-1")), 0.0, 1e-6);
    // Its header says how long it is, up to the last fragment, to readers that trust it.
    const double on_disk = std::max(video.back(), audio.back());
    EXPECT_NEAR(discovered_length(copy), on_disk, 1.1) << "plays " << on_disk << " s";
    // Fragments hold both streams up to one cut: neither runs ahead of the other.
    EXPECT_NEAR(audio.back(), video.back(), 0.5);
    expect_decodes(copy, 4.0);

    // The tone is there at its level in the copy (a sine of amplitude 0.5 has RMS 0.354).
    auto pcm = decoded_audio(copy);
    ASSERT_GT(pcm.size(), 48000u * 2 * 3);
    double sum = 0;
    for (std::size_t i = 48000 * 2; i < 48000 * 2 * 2; ++i) sum += double{pcm[i]} * pcm[i];
    EXPECT_NEAR(std::sqrt(sum / (48000 * 2)), 0.354, 0.03);

    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(count_of(top_level_boxes(file), "moof"), 0);
}

// A full disk: the first write that fails ends the take with FFmpeg's reason, long before the
// take would end; the fragments already written still play, and nothing is removed.
TEST(CrashSafeFile, AFullDiskEndsTheTakeAtTheFirstFailedWrite) {
    desktop_fixtures::SmallDisk disk(16 * 1024);
    REQUIRE_SMALL_DISK(disk);
    const fs::path file = disk.path() / "session-3.mp4";
    EncoderRun run = EncoderRun::start(small_config(file, true));
    std::uint64_t audio_pos = 0;
    constexpr std::uint64_t kSlots = 60 * 30;  // a minute, far more than the disk holds
    std::uint64_t sent = 0;
    // Small pictures and silence: a few KiB a second, so that some fragments fit.
    while (sent < kSlots && send_slot(run, sent, audio_pos, true, 64, 48)) ++sent;
    const auto& result = run.finish();
    ASSERT_FALSE(result.ok()) << "the take ran to its end on a full disk";
    const std::string text = result.error().message();
    EXPECT_TRUE(std::regex_match(
        text, std::regex("libx264, encodage (vidéo|audio) : FFmpeg : No space left on device")))
        << text;
    EXPECT_LT(sent, kSlots) << text;

    ASSERT_TRUE(fs::exists(file));
    EXPECT_LE(fs::file_size(file), 16u * 1024);
    EXPECT_EQ(entries(disk.path()), std::vector<fs::path>{"session-3.mp4"});
    // The fragments the disk took play; the last one, cut short, is where the take ended.
    auto info = probe(file, {"-count_frames"});
    const auto* video = stream_of(info, "video");
    ASSERT_TRUE(video) << info.dump();
    const int decoded = std::stoi(video->value("nb_read_frames", "0"));
    EXPECT_GE(decoded, 30) << "less than a second plays";
    // Past what plays, only the fragment being cut and what was queued for the encoder.
    EXPECT_LT(static_cast<int>(sent), decoded + 4 * 30) << "the take went on after its failure";
    expect_decodes(file, 1.0);
}

// Where a full disk stops the writing inside a fragment is a matter of luck. Wherever it
// stops, the file left opens in FFmpeg and GStreamer once the torn tail is cut: a torn
// fragment header goes with its fragment, a torn media box stays, its samples read to the end.
TEST(CrashSafeFile, AWriteStoppedAnywhereInAFragmentLeavesAFileThatOpens) {
    TempDir dir;
    const fs::path file = dir.file("session-6.mp4");
    const fs::path copy = dir.file("copy.mp4");
    EncoderRun run = EncoderRun::start(small_config(file, true));
    std::uint64_t audio_pos = 0;
    for (std::uint64_t i = 0; i < 150; ++i) ASSERT_TRUE(send_slot(run, i, audio_pos, false));
    ASSERT_TRUE(
        copy_when(file, copy, [&] { return count_of(top_level_boxes(copy), "moof") >= 3; }));
    ASSERT_TRUE(run.finish().ok());
    // Its whole boxes: a copy can end inside one.
    std::vector<TopBox> boxes = top_level_box_list(copy);
    std::erase_if(boxes, [&](const TopBox& b) { return b.offset + b.size > fs::file_size(copy); });

    // The last whole fragment of the copy, and what plays before it.
    auto moof = std::find_if(boxes.rbegin(), boxes.rend(), [&](const TopBox& b) {
        return b.type == "moof" && b.offset + b.size < boxes.back().offset + boxes.back().size;
    });
    ASSERT_NE(moof, boxes.rend());
    const TopBox fragment = *moof;
    const TopBox media = *std::prev(moof);
    ASSERT_EQ(media.type, "mdat");
    const fs::path before = dir.file("before.mp4");
    fs::copy_file(copy, before);
    fs::resize_file(before, fragment.offset);
    const auto pts_before = video_pts(before);
    const auto frames_before = pts_before.size();
    ASSERT_GE(frames_before, 30u);

    struct Stop {
        const char* where;
        std::uint64_t at;
        bool torn_media_stays;
    };
    const std::vector<Stop> stops = {
        {"inside the fragment header's own header", fragment.offset + 5, false},
        {"inside the fragment header", fragment.offset + fragment.size / 2, false},
        {"right after the fragment header", fragment.offset + fragment.size, false},
        {"inside the media box's header", media.offset + 4, false},
        {"inside the media", media.offset + media.size / 2, true},
    };
    for (const auto& stop : stops) {
        const fs::path torn = dir.file("torn.mp4");
        fs::copy_file(copy, torn, fs::copy_options::overwrite_existing);
        fs::resize_file(torn, stop.at);
        auto cut = recorder_encoder::cut_torn_tail(torn);
        ASSERT_TRUE(cut.ok()) << stop.where;
        EXPECT_EQ(fs::file_size(torn), stop.torn_media_stays ? stop.at : fragment.offset)
            << stop.where;
        const auto frames = video_pts(torn).size();
        EXPECT_GE(frames, frames_before) << stop.where;
        EXPECT_GT(discovered_length(torn), 1.0) << stop.where;
        // Whole fragments decode to their end; a torn media box ends in a torn sample, which
        // FFmpeg reports as it reads ahead, as in a file left by a kill.
        expect_decodes(torn, stop.torn_media_stays ? 1.0 : pts_before.back() + 1);
        const auto info = probe(torn);
        EXPECT_TRUE(stream_of(info, "video") && stream_of(info, "audio"))
            << stop.where << ": " << info.dump();
    }
}

// Room for the take but not for its copy: the end of the take fails, and the fragmented file,
// a whole recording, is kept as it was.
TEST(CrashSafeFile, ACopyThatDoesNotFitKeepsTheFragmentedRecording) {
    desktop_fixtures::SmallDisk disk(96 * 1024);
    REQUIRE_SMALL_DISK(disk);
    const fs::path file = disk.path() / "session-4.mp4";
    EncoderRun run = EncoderRun::start(small_config(file, true));
    std::uint64_t audio_pos = 0;
    std::uint64_t sent = 0;
    // Stop once about 60 KiB are on disk: the take fits, a second copy of it does not.
    while (send_slot(run, sent, audio_pos, true, 64, 48)) {
        ++sent;
        if (sent % 30 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::error_code unnamed;  // the file has its name once it holds its index
            const auto size = fs::file_size(file, unnamed);
            if (!unnamed && size >= 60 * 1024) break;
        }
        ASSERT_LT(sent, 30u * 600) << "the file never grew";
    }
    const auto& result = run.finish();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "libx264, finalisation : FFmpeg : No space left on device");
    EXPECT_EQ(entries(disk.path()), std::vector<fs::path>{"session-4.mp4"});
    EXPECT_GT(count_of(top_level_boxes(file), "moof"), 0);
    auto video = video_pts(file);
    ASSERT_FALSE(video.empty());
    EXPECT_NEAR(video.back(), static_cast<double>(sent - 1) / 30, 0.05);
    expect_decodes(file, video.back() + 1);
}

// A folder that runs short of room during the take: the plain copy is dropped, which gives its
// room back to the recording, and the end rewrites the fragmented file instead.
TEST(CrashSafeFile, RunningShortOfRoomDropsThePlainCopyAndTheEndRewritesTheRecording) {
    constexpr std::size_t kSpare = 32u << 20;
    desktop_fixtures::SmallDisk disk(recorder_encoder::kPlainTwinFreeSpaceFloor + kSpare);
    REQUIRE_SMALL_DISK(disk);
    const fs::path file = disk.path() / "session-5.mp4";
    LogRecorder logs;
    EncoderRun run = EncoderRun::start(small_config(file, true));
    std::uint64_t audio_pos = 0;
    std::uint64_t sent = 0;
    for (; sent < 60; ++sent) ASSERT_TRUE(send_slot(run, sent, audio_pos, false));
    {
        // Another program takes the spare room.
        std::ofstream filler(disk.path() / "filler", std::ios::binary);
        const std::string chunk(1u << 20, 'x');
        for (std::size_t i = 0; i < kSpare / chunk.size(); ++i) filler << chunk;
        ASSERT_TRUE(filler.flush());
    }
    // Free room is looked at every two seconds of the take.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    for (; sent < 120; ++sent) ASSERT_TRUE(send_slot(run, sent, audio_pos, false));
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();

    const auto dropped = logs.starting_with("copie ordinaire de la prise abandonnée");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].field("reason"), "No space left on device");
    EXPECT_TRUE(logs.starting_with("copie ordinaire de la prise indisponible").empty());
    expect_one_index_first_mp4(file);
    EXPECT_EQ(entries(disk.path()), (std::vector<fs::path>{"filler", "session-5.mp4"}));
    auto video = video_pts(file);
    ASSERT_FALSE(video.empty());
    EXPECT_NEAR(video.back(), 119.0 / 30, 0.05);
    expect_decodes(file, 4.0);
}

// The header's lengths are found only in a whole movie header, whatever the cut: a file read
// while its first fragment is still on its way gives nothing to rewrite, never a wrong place.
TEST(CrashSafeFile, HeaderLengthsAreFoundOnlyInAWholeMovieHeader) {
    TempDir dir;
    const fs::path file = dir.file("session-5.mp4");
    EncoderRun run = EncoderRun::start(small_config(file, true));
    std::uint64_t audio_pos = 0;
    for (std::uint64_t i = 0; i < 30; ++i) ASSERT_TRUE(send_slot(run, i, audio_pos, true));
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();

    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    auto whole = recorder_encoder::find_header_lengths(bytes);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->movie_timescale, 1000u);
    ASSERT_EQ(whole->tracks.size(), 2u);
    EXPECT_EQ(whole->tracks[1].timescale, 48000u);
    EXPECT_TRUE(whole->tracks[1].edit);  // the AAC priming skipped
    EXPECT_EQ(whole->tracks[1].edit_media_start, 1024);

    // The index comes first: every cut short of its last length field finds nothing.
    const std::size_t last_field =
        static_cast<std::size_t>(whole->tracks.back().media_header.offset);
    for (std::size_t cut = 0; cut < last_field; cut += 7) {
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + cut);
        EXPECT_FALSE(recorder_encoder::find_header_lengths(part)) << cut;
    }
}
