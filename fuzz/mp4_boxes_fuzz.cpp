// A recording as a kill or a full disk may leave it: the movie header's length fields are
// found and rewritten, then the tail is cut back to whole boxes. Nothing may be written
// outside the movie header, and a second cut finds nothing more to take.
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "fuzz_rules.h"
#include "mp4/box_reader.h"
#include "mp4/header_lengths.h"
#include "mp4/whole_boxes.h"

namespace {

using recorder_encoder::BoxFit;

// Where the first top-level movie header lies, whole.
std::optional<std::pair<std::uint64_t, std::uint64_t>> first_moov(
    const std::vector<std::uint8_t>& bytes) {
    std::uint64_t at = 0;
    while (at < bytes.size()) {
        const auto read =
            recorder_encoder::read_box_header(std::span(bytes).subspan(at), bytes.size() - at);
        if (read.fit != BoxFit::Whole) return std::nullopt;
        if (read.box.type == recorder_encoder::fourcc("moov"))
            return std::pair(at, at + read.box.size);
        at += read.box.size;
    }
    return std::nullopt;
}

bool inside(const recorder_encoder::LengthField& f, std::pair<std::uint64_t, std::uint64_t> moov) {
    return f.offset >= moov.first && f.offset + (f.wide ? 8 : 4) <= moov.second;
}

std::vector<std::uint8_t> read_all(int fd, std::size_t size) {
    std::vector<std::uint8_t> bytes(size + 1);
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto fields = recorder_encoder::find_header_lengths(bytes);
    const auto moov = first_moov(bytes);
    if (fields) {
        FUZZ_RULE(moov.has_value());
        FUZZ_RULE(inside(fields->movie_header, *moov));
        if (fields->fragments_header) FUZZ_RULE(inside(*fields->fragments_header, *moov));
        for (const auto& t : fields->tracks) {
            FUZZ_RULE(inside(t.track_header, *moov) && inside(t.media_header, *moov));
            if (t.edit) FUZZ_RULE(inside(*t.edit, *moov));
        }
    }

    const int fd = ::memfd_create("recording", MFD_CLOEXEC);
    FUZZ_RULE(fd >= 0);
    FUZZ_RULE(size == 0 || ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    {
        recorder_encoder::HeaderLengths lengths(::dup(fd));
        const std::size_t tracks = fields ? fields->tracks.size() : 2;
        lengths.update(std::vector<recorder_encoder::HeaderLengths::TrackLength>(
            tracks, {48000ULL * 3600, AVRational{1, 48000}}));
    }
    const auto after = read_all(fd, size);
    FUZZ_RULE(after.size() == size);
    for (std::size_t i = 0; i < size; ++i)
        if (!moov || i < moov->first || i >= moov->second) FUZZ_RULE(after[i] == bytes[i]);

    const auto end = recorder_encoder::whole_boxes_end(fd, size);
    FUZZ_RULE(end.ok() && *end <= size);
    const auto again = recorder_encoder::whole_boxes_end(fd, *end);
    FUZZ_RULE(again.ok() && *again == *end);
    ::close(fd);
    return 0;
}
