// Where the recording's bytes go before it has a name. A take writes into an unnamed file of
// its folder and links it under the recording's name only once its movie header is written,
// so that a kill, a crash or a power cut in its first moments leaves a file that plays or none
// at all, never one that nothing opens.
#pragma once

#include <filesystem>
#include <string>

#include "recorder_encoder/error.h"
#include "recorder_support/result.h"

namespace recorder_encoder {

struct RecordingFile {
    int fd = -1;         // open for reading and writing; the caller closes it
    bool named = false;  // already at the recording's name (a file system without unnamed files)
};

// The recording's file: the name must be free or hold the empty file that reserved it, which
// is given back; anything else there (bytes, a link, a folder) is refused with EEXIST. Where
// the folder's file system has no unnamed files, the file is made at the name itself.
recorder_support::Result<RecordingFile, EncoderError> open_recording_file(
    const std::filesystem::path& path);

// Gives the unnamed file `fd` the name `path`; never replaces what is there. 0, or the AVERROR.
int name_recording_file(int fd, const std::filesystem::path& path);

// The path through which the file open as `fd` is opened again, whatever its name.
std::string descriptor_path(int fd);

}  // namespace recorder_encoder
