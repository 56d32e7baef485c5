// The fragmented recording copied into an ordinary MP4, index first.
#include "mp4/rewrite_at_end.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "ffmpeg.h"
#include "mp4/index_first_at_end.h"
#include "mp4/output_file.h"
#include "mp4/packet_copy.h"
#include "mp4/plain_twin_during_take.h"

namespace recorder_encoder {
namespace {

using recorder_support::err;
using recorder_support::ok_unit;
using recorder_support::Status;

Status<EncoderError> fail(int code) {
    return err(EncoderError::ffmpeg(code));
}

// Copies `from` into the new, empty file `to` (open as `to_fd`) and syncs it. The muxer moves
// the media data once to put the index ahead of it, as for a take written in one piece.
Status<EncoderError> copy_into(const std::filesystem::path& from, const std::filesystem::path& to,
                               int to_fd) {
    auto in = open_input(from);
    if (!in) return err(std::move(in).error());
    auto out = open_index_first_mp4(to, in->get());
    if (!out) return err(std::move(out).error());
    if (auto copied = copy_packets(in->get(), out->get()); !copied) return copied;
    return finish_index_first_mp4(out->get(), to_fd);
}

// A new, empty copy file, then the copy into it; its descriptor stays open (and the copy
// marked in use) until the caller has renamed it.
Status<EncoderError> make_copy(const std::filesystem::path& path, const std::filesystem::path& copy,
                               recorder_support::UniqueFd& fd) {
    // A copy left by a run that was cut short is of no use: it is never a recording.
    ::unlink(copy.c_str());
    auto claimed = claim_output_file(copy);
    if (!claimed) return err(std::move(claimed).error());
    fd.reset(*claimed);
    mark_copy_in_use(fd.get());
    return copy_into(path, copy, fd.get());
}

}  // namespace

Status<EncoderError> rewrite_index_first(const std::filesystem::path& path) {
    const auto copy = hidden_copy_path(path);
    recorder_support::UniqueFd fd;
    auto copied = make_copy(path, copy, fd);
    if (copied && ::rename(copy.c_str(), path.c_str()) != 0) copied = fail(AVERROR(errno));
    if (!copied) {
        ::unlink(copy.c_str());
        return copied;
    }
    sync_folder(path.parent_path());
    return ok_unit();
}

}  // namespace recorder_encoder
