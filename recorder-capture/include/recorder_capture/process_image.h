// The executable image of a process, as the window listing needs it for the game hint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace recorder_capture {

// The absolute path of the process's executable (/proc/<pid>/exe); absent when the process
// has gone, cannot be inspected or the path is too long.
std::optional<std::string> process_image_path(std::uint32_t pid);

}  // namespace recorder_capture
