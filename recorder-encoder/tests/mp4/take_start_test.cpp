// The start of a take in the file. The index goes out with the first fragment once both
// streams have their first packet in the muxer, so that a file left by a kill starts in sync
// as the finished one does (the first picture at 0, the sound's priming skipped), whichever
// stream comes first; the recording takes its name only then.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "desktop_fixtures/small_disk.h"
#include "encoder_test_kit.h"
#include "mp4/plain_twin_during_take.h"

using namespace encoder_test;

namespace {

constexpr double kPriming = -1024.0 / 48000;  // the first AAC packet, skipped by the edit list

// Where a file's streams start: the first picture, the first packet of sound (before 0 by
// the priming that its edit list skips) and each track's edit list as FFmpeg reads it.
struct Start {
    double video = -1;
    double audio = -1;
    std::string edits;  // "track 0: 1024; track 1: 1024; ": the media time of each entry
};

std::string edit_lists(const fs::path& file) {
    const std::string trace =
        run_program({"sh", "-c", "ffprobe -v trace '" + file.string() + "' 2>&1"});
    std::string out;
    const std::regex line(R"(track\[(\d+)\]\.edit_count = \d+|duration=-?\d+ time=(-?\d+) rate)");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), line);
         it != std::sregex_iterator(); ++it) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely on a chain of concatenations.
        if ((*it)[1].matched) {
            if (!out.empty()) out.append("; ");
            out.append("track ").append((*it)[1].str()).append(":");
        } else {
            out.append(" ").append((*it)[2].str());
        }
    }
    return out;
}

Start start_of(const fs::path& file) {
    Start s;
    if (auto v = video_pts(file); !v.empty()) s.video = v.front();
    if (auto a = stream_pts(file, "a"); !a.empty()) s.audio = a.front();
    s.edits = edit_lists(file);
    return s;
}

void expect_same_start(const Start& got, const Start& finished, const std::string& what) {
    EXPECT_NEAR(got.video, 0.0, 1e-6) << what;
    EXPECT_NEAR(got.audio, kPriming, 1e-5) << what;
    EXPECT_EQ(got.edits, finished.edits) << what;
}

// Pictures and sound as the capture would give them, with B-frames as the default preset has.
EncoderConfig take_config(const fs::path& file) {
    EncoderConfig c = small_config(file, true);
    c.preset = recording_config::EncoderPreset::VeryFast;
    return c;
}

void send_pictures(EncoderRun& run, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) run.send(solid_frame(320, 240, i, PixelFormat::Bgra));
}

void send_sound(EncoderRun& run, std::uint64_t from_slot, std::uint64_t to_slot) {
    for (std::uint64_t pos = from_slot * 1600; pos < to_slot * 1600; pos += 480)
        run.send(tone_block(pos, 480));
}

// How a take begins: which stream reaches the encoder first, and by how much.
struct Opening {
    const char* what;
    std::uint64_t pictures_first;  // slots of pictures before any sound
    std::uint64_t sound_first;     // slots of sound after the first picture, before the next
};

// A send waits while its channel is full: past the sound channel's 256 blocks, or the
// pictures' 8, the encoder has taken in more than a second of the stream that leads.
const Opening kOpenings[] = {
    {"sound and pictures together", 0, 0},
    // As when the video encoder holds its first pictures back (lookahead, B-frames, threads)
    // while the sound goes on.
    {"the sound far ahead of the pictures", 0, 113},
    {"the pictures two seconds ahead of the sound", 60, 0},
};

void send_together(EncoderRun& run, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) {
        send_pictures(run, i, i + 1);
        send_sound(run, i, i + 1);
    }
}

// The opening, then both streams together up to slot `to`.
void send_opening(EncoderRun& run, const Opening& o, std::uint64_t to) {
    if (o.pictures_first > 0) {
        send_pictures(run, 0, o.pictures_first);
        send_sound(run, 0, o.pictures_first);
    } else if (o.sound_first > 0) {
        send_pictures(run, 0, 1);
        send_sound(run, 0, o.sound_first);
        send_pictures(run, 1, o.sound_first);
    }
    send_together(run, std::max(o.pictures_first, o.sound_first), to);
}

}  // namespace

// A kill leaves what is on disk at that moment: copies made while the take runs, from its
// first fragment on, start as the finished file does.
TEST(TakeStart, CopiesMidTakeStartInSyncAsTheFinishedFileWhicheverStreamComesFirst) {
    for (const auto& opening : kOpenings) {
        SCOPED_TRACE(opening.what);
        TempDir dir;
        const fs::path file = dir.file("session-1.mp4");
        const fs::path copy = dir.file("copy.mp4");
        LogRecorder logs;
        EncoderRun run = EncoderRun::start(take_config(file));

        struct Instant {
            const char* what;
            std::uint64_t sent;  // slots sent before the copy
            double plays;        // seconds of pictures the copy waits for
        };
        const Instant instants[] = {
            {"as soon as it opens", 120, 0.0},
            {"two seconds in", 150, 2.0},
            {"four seconds in", 180, 4.0},
        };
        std::vector<std::pair<std::string, Start>> copies;
        std::uint64_t sent = 0;
        for (const auto& at : instants) {
            if (sent == 0)
                send_opening(run, opening, at.sent);
            else
                send_together(run, sent, at.sent);
            sent = at.sent;
            std::vector<double> video;
            ASSERT_TRUE(copy_when(file, copy, [&] {
                video = video_pts(copy);
                return !video.empty() && video.back() >= at.plays && !stream_pts(copy, "a").empty();
            })) << at.what;
            copies.emplace_back(at.what, start_of(copy));
        }
        const auto& result = run.finish();
        ASSERT_TRUE(result.ok()) << result.error().message();

        const Start finished = start_of(file);
        EXPECT_NEAR(finished.video, 0.0, 1e-6);
        EXPECT_NEAR(finished.audio, kPriming, 1e-5);
        EXPECT_EQ(std::count(finished.edits.begin(), finished.edits.end(), ':'), 2)
            << finished.edits;
        for (const auto& [what, start] : copies) expect_same_start(start, finished, what);
        // FFmpeg found every stream's start before it wrote the index.
        for (const auto& e : logs.records())
            EXPECT_EQ(e.message.find("nonzero dts"), std::string::npos) << e.message;
    }
}

// Below the free space a plain copy needs, the end rebuilds the recording from its fragments:
// it starts as a take finished from its plain copy does, and holds as many pictures.
TEST(TakeStart, ARecordingRebuiltFromItsFragmentsStartsAsAnOrdinaryOne) {
    desktop_fixtures::SmallDisk disk(recorder_encoder::kPlainTwinFreeSpaceFloor - (16u << 20));
    REQUIRE_SMALL_DISK(disk);
    TempDir dir;
    std::vector<Start> starts;
    std::vector<std::size_t> pictures;
    for (const fs::path& file : {dir.file("session-1.mp4"), disk.path() / "session-2.mp4"}) {
        LogRecorder logs;
        EncoderRun run = EncoderRun::start(take_config(file));
        send_opening(run, kOpenings[1], 150);
        const auto& result = run.finish();
        ASSERT_TRUE(result.ok()) << result.error().message();
        // The small disk has no room for the copy: its end rewrites the fragmented file.
        EXPECT_EQ(logs.starting_with("copie ordinaire de la prise indisponible").size(),
                  file.parent_path() == disk.path() ? 1u : 0u);
        starts.push_back(start_of(file));
        pictures.push_back(video_pts(file).size());
        EXPECT_EQ(
            std::stoi(
                stream_of(probe(file, {"-count_frames"}), "video")->value("nb_read_frames", "0")),
            150);
    }
    expect_same_start(starts[0], starts[0], "the take ended from its plain copy");
    expect_same_start(starts[1], starts[0], "the take rebuilt from its fragments");
    EXPECT_EQ(pictures, (std::vector<std::size_t>{150, 150}));
}

// Waits for the encoder's Started: its header is written, nothing of the take yet.
bool wait_started(EncoderRun& run) {
    while (auto e = run.status.recv()) {
        const bool started = std::holds_alternative<EncoderEvent::Started>(e->kind);
        run.events.push_back(std::move(*e));
        if (started) return true;
    }
    return false;
}

std::size_t entry_count(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The name stays free until the file holds its index: a kill before that leaves nothing, and
// from its first moment at the name the file opens, its streams in sync.
TEST(TakeStart, TheRecordingTakesItsNameWithItsIndex) {
    TempDir dir;
    TempDir copies;
    const fs::path file = dir.file("session-1.mp4");
    { std::ofstream reserved(file); }  // the engine's empty reservation
    EncoderRun run = EncoderRun::start(take_config(file));
    send_pictures(run, 0, 1);
    ASSERT_TRUE(wait_started(run));
    EXPECT_EQ(entry_count(dir.path()), 0u) << "the reservation was not given back";

    // Slot by slot until the name appears; the first copy is made as soon as it does.
    const fs::path copy = copies.file("first-sight.mp4");
    std::uint64_t sent = 1;
    ASSERT_TRUE(desktop_fixtures::eventually(
        [&] {
            if (sent < 120) {
                send_sound(run, sent - 1, sent);
                send_pictures(run, sent, sent + 1);
                ++sent;
            }
            std::error_code unnamed;
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing, unnamed);
            return !unnamed;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(5)));
    const Start first_sight = start_of(copy);
    send_sound(run, sent - 1, sent);
    send_together(run, sent, 120);
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    expect_same_start(first_sight, start_of(file), "the file at its first sight");
    EXPECT_EQ(entry_count(dir.path()), 1u);
}

// A file renamed onto the name meanwhile is never written to nor replaced: the recording
// writes through its own descriptor, and the take fails when it would take the name.
TEST(TakeStart, AFileRenamedOntoTheNameMeanwhileIsLeftAlone) {
    TempDir dir;
    const fs::path file = dir.file("session-1.mp4");
    EncoderRun run = EncoderRun::start(take_config(file));
    send_pictures(run, 0, 1);
    ASSERT_TRUE(wait_started(run));
    const std::string other = "another program's file";
    {
        std::ofstream out(dir.file("other.tmp"));
        out << other;
    }
    fs::rename(dir.file("other.tmp"), file);
    // The encoder stops taking pictures and sound once the take has failed.
    std::uint64_t sound = 0;
    send_sound(run, 0, 1);
    sound = 1600;
    for (std::uint64_t i = 1; i < 90 && send_slot(run, i, sound, false);) ++i;
    const auto& result = run.finish();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(
        std::regex_match(result.error().message(),
                         std::regex("libx264, encodage (vidéo|audio) : FFmpeg : File exists")))
        << result.error().message();
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), other);
    EXPECT_EQ(entry_count(dir.path()), 1u);
}
