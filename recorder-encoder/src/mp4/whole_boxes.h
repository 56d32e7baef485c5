// A write that fails part-way (a full disk) can leave the recording ending inside a box the
// muxer was writing. A torn media box is harmless: readers take its samples up to the end of
// the file, as after a kill. A torn fragment header is not: FFmpeg then refuses the whole file
// ("error reading header"). This cuts such a tail off, with the fragment header whose media
// never reached the disk.
#pragma once

#include <cstdint>
#include <filesystem>

#include "recorder_encoder/error.h"
#include "recorder_support/result.h"

namespace recorder_encoder {

// Where the file read through `fd`, `size` bytes long, ends once only whole top-level boxes
// are kept; a torn "mdat" whose header is whole stays.
recorder_support::Result<std::uint64_t, EncoderError> whole_boxes_end(int fd, std::uint64_t size);

// Cuts the file back to whole boxes; gives how many bytes went.
recorder_support::Result<std::uint64_t, EncoderError> cut_torn_tail(
    const std::filesystem::path& path);

}  // namespace recorder_encoder
