// The recording file on disk: it is written only when it is new or still empty, so that
// no earlier recording is ever overwritten, and an unused empty reservation is removed.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "recorder_encoder/error.h"
#include "recorder_support/result.h"
#include "recorder_support/unique_fd.h"

namespace recorder_encoder {

// Creates the file if it is absent; refuses (EEXIST) one that holds bytes, a link or
// anything but a regular file. Gives a descriptor of it for reading and writing, which the
// caller closes.
recorder_support::Result<int, EncoderError> claim_output_file(const std::filesystem::path& path);

// Removes the file only if it is an empty regular file (a name reserved but never used).
void remove_unused_output_file(const std::filesystem::path& path);

// The URL handed to FFmpeg: the file protocol, whatever the path looks like.
std::string output_url(const std::filesystem::path& path);

// Size on disk, 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

// Where the ordinary copy of a recording is made: beside it, hidden, never named like one.
std::filesystem::path hidden_copy_path(const std::filesystem::path& path);

// Whether a file name is one that hidden_copy_path gives for a recording.
bool is_hidden_copy_name(const std::string& name);

// A rename in `folder` is on disk only once the folder itself is synced.
void sync_folder(const std::filesystem::path& folder);

}  // namespace recorder_encoder
