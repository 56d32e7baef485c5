// Muxing into a sink that keeps nothing but where the index was written.
#include "index_size.h"

#include <algorithm>
#include <cstring>

#include "ffmpeg.h"
#include "packet_copy.h"

namespace recorder_encoder {
namespace {

// Positions only. A plain MP4 ends with its index, written after the muxer has gone back
// once to fill in the size of its media box: the last place it seeks to.
struct Sink {
    std::int64_t pos = 0;
    std::int64_t end = 0;
    std::int64_t last_seek = -1;
    unsigned char head[8] = {};  // the first bytes written there
    int head_len = 0;
};

int sink_write(void* opaque, std::uint8_t* buf, int size) {
    auto* sink = static_cast<Sink*>(opaque);
    if (sink->pos == sink->last_seek + sink->head_len && sink->head_len < 8) {
        const int n = std::min(size, 8 - sink->head_len);
        std::memcpy(sink->head + sink->head_len, buf, static_cast<std::size_t>(n));
        sink->head_len += n;
    }
    sink->pos += size;
    sink->end = std::max(sink->end, sink->pos);
    return size;
}

std::int64_t sink_seek(void* opaque, std::int64_t offset, int whence) {
    auto* sink = static_cast<Sink*>(opaque);
    if (whence & AVSEEK_SIZE) return sink->end;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += sink->pos;
            break;
        case SEEK_END:
            offset += sink->end;
            break;
        default:
            return AVERROR(EINVAL);
    }
    sink->pos = offset;
    sink->last_seek = offset;
    sink->head_len = 0;
    return offset;
}

struct IoContextFree {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

std::uint32_t big_endian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

}  // namespace

std::optional<std::int64_t> index_size(const std::filesystem::path& path) {
    auto in = open_input(path);
    if (!in) return std::nullopt;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || !raw)
        return std::nullopt;
    OutputContextPtr out(raw);
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return std::nullopt;
    Sink sink;
    std::unique_ptr<AVIOContext, IoContextFree> io(
        avio_alloc_context(buffer, kBufferSize, 1, &sink, nullptr, sink_write, sink_seek));
    if (!io) {
        av_free(buffer);
        return std::nullopt;
    }
    io->direct = 1;  // every seek reaches the sink, however near
    out->pb = io.get();
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    struct Detach {
        AVFormatContext* ctx;
        ~Detach() { ctx->pb = nullptr; }  // the sink is not the format's to close
    } detach{out.get()};

    if (!copy_streams(in->get(), out.get())) return std::nullopt;
    if (avformat_write_header(out.get(), nullptr) < 0) return std::nullopt;
    if (!copy_packets(in->get(), out.get())) return std::nullopt;
    if (av_write_trailer(out.get()) < 0) return std::nullopt;
    avio_flush(io.get());
    const std::int64_t size = sink.end - sink.last_seek;
    if (sink.last_seek < 0 || sink.head_len < 8 || std::memcmp(sink.head + 4, "moov", 4) != 0 ||
        big_endian(sink.head) != size)
        return std::nullopt;
    return size;
}

}  // namespace recorder_encoder
