// The ordinary MP4 written beside the fragmented recording while the take runs: every packet
// goes into both, so that the end of the take only has to put this copy's index first (the
// single "+faststart" pass of a plain file) and rename it over the recording, instead of
// reading the whole take back. The copy lives in an unnamed file of the recording's folder,
// so a crash leaves nothing of it behind; it takes as much room again as the take, and is
// dropped (the end then rewrites the fragmented file) once free space runs low. It is named
// only for the instant before its rename; a copy is locked while it is written, so that one a
// kill left named is told from one in use, and removed when the next take starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "ffmpeg.h"
#include "mp4/output_file.h"
#include "recorder_encoder/error.h"
#include "recorder_support/result.h"
#include "recorder_support/unique_fd.h"

namespace recorder_encoder {

// Below this much free space in the recording's folder no copy is started, and a running one
// is dropped, so that the copy never takes the room the recording itself needs.
inline constexpr std::uint64_t kPlainTwinFreeSpaceFloor = 256ULL << 20;

// Removes from `folder` the hidden copies that no running take holds: what a kill between a
// copy's naming and its rename left. Never a recording. Gives how many went.
std::size_t remove_leftover_copies(const std::filesystem::path& folder);

// Holds the lock that tells a copy in use from a leftover one, on a copy's descriptor.
void mark_copy_in_use(int fd);

class PlainTwin {
  public:
    // The copy, with the streams of `fragmented` (whose header is not written yet); nothing
    // when it cannot be made here (the reason is logged), and the take goes on without it.
    static std::unique_ptr<PlainTwin> open(const std::filesystem::path& recording,
                                           const AVFormatContext* fragmented);
    PlainTwin(const PlainTwin&) = delete;
    PlainTwin& operator=(const PlainTwin&) = delete;
    ~PlainTwin();

    // A copy of `packet`, whose timestamps are in `time_base`. Gives 0, or the AVERROR that
    // ends the copy (ENOSPC once free space runs low).
    int write(const AVPacket* packet, AVRational time_base);

    // Index first, synced, then renamed over the recording in one step; on failure the
    // recording is as it was.
    recorder_support::Status<EncoderError> replace(const std::filesystem::path& recording);

  private:
    PlainTwin(int fd, std::filesystem::path named, OutputContextPtr out, PacketPtr packet);
    bool room_left();

    recorder_support::UniqueFd fd_;
    std::filesystem::path named_;  // empty while the file has no name
    OutputContextPtr out_;
    PacketPtr packet_;
    std::chrono::steady_clock::time_point room_checked_;
};

}  // namespace recorder_encoder
