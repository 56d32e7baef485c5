// Encodes 600 synthetic 1920x1080 BGRA pictures with the recorder's encoder thread (x264,
// 4500 kbit/s, VeryFast, 30 fps) and the same pictures with the ffmpeg command line and the
// same options, then prints frames per second, CPU seconds and the CPU ratio. Fails (exit 1)
// when the recorder needs more than 1.10 times the command line's CPU time.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder_encoder/encoder.h"

// Measures the CPU cost of two encoders on the same input, one after the other. main paints the
// pictures once, keeps them in memory for the recorder and writes the same bytes to a raw file for
// ffmpeg. encode_with_recorder feeds the encoder thread inside this process, while
// encode_with_ffmpeg runs a child process. Both return a Measure, and main compares their CPU
// times only if both completed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using recorder_capture::PixelFormat;
using recorder_capture::VideoFrame;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr std::uint64_t kFrames = 600;
constexpr std::uint64_t kDistinct = 30;  // pictures cycled (one second of motion)
constexpr double kMaxRatio = 1.10;

using Buffer = recorder_capture::SharedPixels;

// A moving gradient with moving blocks: motion the encoder has to work for.
Buffer synthetic_picture(std::uint64_t n) {
    // Four bytes per pixel without padding: 1920 * 1080 * 4 = 8,294,400 bytes a picture.
    auto data = std::make_shared<std::vector<std::uint8_t>>(std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = data->data() + std::size_t{y} * kWidth * 4;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // Tiles of 96 by 96 pixels, one in five of them a block along each row and column. At
            // n = 0, x 0 to 95 of the top row gives 0, a block, and the next block starts at x =
            // 480 (480 / 96 = 5). Each picture shifts the tiles 12 pixels left and 5 up.
            const bool block = ((x + n * 12) / 96 + (y + n * 5) / 96) % 5 == 0;
            row[x * 4 + 0] = static_cast<std::uint8_t>(block ? 240 : (x + n * 4) & 0xff);
            row[x * 4 + 1] = static_cast<std::uint8_t>(block ? 40 : (y + n * 2) & 0xff);
            // This channel does not depend on n, so outside the blocks it stands still. x ^ y
            // stays below 2048, so the shifted value is at most 255.
            row[x * 4 + 2] = static_cast<std::uint8_t>(block ? 90 : ((x ^ y) >> 3) & 0xff);
            row[x * 4 + 3] = 255;
        }
    }
    return recorder_capture::make_pixels(std::move(*data));
}

// User and system time together, in seconds.
double cpu_seconds(const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
           r.ru_stime.tv_usec / 1e6;
}

// ok starts false, so an early return of an empty Measure counts as a failed encoding.
struct Measure {
    double wall_s = 0;
    double cpu_s = 0;
    bool ok = false;
};

Measure encode_with_recorder(const std::vector<Buffer>& pictures, const fs::path& out) {
    recorder_encoder::EncoderConfig config;
    config.path = out;
    config.codec = recording_config::VideoCodec::H264;
    config.preset = recording_config::EncoderPreset::VeryFast;
    config.video_kbps = 4500;
    config.fps = 30;
    config.real_time = false;  // as fast as it encodes: every picture counts
    auto [tx, rx] = recorder_support::unbounded_channel<recorder_encoder::EncoderEvent>();

    rusage before{};
    // RUSAGE_SELF covers all threads of this process, so the encoder's threads and the sending
    // loop below both count. The pictures were painted earlier and stay out of the difference.
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    auto handle = recorder_encoder::spawn_encoder(config, std::move(tx));
    if (!handle.ok()) {
        std::fprintf(stderr, "spawn_encoder: %s\n", handle.error().message().c_str());
        return {};
    }
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        VideoFrame f;
        // Frame 31 shows picture 1 again, but its index stays 31: only the pixels repeat.
        f.data = pictures[i % kDistinct];
        f.stride = std::uint64_t{kWidth} * 4;
        f.index = i;
        f.width = kWidth;
        f.height = kHeight;
        f.format = PixelFormat::Bgra;
        handle->frames.send(std::move(f));
    }
    // The end of the pictures has to be signalled before the join, which waits for the encoder
    // thread to end. The clocks are read after it, so that pictures still queued and the closing
    // of the file are measured too.
    handle->frames.reset();
    handle->join();
    const auto t1 = std::chrono::steady_clock::now();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);

    // ok stays false until a Finished event with a good result turns up below.
    Measure m{std::chrono::duration<double>(t1 - t0).count(),
              cpu_seconds(after) - cpu_seconds(before), false};
    // The encoder thread has ended, so its events are already queued and try_recv can drain them
    // without waiting. Events of other kinds are skipped.
    while (auto e = rx.try_recv())
        if (auto* fin = std::get_if<recorder_encoder::EncoderEvent::Finished>(&e->kind)) {
            m.ok = fin->result.ok();
            if (!m.ok) std::fprintf(stderr, "encoder: %s\n", fin->result.error().message().c_str());
        }
    return m;
}

Measure encode_with_ffmpeg(const fs::path& raw, const fs::path& out) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // -stream_loop counts the repeats after the first reading: 600 / 30 - 1 = 19, so the file is
    // read 20 times. kFrames must stay a multiple of kDistinct, or the two sides encode different
    // numbers of frames.
    const std::string loops = std::to_string(kFrames / kDistinct - 1);
    // The options before -i describe the raw input, which has no header to tell its size, format
    // or rate; those after it apply to the output. The ratio means something only while the output
    // options match what the recorder uses for the config above.
    std::vector<std::string> argv = {"ffmpeg",
                                     "-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-stream_loop",
                                     loops,
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "bgra",
                                     "-s",
                                     size,
                                     "-framerate",
                                     "30",
                                     "-i",
                                     raw.string(),
                                     "-an",
                                     "-sws_flags",
                                     "bilinear",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "veryfast",
                                     "-crf",
                                     "24",
                                     "-b:v",
                                     "0",
                                     "-maxrate",
                                     "9000000",
                                     "-bufsize",
                                     "18000000",
                                     "-g",
                                     "150",
                                     "-bf",
                                     "2",
                                     "-x264-params",
                                     "keyint=150:min-keyint=30:nal-hrd=vbr",
                                     "-movflags",
                                     "+faststart",
                                     out.string()};
    // The pointers lead into the strings of argv, which must stay unchanged until the spawn. The
    // list ends with a null pointer, as posix_spawnp requires.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start ffmpeg\n");
        return {};
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone, so the CPU time of this program does not leak
    // into ffmpeg's figure.
    wait4(pid, &status, 0, &usage);
    const auto t1 = std::chrono::steady_clock::now();
    // The exit code is valid only after a normal exit; an ffmpeg killed by a signal counts as
    // failed.
    return {std::chrono::duration<double>(t1 - t0).count(), cpu_seconds(usage),
            WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace

int main() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/encoder-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    std::vector<Buffer> pictures;
    for (std::uint64_t n = 0; n < kDistinct; ++n) pictures.push_back(synthetic_picture(n));
    const fs::path raw = dir / "pictures.bgra";
    {
        // The inner block closes the stream at its end, so that all 30 pictures are flushed to the
        // file before ffmpeg opens it.
        std::ofstream out(raw, std::ios::binary);
        for (const auto& p : pictures)
            out.write(reinterpret_cast<const char*>(p->data()),
                      static_cast<std::streamsize>(p->size()));
    }

    const Measure ours = encode_with_recorder(pictures, dir / "recorder.mp4");
    const Measure cli = encode_with_ffmpeg(raw, dir / "ffmpeg.mp4");
    // Megabytes of 1,000,000 bytes, or 0 for a missing file, as the error code overload does not
    // throw. It must be called before the folder is removed.
    const auto size_of = [&](const char* name) {
        std::error_code ec;
        auto s = fs::file_size(dir / name, ec);
        return ec ? 0.0 : s / 1e6;
    };
    // The encoder settings in this text are typed in, so a change to the options above has to be
    // repeated here.
    std::printf("%llu frames %ux%u, x264 veryfast crf 24, maxrate 9000k, bufsize 18000k\n",
                static_cast<unsigned long long>(kFrames), kWidth, kHeight);
    std::printf("%-14s %8s %10s %8s %9s\n", "", "fps", "cpu_s", "wall_s", "file_MB");
    std::printf("%-14s %8.1f %10.2f %8.2f %9.2f\n", "recorder", kFrames / ours.wall_s, ours.cpu_s,
                ours.wall_s, size_of("recorder.mp4"));
    std::printf("%-14s %8.1f %10.2f %8.2f %9.2f\n", "ffmpeg cli", kFrames / cli.wall_s, cli.cpu_s,
                cli.wall_s, size_of("ffmpeg.mp4"));
    fs::remove_all(dir);
    // Checked before the ratio, since a failed run has no meaningful CPU time.
    if (!ours.ok || !cli.ok) {
        std::printf("FAILED: an encoding did not complete\n");
        return 1;
    }
    // 10.5 s against 10 s gives 1.05 and exit code 0; 11.5 s gives 1.15 and exit code 1.
    const double ratio = ours.cpu_s / cli.cpu_s;
    std::printf("cpu ratio recorder / ffmpeg: %.3f (limit %.2f) %s\n", ratio, kMaxRatio,
                ratio <= kMaxRatio ? "OK" : "TOO SLOW");
    return ratio <= kMaxRatio ? 0 : 1;
}
