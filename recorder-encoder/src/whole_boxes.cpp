// The top-level boxes of a recording, walked by their headers alone.
#include "whole_boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "ffmpeg.h"
#include "output_file.h"

namespace recorder_encoder {
namespace {

using recorder_support::err;

std::uint64_t big_endian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

bool is_type(const std::uint8_t* bytes, const char (&name)[5]) {
    for (int i = 0; i < 4; ++i)
        if (bytes[4 + i] != static_cast<std::uint8_t>(name[i])) return false;
    return true;
}

}  // namespace

recorder_support::Result<std::uint64_t, EncoderError> whole_boxes_end(int fd, std::uint64_t size) {
    std::uint64_t at = 0;
    // Where the latest fragment header starts, while nothing follows it yet.
    std::optional<std::uint64_t> open_fragment;
    while (at < size) {
        std::array<std::uint8_t, 16> header{};
        const auto left = size - at;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, header.size()));
        const ssize_t n = ::pread(fd, header.data(), want, static_cast<off_t>(at));
        if (n < 0) return err(EncoderError::ffmpeg(AVERROR(errno)));
        if (n < 8) break;  // a torn box header
        std::uint64_t box = big_endian(header.data(), 4);
        std::uint64_t header_size = 8;
        if (box == 1) {
            if (n < 16) break;
            box = big_endian(header.data() + 8, 8);
            header_size = 16;
        } else if (box == 0) {
            box = left;  // up to the end of the file
        }
        if (box < header_size) break;
        if (box > left) {
            // Its samples are read up to the end of the file.
            if (is_type(header.data(), "mdat")) return size;
            break;
        }
        open_fragment = is_type(header.data(), "moof") ? std::optional(at) : std::nullopt;
        at += box;
    }
    // A fragment header without its media goes with the torn box.
    return open_fragment.value_or(at);
}

recorder_support::Result<std::uint64_t, EncoderError> cut_torn_tail(
    const std::filesystem::path& path) {
    Descriptor file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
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
