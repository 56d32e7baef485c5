// Reads /proc/<pid>/exe; the link target is the image path, bytes as the file system has them.
#include "recorder_capture/process_image.h"

#include <limits.h>
#include <unistd.h>

#include <array>

namespace recorder_capture {

std::optional<std::string> process_image_path(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, PATH_MAX> buffer{};
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    // A full buffer may be a cut path: refuse it rather than guess.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace recorder_capture
