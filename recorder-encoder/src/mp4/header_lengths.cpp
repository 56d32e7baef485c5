// Finding and rewriting the length fields of a fragmented MP4's movie header.
#include "mp4/header_lengths.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <span>

#include "mp4/box_reader.h"

namespace recorder_encoder {
namespace {

// Enough for any movie header this muxer writes for two streams.
constexpr std::size_t kHeaderReadLimit = 1 << 20;

// Reads numbers from the bytes in hand; nothing past their end.
class Reader {
  public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    std::optional<std::uint64_t> uint(std::uint64_t at, int width) const {
        const auto w = static_cast<std::uint64_t>(width);
        if (at > bytes_.size() || bytes_.size() - at < w) return std::nullopt;
        return big_endian(std::span(bytes_).subspan(at), width);
    }

    std::optional<std::vector<Box>> boxes(std::uint64_t from, std::uint64_t to) const {
        return boxes_in(bytes_, from, to);
    }

  private:
    const std::vector<std::uint8_t>& bytes_;
};

// A full box's version decides whether its times are 32 or 64 bits wide; `narrow` and `wide`
// are the offsets of the length from the payload in each case.
std::optional<LengthField> length_field(const Reader& r, const Box& box, std::uint64_t narrow,
                                        std::uint64_t wide) {
    auto version = r.uint(box.payload, 1);
    if (!version || *version > 1) return std::nullopt;
    LengthField f{box.payload + (*version == 1 ? wide : narrow), *version == 1};
    if (f.offset > box.end || box.end - f.offset < (f.wide ? 8u : 4u)) return std::nullopt;
    return f;
}

std::optional<TrackLengthFields> track_fields(const Reader& r, const Box& trak) {
    auto inside = r.boxes(trak.payload, trak.end);
    if (!inside) return std::nullopt;
    const Box* tkhd = first_of(*inside, fourcc("tkhd"));
    const Box* mdia = first_of(*inside, fourcc("mdia"));
    if (!tkhd || !mdia) return std::nullopt;
    auto media = r.boxes(mdia->payload, mdia->end);
    if (!media) return std::nullopt;
    const Box* mdhd = first_of(*media, fourcc("mdhd"));
    if (!mdhd) return std::nullopt;

    TrackLengthFields t;
    auto track_header = length_field(r, *tkhd, 20, 28);
    auto media_header = length_field(r, *mdhd, 16, 24);
    if (!track_header || !media_header) return std::nullopt;
    t.track_header = *track_header;
    t.media_header = *media_header;
    auto timescale = r.uint(mdhd->payload + (media_header->wide ? 20 : 12), 4);
    if (!timescale || *timescale == 0 || *timescale > INT32_MAX) return std::nullopt;
    t.timescale = static_cast<std::uint32_t>(*timescale);

    // The edit list: an empty edit may come first (a late start), the media's own last.
    if (const Box* edts = first_of(*inside, fourcc("edts"))) {
        auto edits = r.boxes(edts->payload, edts->end);
        const Box* elst = edits ? first_of(*edits, fourcc("elst")) : nullptr;
        if (elst) {
            auto version = r.uint(elst->payload, 1);
            auto count = r.uint(elst->payload + 4, 4);
            if (!version || !count || *version > 1) return std::nullopt;
            const std::uint64_t entry = *version == 1 ? 20 : 12;
            const int width = *version == 1 ? 8 : 4;
            if (*count > 0) {
                if (elst->end - elst->payload < 8 ||
                    *count > (elst->end - elst->payload - 8) / entry)
                    return std::nullopt;
                for (std::uint64_t i = 0; i + 1 < *count; ++i)
                    t.edit_before += *r.uint(elst->payload + 8 + i * entry, width);
                const std::uint64_t last = elst->payload + 8 + (*count - 1) * entry;
                t.edit = LengthField{last, *version == 1};
                const auto start = r.uint(last + width, width);
                if (!start) return std::nullopt;
                // Signed: -1 marks an empty edit.
                t.edit_media_start = *version == 1 ? static_cast<std::int64_t>(*start)
                                                   : static_cast<std::int32_t>(*start);
            }
        }
    }
    return t;
}

int write_field(int fd, const LengthField& f, std::uint64_t value) {
    if (!f.wide) value = std::min<std::uint64_t>(value, UINT32_MAX);
    const int width = f.wide ? 8 : 4;
    std::array<std::uint8_t, 8> bytes{};
    for (int i = 0; i < width; ++i) bytes[i] = std::uint8_t(value >> (8 * (width - 1 - i)));
    if (::pwrite(fd, bytes.data(), width, static_cast<off_t>(f.offset)) != width)
        return AVERROR(errno ? errno : EIO);
    return 0;
}

}  // namespace

std::optional<HeaderLengthFields> find_header_lengths(const std::vector<std::uint8_t>& bytes) {
    Reader r(bytes);
    // The top level is read up to the movie header only: what follows may be cut short.
    std::uint64_t at = 0;
    std::optional<Box> moov;
    while (!moov) {
        if (at >= bytes.size()) return std::nullopt;
        const auto read = read_box_header(std::span(bytes).subspan(at), bytes.size() - at);
        // A box not all in hand yet (or said to run to the end of the file) is for next time.
        if (read.fit != BoxFit::Whole || read.box.to_end) return std::nullopt;
        if (read.box.type == fourcc("moov"))
            moov = Box{read.box.type, at, at + read.box.header, at + read.box.size};
        at += read.box.size;
    }
    auto inside = r.boxes(moov->payload, moov->end);
    if (!inside) return std::nullopt;
    const Box* mvhd = first_of(*inside, fourcc("mvhd"));
    if (!mvhd) return std::nullopt;

    HeaderLengthFields h;
    auto movie = length_field(r, *mvhd, 16, 24);
    if (!movie) return std::nullopt;
    h.movie_header = *movie;
    auto timescale = r.uint(mvhd->payload + (movie->wide ? 20 : 12), 4);
    if (!timescale || *timescale == 0 || *timescale > INT32_MAX) return std::nullopt;
    h.movie_timescale = static_cast<std::uint32_t>(*timescale);
    for (const auto& box : *inside) {
        if (box.type == fourcc("trak")) {
            auto track = track_fields(r, box);
            if (!track) return std::nullopt;
            h.tracks.push_back(*track);
        } else if (box.type == fourcc("mvex")) {
            auto extends = r.boxes(box.payload, box.end);
            if (!extends) return std::nullopt;
            if (const Box* mehd = first_of(*extends, fourcc("mehd")))
                h.fragments_header = length_field(r, *mehd, 4, 4);
        }
    }
    return h;
}

HeaderLengths::HeaderLengths(int fd) : fd_(fd) {}

int HeaderLengths::update(const std::vector<TrackLength>& lengths) {
    if (!fields_) {
        std::vector<std::uint8_t> bytes(kHeaderReadLimit);
        const ssize_t n = ::pread(fd_.get(), bytes.data(), bytes.size(), 0);
        if (n < 0) return AVERROR(errno);
        bytes.resize(static_cast<std::size_t>(n));
        fields_ = find_header_lengths(bytes);
        if (!fields_) return 0;
    }
    std::uint64_t movie = 0;
    for (std::size_t i = 0; i < fields_->tracks.size() && i < lengths.size(); ++i) {
        const auto& t = fields_->tracks[i];
        const AVRational media_tb{1, static_cast<int>(t.timescale)};
        const AVRational movie_tb{1, static_cast<int>(fields_->movie_timescale)};
        // FFmpeg gives INT64_MIN for a length it cannot hold.
        const auto to_media = [&](std::uint64_t length) {
            const auto clamped =
                static_cast<std::int64_t>(std::min<std::uint64_t>(length, INT64_MAX));
            return std::max<std::int64_t>(0, av_rescale_q(clamped, lengths[i].time_base, media_tb));
        };
        const std::int64_t media = to_media(lengths[i].ticks);
        // What the edit shows: the media from its start on (the sound's priming, or the delay
        // of the pictures held back for B-frames) up to the end of the last sample shown.
        const std::int64_t skipped = t.edit && t.edit_media_start > 0 ? t.edit_media_start : 0;
        const std::int64_t shown_end = media + std::min(to_media(lengths[i].shown_past), skipped);
        const std::int64_t shown = shown_end > skipped ? shown_end - skipped : 0;
        const auto segment = static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, av_rescale_q_rnd(shown, media_tb, movie_tb, AV_ROUND_UP)));
        const std::uint64_t track = segment + t.edit_before;
        movie = std::max(movie, track);
        if (int rc = write_field(fd_.get(), t.media_header, static_cast<std::uint64_t>(media));
            rc < 0)
            return rc;
        if (int rc = write_field(fd_.get(), t.track_header, track); rc < 0) return rc;
        if (t.edit)
            if (int rc = write_field(fd_.get(), *t.edit, segment); rc < 0) return rc;
    }
    if (int rc = write_field(fd_.get(), fields_->movie_header, movie); rc < 0) return rc;
    if (fields_->fragments_header)
        if (int rc = write_field(fd_.get(), *fields_->fragments_header, movie); rc < 0) return rc;
    return 0;
}

}  // namespace recorder_encoder
