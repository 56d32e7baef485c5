// libav*'s log callback: each thread assembles its own line from FFmpeg's pieces, then writes
// it as one record, its control characters escaped like any outside text.
#include "recorder_encoder/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "recorder_support/log_pipeline.h"
#include "recorder_support/text.h"

namespace recorder_encoder {
namespace {

namespace log = recorder_support::log;
using log::Level;

// False from the start of the process's exit on: the pipeline may be gone by then.
std::atomic<bool> routing{false};

// One thread's line in the making. Trivially destructible, so that FFmpeg may log from a
// thread that is ending or during static destruction.
struct PendingLine {
    char text[1024];
    std::size_t size;
    int level;
    int print_prefix = 1;  // FFmpeg's own flag: the next piece starts a line
};
thread_local PendingLine pending{};
thread_local int expected_misses = 0;

// The facade's level for a piece logged on this thread.
std::optional<Level> level_here(int av_level) {
    auto level = ffmpeg_level(av_level);
    if (level && expected_misses > 0 && *level > Level::Debug) return Level::Debug;
    return level;
}

bool ends_line(const char* format) {
    std::size_t n = std::strlen(format);
    return n > 0 && format[n - 1] == '\n';
}

void write_line(PendingLine& line) {
    std::string_view text(line.text, line.size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    auto level = level_here(line.level);
    line.size = 0;
    if (text.empty() || !level) return;
    log::write(*level, kFfmpegLogTarget, recorder_support::escape_controls(text));
}

void on_ffmpeg_log(void* context, int av_level, const char* format, va_list args) {
    if (!routing.load(std::memory_order_acquire)) {
        av_log_default_callback(context, av_level, format, args);
        return;
    }
    PendingLine& line = pending;
    auto level = level_here(av_level);
    if (line.size == 0 && (!level || !log::enabled(*level, kFfmpegLogTarget))) {
        // Dropped unformatted; only where the next line starts is kept.
        line.print_prefix = ends_line(format) ? 1 : 0;
        return;
    }
    if (line.size == 0) line.level = av_level;
    char piece[sizeof line.text];
    int n = av_log_format_line2(context, av_level, format, args, piece, sizeof piece,
                                &line.print_prefix);
    if (n < 0) return;
    std::size_t length = std::strlen(piece);
    std::size_t room = sizeof line.text - 1 - line.size;
    std::size_t taken = length < room ? length : room;
    std::memcpy(line.text + line.size, piece, taken);
    line.size += taken;
    if ((line.size > 0 && line.text[line.size - 1] == '\n') || line.size == sizeof line.text - 1)
        write_line(line);
}

// The most verbose FFmpeg level that the filter lets through: FFmpeg skips work for the
// others (some of its code checks the level before it builds a message).
int quietest_needed_level() {
    for (int av : {AV_LOG_TRACE, AV_LOG_DEBUG, AV_LOG_VERBOSE, AV_LOG_INFO, AV_LOG_WARNING,
                   AV_LOG_ERROR, AV_LOG_FATAL, AV_LOG_PANIC}) {
        auto level = ffmpeg_level(av);
        if (level && log::enabled(*level, kFfmpegLogTarget)) return av;
    }
    return AV_LOG_QUIET;
}

}  // namespace

std::optional<Level> ffmpeg_level(int av_level) {
    if (av_level <= AV_LOG_QUIET) return std::nullopt;
    av_level &= 0xff;  // the bits above carry a colour for FFmpeg's own tools
    if (av_level <= AV_LOG_ERROR) return Level::Warn;
    if (av_level <= AV_LOG_WARNING) return Level::Info;
    if (av_level <= AV_LOG_VERBOSE) return Level::Debug;
    return Level::Trace;
}

ExpectedFfmpegMisses::ExpectedFfmpegMisses() {
    ++expected_misses;
}

ExpectedFfmpegMisses::~ExpectedFfmpegMisses() {
    --expected_misses;
}

void route_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The pipeline exists before the exit handler is registered, so the handler runs
        // before the pipeline is destroyed.
        log::install_pipeline();
        av_log_set_level(quietest_needed_level());
        av_log_set_callback(on_ffmpeg_log);
        routing.store(true, std::memory_order_release);
        std::atexit([] { routing.store(false, std::memory_order_release); });
    });
}

}  // namespace recorder_encoder
