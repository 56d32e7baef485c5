// The plain copy of the take, muxed packet by packet beside the fragments.
#include "mp4/plain_twin_during_take.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <string>

#include "mp4/index_first_at_end.h"
#include "mp4/packet_copy.h"
#include "mp4/recording_file.h"
#include "recorder_support/log.h"

namespace recorder_encoder {
namespace {

namespace log = recorder_support::log;
using recorder_support::err;
using recorder_support::ok_unit;
using recorder_support::Status;

// Writes the take's packets into a second MP4 that finally replaces the fragmented recording by a
// rename. Opening clears abandoned copies, creates and locks a file, checks the free space and
// writes the header; each packet is then written from its own reference, and replacing finishes
// the file before giving it the recording's name. `named_` holds the name still to be removed on
// destruction and is empty when there is none. A failed opening is logged and gives null, so the
// take can go on without a copy.
constexpr auto kRoomCheckInterval = std::chrono::seconds(2);

// A bare "take.mp4" has an empty parent path, which could not be opened as a folder.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

bool enough_room(int fd) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) return false;
    // The block count is widened before multiplying so that the byte total does not overflow 32
    // bits. A file system that cannot be queried counts as full.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize >= kPlainTwinFreeSpaceFloor;
}

void warn_unavailable(const std::filesystem::path& recording, const std::string& reason) {
    log::warn("recorder_encoder::muxer", "copie ordinaire de la prise indisponible",
              {{"out", recording.string()}, {"reason", reason}});
}

}  // namespace

// The lock belongs to this opening of the file, so remove_leftover_copies, which opens the copy
// again, is refused it even within the same process.
void mark_copy_in_use(int fd) {
    // Kept until the descriptor closes, through the copy's naming and rename.
    ::flock(fd, LOCK_EX | LOCK_NB);
}

std::size_t remove_leftover_copies(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    // A folder that cannot be read ends the loop without an exception, and the count so far is
    // returned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto path = it->path();
        if (!is_hidden_copy_name(path.filename().string())) continue;
        // O_NONBLOCK keeps a FIFO with a matching name from blocking the open; the fstat below
        // then skips it.
        recorder_support::UniqueFd copy(
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (copy.get() < 0 || ::fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A take still writing its copy holds the lock.
        if (::flock(copy.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // The lock is still held while the name goes, since `copy` closes only at the end of the
        // iteration.
        if (::unlink(path.c_str()) == 0) {
            ++removed;
            log::info("recorder_encoder::muxer", "copie laissée par une prise interrompue retirée",
                      {{"file", path.string()}});
        }
    }
    return removed;
}

std::unique_ptr<PlainTwin> PlainTwin::open(const std::filesystem::path& recording,
                                           const AVFormatContext* fragmented) {
    remove_leftover_copies(folder_of(recording));
    // An unnamed file, linked in only at the end; where the file system has none, a hidden
    // name beside the recording (a copy left there by a run cut short is of no use).
    std::filesystem::path named;
    // O_TMPFILE takes the folder, not a file name. O_EXCL must stay out: it would forbid the later
    // linkat.
    int fd = ::open(folder_of(recording).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        named = hidden_copy_path(recording);
        ::unlink(named.c_str());
        // The old copy had to go first, because claiming refuses a file that holds bytes.
        auto claimed = claim_output_file(named);
        if (!claimed) {
            warn_unavailable(recording, claimed.error().message());
            return nullptr;
        }
        fd = *claimed;
    }
    recorder_support::UniqueFd owned(fd);
    mark_copy_in_use(fd);
    // Only a named copy needs unlinking; an unnamed one disappears once its last descriptor
    // closes.
    auto give_up = [&](const std::string& reason) {
        if (!named.empty()) ::unlink(named.c_str());
        warn_unavailable(recording, reason);
        return nullptr;
    };
    if (!enough_room(fd)) return give_up("place disque insuffisante");

    // An unnamed file can be reached only through its descriptor, so `fd` must stay open for as
    // long as the muxer may reopen that path.
    auto out = open_index_first_mp4(
        named.empty() ? std::filesystem::path(descriptor_path(fd)) : named, fragmented);
    if (!out) return give_up(out.error().message());
    PacketPtr packet(av_packet_alloc());
    if (!packet) return give_up(ffmpeg_error_text(AVERROR(ENOMEM)));
    return std::unique_ptr<PlainTwin>(new PlainTwin(owned.release(), std::move(named),
                                                    std::move(out).value(), std::move(packet)));
}

// The room clock starts now because open has just checked the space.
PlainTwin::PlainTwin(int fd, std::filesystem::path named, OutputContextPtr out, PacketPtr packet)
    : fd_(fd),
      named_(std::move(named)),
      out_(std::move(out)),
      packet_(std::move(packet)),
      room_checked_(std::chrono::steady_clock::now()) {}

PlainTwin::~PlainTwin() {
    // The muxer's context goes before the name is removed. After a successful replace `named_` is
    // empty, so the recording is not touched.
    out_.reset();
    if (!named_.empty()) ::unlink(named_.c_str());
}

bool PlainTwin::room_left() {
    const auto now = std::chrono::steady_clock::now();
    // Between checks the answer is true without looking, even just after a refusal, so the caller
    // must drop the copy at the first failure, as write_packet does.
    if (now - room_checked_ < kRoomCheckInterval) return true;
    room_checked_ = now;
    return enough_room(fd_.get());
}

int PlainTwin::write(const AVPacket* packet, AVRational time_base) {
    if (!room_left()) return AVERROR(ENOSPC);
    AVPacket* copy = packet_.get();
    // The new reference shares the media data but has its own timestamps, so rescaling leaves the
    // caller's packet unchanged for the fragmented file.
    int rc = av_packet_ref(copy, packet);
    if (rc < 0) return rc;
    av_packet_rescale_ts(copy, time_base, out_->streams[copy->stream_index]->time_base);
    return output_error(out_.get(), av_interleaved_write_frame(out_.get(), copy));
}

Status<EncoderError> PlainTwin::replace(const std::filesystem::path& recording) {
    auto fail = [](int code) { return Status<EncoderError>(err(EncoderError::ffmpeg(code))); };
    // The file is complete and synced before it gets any visible name, so the recording's name
    // cannot lead to a half-written copy.
    if (auto finished = finish_index_first_mp4(out_.get(), fd_.get()); !finished) return finished;
    const auto hidden = hidden_copy_path(recording);
    if (named_.empty()) {
        ::unlink(hidden.c_str());
        // linkat cannot replace an existing file, hence the hidden name first and the rename
        // after. AT_SYMLINK_FOLLOW links the file behind the descriptor's path, not the path
        // itself.
        if (::linkat(AT_FDCWD, descriptor_path(fd_.get()).c_str(), AT_FDCWD, hidden.c_str(),
                     AT_SYMLINK_FOLLOW) != 0)
            return fail(AVERROR(errno));
        // Recorded at once, so that the destructor removes the hidden name if the rename fails.
        named_ = hidden;
    }
    // The rename swaps the files in one step; if it fails, the fragmented recording is still
    // there.
    if (::rename(named_.c_str(), recording.c_str()) != 0) return fail(AVERROR(errno));
    named_.clear();
    sync_folder(folder_of(recording));
    return ok_unit();
}

}  // namespace recorder_encoder
