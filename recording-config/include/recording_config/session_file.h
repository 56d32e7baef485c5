// Naming of a new recording file: "session-{ms}.mp4", then "session-{ms}-2.mp4", "-3", ...
// The chosen name is created empty and exclusively, so no existing file is ever reused.
#pragma once

#include <cstdint>
#include <filesystem>

namespace recording_config {

// The path of a new, empty file in `output_dir`, named from the wall clock in Unix
// milliseconds (0 before 1970). A name that exists, or whose check fails for any other
// reason than "does not exist", counts as taken. Never fails: when the file cannot be
// created (the folder vanished, no write access) the free name is returned uncreated and
// opening it fails later, in the encoder.
std::filesystem::path session_file_path(const std::filesystem::path& output_dir);

// The same for a given wall-clock instant (100 ns ticks since 1601-01-01 UTC).
std::filesystem::path session_file_path(const std::filesystem::path& output_dir,
                                        std::uint64_t filetime);

}  // namespace recording_config
