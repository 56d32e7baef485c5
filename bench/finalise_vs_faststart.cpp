// The end of a long take: a single "+faststart" pass over a plain MP4 against the recorder's
// end (the fragmented file's trailer, then its plain copy put index first, synced and renamed
// over it). Both mux the packets of the same file (a 10-minute 1080p30 take:
// bench/finalise_vs_faststart.sh makes one), then time only what happens once the last packet
// is in; what was written before is put on disk first, as a real take's has long been. Prints
// the median of each side and the ratio; fails (exit 1) above 1.3 times the "+faststart" pass
// followed by a sync. BENCH_NO_TWIN=1 measures the end without the plain copy (the rewrite of
// the fragmented file that a nearly full disk falls back to).
// Usage: finalise_vs_faststart <input> <work folder> [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ffmpeg.h"
#include "mp4/muxer.h"

namespace {

namespace fs = std::filesystem;
using namespace recorder_encoder;
using Clock = std::chrono::steady_clock;

struct InputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

bool check(int rc, const char* what) {
    if (rc >= 0) return true;
    std::fprintf(stderr, "%s: %s\n", what, ffmpeg_error_text(rc).c_str());
    return false;
}

using WritePacket = std::function<bool(AVPacket*)>;

// Muxes every packet of `input` into `out` (its header already written) through `write`.
bool mux_all(const fs::path& input, AVFormatContext* out, const WritePacket& write) {
    AVFormatContext* raw = nullptr;
    if (!check(avformat_open_input(&raw, input.c_str(), nullptr, nullptr), "input")) return false;
    std::unique_ptr<AVFormatContext, InputClose> in(raw);
    PacketPtr pkt(av_packet_alloc());
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        const int i = pkt->stream_index;
        av_packet_rescale_ts(pkt.get(), in->streams[i]->time_base, out->streams[i]->time_base);
        pkt->pos = -1;
        if (!write(pkt.get())) return false;
    }
    return true;
}

// What a take wrote long before its end is on disk already: start both sides from there.
void sync_work_folder(const fs::path& file) {
    int fd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    ::syncfs(fd);
    ::close(fd);
}

bool add_streams(const fs::path& input, AVFormatContext* out) {
    AVFormatContext* raw = nullptr;
    if (!check(avformat_open_input(&raw, input.c_str(), nullptr, nullptr), "input")) return false;
    std::unique_ptr<AVFormatContext, InputClose> in(raw);
    if (!check(avformat_find_stream_info(in.get(), nullptr), "stream info")) return false;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* s = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar);
        s->codecpar->codec_tag = 0;
        s->time_base = in->streams[i]->time_base;
    }
    return true;
}

// Today: one plain output with "+faststart"; times the trailer (index and shift), then the
// sync that would put the result on disk.
bool faststart_pass(const fs::path& input, const fs::path& file, double& pass, double& sync) {
    fs::remove(file);
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr, nullptr, file.c_str());
    OutputContextPtr out(raw);
    if (!add_streams(input, out.get())) return false;
    if (!check(avio_open(&out->pb, file.c_str(), AVIO_FLAG_WRITE), "open")) return false;
    Dictionary options;
    options.set("movflags", "+faststart");
    if (!check(avformat_write_header(out.get(), options.out()), "header")) return false;
    AVFormatContext* plain = out.get();
    if (!mux_all(input, plain, [plain](AVPacket* p) {
            return check(av_interleaved_write_frame(plain, p), "write");
        }))
        return false;
    sync_work_folder(file);
    auto t0 = Clock::now();
    if (!check(av_write_trailer(out.get()), "trailer")) return false;
    avio_closep(&out->pb);
    auto t1 = Clock::now();
    int fd = ::open(file.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
    auto t2 = Clock::now();
    pass = std::chrono::duration<double>(t1 - t0).count();
    sync = std::chrono::duration<double>(t2 - t1).count();
    return true;
}

// The recorder: its fragmented output and plain copy, then its trailer and index first.
bool fragmented_then_index_first(const fs::path& input, const fs::path& file, double& total) {
    fs::remove(file);
    auto muxer = open_output(file);
    if (!muxer) {
        std::fprintf(stderr, "open: %s\n", muxer.error().message().c_str());
        return false;
    }
    if (!add_streams(input, muxer->output.get())) return false;
    if (!write_header(*muxer)) return false;
    if (std::getenv("BENCH_NO_TWIN")) muxer->twin.reset();
    Muxer& m = *muxer;
    if (!mux_all(input, m.output.get(), [&m](AVPacket* p) {
            if (auto r = write_packet(m, p); !r) {
                std::fprintf(stderr, "write: %s\n", r.error().message().c_str());
                return false;
            }
            return true;
        }))
        return false;
    sync_work_folder(file);
    auto t0 = Clock::now();
    if (!write_trailer(*muxer)) return false;
    if (auto r = put_index_first(*muxer); !r) {
        std::fprintf(stderr, "index first: %s\n", r.error().message().c_str());
        return false;
    }
    total = std::chrono::duration<double>(Clock::now() - t0).count();
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <input> <work folder> [rounds]\n", argv[0]);
        return 2;
    }
    const fs::path input = argv[1];
    const fs::path work = argv[2];
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    av_log_set_level(AV_LOG_WARNING);
    std::vector<double> pass, pass_sync, now;
    for (int r = 0; r < rounds; ++r) {
        double p = 0, s = 0, n = 0;
        // Alternate the order so that neither side always runs on a warmer cache.
        bool ok = r % 2 == 0 ? faststart_pass(input, work / "plain.mp4", p, s) &&
                                   fragmented_then_index_first(input, work / "frag.mp4", n)
                             : fragmented_then_index_first(input, work / "frag.mp4", n) &&
                                   faststart_pass(input, work / "plain.mp4", p, s);
        if (!ok) return 1;
        std::printf("round %d: faststart pass %.3f s (+ sync %.3f s), recorder's end %.3f s\n",
                    r + 1, p, s, n);
        pass.push_back(p);
        pass_sync.push_back(p + s);
        now.push_back(n);
    }
    const double ratio = median(now) / median(pass_sync);
    std::printf("median: faststart pass %.3f s, with sync %.3f s; recorder's end %.3f s\n",
                median(pass), median(pass_sync), median(now));
    std::printf("ratio to the pass with sync: %.2f, to the pass alone: %.2f\n", ratio,
                median(now) / median(pass));
    std::printf("%s (limit 1.30)\n", ratio <= 1.30 ? "PASS" : "FAIL");
    fs::remove(work / "plain.mp4");
    fs::remove(work / "frag.mp4");
    return ratio <= 1.30 ? 0 : 1;
}
