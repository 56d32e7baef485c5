// The end of a take: the fragmented recording becomes an ordinary MP4 with its index first,
// by a copy of its packets (no new encoding) into a file beside it, synced to disk, that then
// replaces it in one rename. Until that rename the fragmented file stays as it was.
#pragma once

#include <filesystem>

#include "recorder_encoder/error.h"
#include "recorder_support/result.h"

namespace recorder_encoder {

// On failure the copy is removed and the fragmented recording is kept.
recorder_support::Status<EncoderError> rewrite_index_first(const std::filesystem::path& path);

}  // namespace recorder_encoder
