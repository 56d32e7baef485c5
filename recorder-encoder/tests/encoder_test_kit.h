// Shared by the encoder tests: synthetic pictures and sound, a run of the encoder thread
// that collects its events, the log records it wrote, and ffprobe/ffmpeg read-backs.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop_fixtures/eventually.h"
#include "recorder_encoder/encoder.h"
#include "test_support/log_recorder.h"

extern char** environ;

namespace encoder_test {

using recorder_capture::AudioBlock;
using recorder_capture::PixelFormat;
using recorder_capture::VideoFrame;
using namespace recorder_encoder;
namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/recorder-encoder-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    fs::path file(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

struct Rgb {
    int r, g, b;
};

// A solid picture with a white 32x32 square moving with the index; the row padding
// (stride beyond width * 4) is filled with green so that a wrong stride shows.
inline VideoFrame solid_frame(std::uint32_t width, std::uint32_t height, std::uint64_t index,
                              PixelFormat format, Rgb colour = {255, 0, 0},
                              std::uint64_t stride = 0) {
    if (stride == 0) stride = std::uint64_t{width} * 4;
    auto data = std::make_shared<std::vector<std::uint8_t>>(stride * height, 0);
    const bool rgba = format == PixelFormat::Rgba;
    const std::uint32_t square_x =
        static_cast<std::uint32_t>((index * 8) % (width > 32 ? width - 32 : 1));
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = data->data() + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            bool square = x >= square_x && x < square_x + 32 && y < 32;
            int r = square ? 255 : colour.r, g = square ? 255 : colour.g,
                b = square ? 255 : colour.b;
            std::uint8_t* p = row + x * 4;
            p[0] = static_cast<std::uint8_t>(rgba ? r : b);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(rgba ? b : r);
            p[3] = 255;
        }
        for (std::uint64_t x = std::uint64_t{width} * 4; x + 3 < stride; x += 4) {
            row[x] = 0;
            row[x + 1] = 255;
            row[x + 2] = 0;
            row[x + 3] = 255;
        }
    }
    VideoFrame f;
    f.data = recorder_capture::make_pixels(std::move(*data));
    f.stride = stride;
    f.index = index;
    f.width = width;
    f.height = height;
    f.format = format;
    return f;
}

// A block of a 1 kHz stereo sine at half scale, continuous across blocks.
inline AudioBlock tone_block(std::uint64_t first_frame, std::size_t frames) {
    AudioBlock b;
    b.first_frame = first_frame;
    b.samples.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        float v = 0.5f * static_cast<float>(std::sin(
                             2.0 * M_PI * 1000.0 * static_cast<double>(first_frame + i) / 48000.0));
        b.samples[2 * i] = v;
        b.samples[2 * i + 1] = v;
    }
    return b;
}

inline AudioBlock silent_block(std::uint64_t first_frame, std::size_t frames) {
    AudioBlock b;
    b.first_frame = first_frame;
    b.samples.assign(frames * 2, 0.0f);
    return b;
}

inline EncoderConfig small_config(const fs::path& path, bool audio = false) {
    EncoderConfig c;
    c.path = path;
    c.fps = 30;
    c.max_width = 1920;
    c.max_height = 1080;
    c.codec = recording_config::VideoCodec::H264;
    c.preset = recording_config::EncoderPreset::UltraFast;
    c.audio_enabled = audio;
    c.real_time = false;  // whole takes are fed at once, whatever the machine's load
    return c;
}

// A running encoder with the receiving end of its status channel.
struct EncoderRun {
    EncoderHandle handle;
    recorder_support::Receiver<EncoderEvent> status;
    std::vector<EncoderEvent> events;

    static EncoderRun start(EncoderConfig config) {
        auto [tx, rx] = recorder_support::unbounded_channel<EncoderEvent>();
        auto handle = spawn_encoder(std::move(config), std::move(tx));
        if (!handle.ok()) {
            ADD_FAILURE() << handle.error().message();
            return EncoderRun{EncoderHandle{}, std::move(rx), {}};
        }
        return EncoderRun{std::move(handle).value(), std::move(rx), {}};
    }

    void send(VideoFrame f) { EXPECT_TRUE(handle.frames.send(std::move(f))); }
    void send(AudioBlock b) {
        ASSERT_TRUE(handle.audio);
        EXPECT_TRUE(handle.audio->send(std::move(b)));
    }
    void close_inputs() {
        handle.frames.reset();
        if (handle.audio) handle.audio->reset();
    }

    // Closes the inputs, collects every event up to Finished and joins the thread.
    const recorder_support::Result<EncoderStats, EncoderError>& finish() {
        close_inputs();
        while (auto e = status.recv()) {
            events.push_back(std::move(*e));
            if (std::holds_alternative<EncoderEvent::Finished>(events.back().kind)) break;
        }
        handle.join();
        EXPECT_FALSE(events.empty());
        return std::get<EncoderEvent::Finished>(events.back().kind).result;
    }

    template <class K>
    std::vector<K> events_of() const {
        std::vector<K> out;
        for (const auto& e : events)
            if (auto* k = std::get_if<K>(&e.kind)) out.push_back(*k);
        return out;
    }
};

using test_support::LogRecorder;

// Sends picture `i` and the sound up to its end; false once the encoder has stopped taking them.
inline bool send_slot(EncoderRun& run, std::uint64_t i, std::uint64_t& audio_pos, bool silent,
                      std::uint32_t width = 320, std::uint32_t height = 240) {
    constexpr std::size_t kBlock = 480;  // 10 ms
    if (!run.handle.frames.send(solid_frame(width, height, i, PixelFormat::Bgra))) return false;
    for (; audio_pos < (i + 1) * 1600; audio_pos += kBlock)
        if (!run.handle.audio->send(silent ? silent_block(audio_pos, kBlock)
                                           : tone_block(audio_pos, kBlock)))
            return false;
    return true;
}

// Copies the file while the take runs, again and again, until `enough` holds for the copy;
// the recording may not have its name yet.
template <typename Enough>
bool copy_when(const fs::path& file, const fs::path& copy, Enough enough) {
    return desktop_fixtures::eventually(
        [&] {
            std::error_code ec;
            fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
            return !ec && enough();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(250));
}

// Runs a program (no shell) and gives its standard output; fails the test on a bad exit.
inline std::string run_program(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    while (rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (rc == 0) ::waitpid(pid, &status, 0);
    EXPECT_TRUE(rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " failed";
    return text;
}

inline nlohmann::json probe(const fs::path& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {
        "ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    auto text = run_program(argv);
    return nlohmann::json::parse(text.empty() ? "{}" : text);
}

// The length GStreamer's discoverer reads from the file's header, in seconds; -1 without one.
inline double discovered_length(const fs::path& file) {
    const std::string text = run_program({"gst-discoverer-1.0", file.string()});
    const auto at = text.find("Duration: ");
    if (at == std::string::npos) return -1;
    int h = 0, m = 0;
    double s = 0;
    if (std::sscanf(text.c_str() + at + 10, "%d:%d:%lf", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
}

inline const nlohmann::json* stream_of(const nlohmann::json& info, const std::string& type) {
    if (!info.contains("streams")) return nullptr;
    for (const auto& s : info.at("streams"))
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

// Presentation times (seconds) of one stream's packets ("v", "a"), in presentation order.
inline std::vector<double> stream_pts(const fs::path& file, const std::string& stream) {
    auto info = probe(file, {"-select_streams", stream, "-show_packets"});
    std::vector<double> out;
    for (const auto& p : info.value("packets", nlohmann::json::array()))
        out.push_back(std::stod(p.value("pts_time", "0")));
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<double> video_pts(const fs::path& file) {
    return stream_pts(file, "v");
}

// The decoded sound as interleaved stereo floats at 48 kHz.
inline std::vector<float> decoded_audio(const fs::path& file) {
    auto raw = run_program({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f",
                            "f32le", "-ac", "2", "-ar", "48000", "-"});
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

// One decoded picture at `seconds`, as RGB24 bytes.
inline std::vector<std::uint8_t> decoded_picture(const fs::path& file, double seconds) {
    auto raw =
        run_program({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", file.string(),
                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return {raw.begin(), raw.end()};
}

struct TopBox {
    std::string type;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // as its header says: past the end of the file when torn
};

// The file's top-level boxes whose header can be read, in order.
inline std::vector<TopBox> top_level_box_list(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<TopBox> boxes;
    std::uint64_t offset = 0;
    const std::uint64_t size = fs::file_size(file);
    while (offset + 8 <= size) {
        unsigned char h[16];
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(h), 8);
        std::uint64_t box = (std::uint64_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        if (box == 1) {
            in.read(reinterpret_cast<char*>(h + 8), 8);
            box = 0;
            for (int i = 8; i < 16; ++i) box = (box << 8) | h[i];
        }
        boxes.push_back({std::string(reinterpret_cast<char*>(h + 4), 4), offset, box});
        if (box < 8) break;
        offset += box;
    }
    return boxes;
}

// The four-letter names of the file's top-level boxes, in order.
inline std::vector<std::string> top_level_boxes(const fs::path& file) {
    std::vector<std::string> names;
    for (const auto& box : top_level_box_list(file)) names.push_back(box.type);
    return names;
}

}  // namespace encoder_test
