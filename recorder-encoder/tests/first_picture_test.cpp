// The wait for the first picture and the output file: nothing is left behind when no
// picture comes, and no existing file is ever written over.
#include "encoder_test_kit.h"

using namespace encoder_test;
using namespace std::chrono_literals;

namespace {

// Works whether or not the caller has already taken the end event: finish() closes the inputs,
// reads what is left in the status channel and returns the result held by the last event in
// run.events.
void expect_no_first_frame(EncoderRun& run) {
    const auto& result = run.finish();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is<EncoderError::NoFirstFrame>());
    EXPECT_EQ(result.error().message(), "aucune frame vidéo reçue avant le délai de démarrage");
    EXPECT_TRUE(run.events_of<EncoderEvent::Started>().empty());
    // Finished alone: one more event of another kind, even with the right error, fails here.
    EXPECT_EQ(run.events.size(), 1u);
}

// An empty file standing for the name the engine reserved.
fs::path reserved(const TempDir& dir) {
    fs::path p = dir.file("session-5.mp4");
    // The temporary closes at once, leaving zero bytes on disk before the encoder starts. With
    // parentheses instead of braces this would declare a new variable p and create nothing.
    std::ofstream{p};
    return p;
}

}  // namespace

TEST(FirstPicture, VideoChannelClosedBeforeAnyPictureLeavesNoFile) {
    TempDir dir;
    const fs::path file = reserved(dir);
    LogRecorder logs;
    EncoderRun run = EncoderRun::start(small_config(file, true));
    // finish() closes both channels straight away, so the closing ends the wait, yet the error
    // text is the same as for a missed deadline.
    expect_no_first_frame(run);
    EXPECT_FALSE(fs::exists(file));
    auto errors = logs.starting_with("encodeur : ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "encodeur : aucune frame vidéo reçue avant le délai de démarrage");
    EXPECT_EQ(errors[0].target, "recorder_encoder");
}

TEST(FirstPicture, NoPictureWithinFiveSecondsOfTheStartGivesUp) {
    TempDir dir;
    const fs::path file = reserved(dir);
    // Taken before the thread exists, so the lower bound on the wait holds however slowly it
    // starts.
    auto t0 = recorder_support::now();
    EncoderRun run = EncoderRun::start(small_config(file));
    auto event = run.status.recv();  // inputs stay open: only the deadline can end it
    auto waited = recorder_support::now() - t0;
    ASSERT_TRUE(event);
    // finish() reads events.back(); without this the event already received would be lost and the
    // list empty.
    run.events.push_back(std::move(*event));
    expect_no_first_frame(run);
    EXPECT_GE(waited, 5s);
    EXPECT_LT(waited, 7s);
    EXPECT_FALSE(fs::exists(file));
}

TEST(FirstPicture, ScheduledStartMovesTheDeadline) {
    TempDir dir;
    const fs::path file = reserved(dir);
    EncoderConfig config = small_config(file);
    const auto spawned = recorder_support::now();
    // The deadline becomes spawn + 7 s, so the picture sent at 6 s is one second inside it and one
    // second past the unscheduled one.
    config.start = spawned + 2s;  // the capture starts 2 s after the encoder
    EncoderRun run = EncoderRun::start(config);
    std::this_thread::sleep_until(spawned + 6s);  // past spawn + 5 s, within start + 5 s
    run.send(solid_frame(64, 48, 0, PixelFormat::Bgra));
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value().video_frames, 1u);
    // The reserved file had zero bytes, so a positive size shows the encoder wrote to it.
    EXPECT_GT(fs::file_size(file), 0u);
}

TEST(FirstPicture, AnExistingFileWithContentIsNeverWrittenOver) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"earlier recording", [](const fs::path& p) { std::ofstream(p) << "earlier recording"; }},
        {"link to a recording",
         [&](const fs::path& p) {
             std::ofstream(dir.file("target.mp4")) << "earlier recording";
             fs::create_symlink(dir.file("target.mp4"), p);
         }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.file(std::string(c.name) + ".mp4");
        c.make(file);
        EncoderRun run = EncoderRun::start(small_config(file));
        run.send(solid_frame(64, 48, 0, PixelFormat::Bgra));
        const auto& result = run.finish();
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_TRUE(result.error().is<EncoderError::Ffmpeg>()) << c.name;
        EXPECT_TRUE(run.events_of<EncoderEvent::Started>().empty()) << c.name;
        // Follows links, so the link case reads its target's text. A file that was deleted fails
        // too: it is neither regular nor a directory, and lands in the else branch.
        if (fs::is_regular_file(file)) {
            std::ifstream in(file);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, "earlier recording") << c.name;
        } else {
            EXPECT_TRUE(fs::is_directory(file)) << c.name;
        }
    }
}

TEST(FirstPicture, AbsentFileIsCreated) {
    TempDir dir;
    const fs::path file = dir.file("new.mp4");
    EncoderRun run = EncoderRun::start(small_config(file));
    run.send(solid_frame(64, 48, 0, PixelFormat::Bgra));
    const auto& result = run.finish();
    ASSERT_TRUE(result.ok()) << result.error().message();
    // Video only, as small_config leaves sound off by default.
    EXPECT_EQ(probe(file)["streams"].size(), 1u);
}

TEST(FirstPicture, PathsAreFilesNotFfmpegProtocols) {
    TempDir dir;
    fs::create_directory(dir.file("pipe:1"));
    const fs::path file = fs::path("pipe:1") / "x.mp4";  // relative: would be a protocol
    const auto cwd = fs::current_path();
    // The working directory belongs to the whole process, so the encoder thread resolves the
    // relative path here too; it must stay until finish() has joined that thread.
    fs::current_path(dir.path());
    EncoderRun run = EncoderRun::start(small_config(file));
    run.send(solid_frame(64, 48, 0, PixelFormat::Bgra));
    const auto& result = run.finish();
    // Restored before the assertion, which leaves the function on failure and would strand later
    // tests in a deleted folder.
    fs::current_path(cwd);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_GT(fs::file_size(dir.path() / file), 0u);
}

TEST(FirstPicture, AZeroSideHasNoSizeToEncode) {
    for (auto [w, h] : {std::pair{0u, 48u}, std::pair{64u, 0u}}) {
        TempDir dir;
        EncoderRun run = EncoderRun::start(small_config(reserved(dir)));
        // Either zero side gives an empty pixel buffer.
        run.send(solid_frame(w, h, 0, PixelFormat::Bgra));
        const auto& result = run.finish();
        ASSERT_FALSE(result.ok());
        // One zero side is enough for both to be reported as zero: 0x48 and 64x0 give the same
        // text.
        EXPECT_EQ(result.error().message(), "dimensions invalides : 0x0") << w << "x" << h;
        EXPECT_TRUE(run.events_of<EncoderEvent::Started>().empty());
    }
}
