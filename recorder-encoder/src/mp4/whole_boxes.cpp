// The top-level boxes of a recording, walked by their headers alone.
#include "mp4/whole_boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>

#include "ffmpeg.h"
#include "mp4/box_reader.h"
#include "mp4/output_file.h"

namespace recorder_encoder {

using recorder_support::err;

recorder_support::Result<std::uint64_t, EncoderError> whole_boxes_end(int fd, std::uint64_t size) {
    std::uint64_t at = 0;
    // Where the fragment headers at the end start, while no media follows them.
    std::optional<std::uint64_t> open_fragment;
    while (at < size) {
        std::array<std::uint8_t, 16> header{};
        const auto left = size - at;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, header.size()));
        const ssize_t n = ::pread(fd, header.data(), want, static_cast<off_t>(at));
        if (n < 0) return err(EncoderError::ffmpeg(AVERROR(errno)));
        const auto read =
            read_box_header(std::span(header.data(), static_cast<std::size_t>(n)), left);
        if (read.fit == BoxFit::PastRoom && read.box.type == fourcc("mdat"))
            return size;  // its samples are read up to the end of the file
        if (read.fit != BoxFit::Whole) break;
        if (read.box.type != fourcc("moof"))
            open_fragment.reset();
        else if (!open_fragment)
            open_fragment = at;
        at += read.box.size;
    }
    // Fragment headers without their media go with the torn box: all of them, so that a
    // second cut finds nothing more to take.
    return open_fragment.value_or(at);
}

recorder_support::Result<std::uint64_t, EncoderError> cut_torn_tail(
    const std::filesystem::path& path) {
    recorder_support::UniqueFd file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return err(EncoderError::ffmpeg(AVERROR(errno)));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return err(EncoderError::ffmpeg(AVERROR(errno)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto end = whole_boxes_end(file.get(), size);
    if (!end) return end;
    if (*end == size) return std::uint64_t{0};
    if (::ftruncate(file.get(), static_cast<off_t>(*end)) != 0)
        return err(EncoderError::ffmpeg(AVERROR(errno)));
    return size - *end;
}

}  // namespace recorder_encoder
