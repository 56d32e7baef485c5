// FFmpeg's log through the facade: its levels one step down, lines put together per thread
// from FFmpeg's pieces, outside text kept on one line, and a failing encoder's own words
// reaching stderr and the ring in the log's one format.
#include "recorder_encoder/ffmpeg_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "recorder_support/log_pipeline.h"
#include "test_support/files.h"
#include "test_support/log_recorder.h"

namespace {

namespace fs = std::filesystem;
namespace rlog = recorder_support::log;
using recorder_encoder::ffmpeg_level;
using rlog::Level;

// Plain lines on stderr and the default filter, before the pipeline reads its settings.
const bool kNoColour = setenv("NO_COLOR", "1", 1) == 0;
const bool kDefaultFilter = unsetenv("SPDLOG_LEVEL") == 0;

// The records under FFmpeg's target, in the order they were written.
std::vector<test_support::LogRecord> of_ffmpeg(const test_support::LogRecorder& logs) {
    std::vector<test_support::LogRecord> out;
    for (auto& r : logs.records())
        if (r.target == recorder_encoder::kFfmpegLogTarget) out.push_back(std::move(r));
    return out;
}

// An FFmpeg logging context of our own: FFmpeg names it in the line's prefix.
AVClass test_class() {
    AVClass c{};
    c.class_name = "essai";
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}
const AVClass kTestClass = test_class();
struct TestContext {
    const AVClass* av_class = &kTestClass;
};

TEST(FfmpegLog, LevelsGoOneStepDown) {
    struct Case {
        int av;
        std::optional<Level> level;
    } cases[] = {
        {AV_LOG_QUIET, std::nullopt},   {AV_LOG_PANIC, Level::Warn},
        {AV_LOG_FATAL, Level::Warn},    {AV_LOG_ERROR, Level::Warn},
        {AV_LOG_WARNING, Level::Info},  {AV_LOG_INFO, Level::Debug},
        {AV_LOG_VERBOSE, Level::Debug}, {AV_LOG_DEBUG, Level::Trace},
        {AV_LOG_TRACE, Level::Trace},   {AV_LOG_ERROR | (134 << 8), Level::Warn},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg_level(c.av), c.level) << c.av;
}

TEST(FfmpegLog, PiecesOfALineBecomeOneRecordPerThread) {
    recorder_encoder::route_ffmpeg_log();
    // The default filter: FFmpeg's warnings and errors, not its info.
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
    test_support::LogRecorder logs;
    TestContext a, b;
    std::mutex turn_mutex;
    std::condition_variable turn_changed;
    int turn = 0;
    auto wait_turn = [&](int t) {
        std::unique_lock lock(turn_mutex);
        turn_changed.wait(lock, [&] { return turn == t; });
    };
    auto next_turn = [&] {
        std::lock_guard lock(turn_mutex);
        ++turn;
        turn_changed.notify_all();
    };
    // The two threads' pieces interleave: A's line is cut in two around B's whole line.
    std::thread first([&] {
        av_log(&a, AV_LOG_ERROR, "début %d ", 1);
        next_turn();
        wait_turn(2);
        av_log(&a, AV_LOG_ERROR, "et fin\n");
    });
    std::thread second([&] {
        wait_turn(1);
        av_log(&b, AV_LOG_WARNING, "ligne entière\n");
        av_log(&b, AV_LOG_INFO, "du bavardage\n");
        av_log(nullptr, AV_LOG_ERROR, "texte \x1b[2J du dehors\r\nsur deux lignes\n");
        next_turn();
    });
    first.join();
    second.join();

    auto seen = of_ffmpeg(logs);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].level, Level::Info);
    EXPECT_TRUE(
        std::regex_match(seen[0].message, std::regex(R"(\[essai @ 0x[0-9a-f]+\] ligne entière)")))
        << seen[0].message;
    EXPECT_EQ(seen[1].message, "texte \\u{1b}[2J du dehors\\r\\nsur deux lignes");
    EXPECT_EQ(seen[2].level, Level::Warn);
    EXPECT_TRUE(
        std::regex_match(seen[2].message, std::regex(R"(\[essai @ 0x[0-9a-f]+\] début 1 et fin)")))
        << seen[2].message;
}

// A hardware encoder that cannot open here is an expected miss: what FFmpeg says about it
// on the probing thread drops to debug, below the default filter; the same words elsewhere,
// or once the probing is over, keep their level.
TEST(FfmpegLog, ExpectedMissesGoToDebugOnTheProbingThreadOnly) {
    recorder_encoder::route_ffmpeg_log();
    test_support::LogRecorder logs;
    TestContext a;
    {
        recorder_encoder::ExpectedFfmpegMisses probing;
        { recorder_encoder::ExpectedFfmpegMisses nested; }
        av_log(&a, AV_LOG_ERROR, "Cannot load libcuda.so.1\n");
        av_log(&a, AV_LOG_WARNING, "MFX session ");  // a line in two pieces
        std::thread other([&] { av_log(&a, AV_LOG_ERROR, "ailleurs\n"); });
        other.join();
        av_log(&a, AV_LOG_WARNING, "unsupported\n");
    }
    av_log(&a, AV_LOG_ERROR, "après\n");
    auto seen = of_ffmpeg(logs);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].level, Level::Warn);
    EXPECT_NE(seen[0].message.find("ailleurs"), std::string::npos);
    EXPECT_EQ(seen[1].level, Level::Warn);
    EXPECT_NE(seen[1].message.find("après"), std::string::npos);
}

// What the process writes to its stderr while `body` runs.
template <class Body>
std::string stderr_of(Body body) {
    fs::path file = fs::temp_directory_path() / ("ffmpeg-log-" + std::to_string(::getpid()));
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    std::FILE* out = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(out), STDERR_FILENO);
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::fclose(out);
    std::string text = test_support::read_file(file);
    fs::remove(file);
    return text;
}

TEST(FfmpegLog, AFailingEncoderSpeaksThroughTheLog) {
    ASSERT_TRUE(kNoColour && kDefaultFilter);
    recorder_encoder::route_ffmpeg_log();
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(x264, nullptr);
    int opened = 0;
    // No picture size: libavcodec refuses to open it, and says so at error level.
    std::string err = stderr_of([&] {
        AVCodecContext* ctx = avcodec_alloc_context3(x264);
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->time_base = {1, 30};
        opened = avcodec_open2(ctx, x264, nullptr);
        avcodec_free_context(&ctx);
    });
    ASSERT_LT(opened, 0);
    ASSERT_FALSE(err.empty());
    const std::regex record(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z_:]+: .*)");
    std::size_t start = 0, ffmpeg_lines = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        std::string line = err.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, record)) << "a line outside the log: " << line;
        if (line.find(" WARN ffmpeg: [libx264 @ 0x") != std::string::npos) ++ffmpeg_lines;
        start = end == std::string::npos ? err.size() : end + 1;
    }
    EXPECT_GE(ffmpeg_lines, 1u) << err;
    bool in_ring = false;
    for (const auto& line : rlog::RecentLogs::instance().snapshot())
        in_ring = in_ring || line.find("WARN ffmpeg: [libx264 @ 0x") != std::string::npos;
    EXPECT_TRUE(in_ring);
}

}  // namespace
