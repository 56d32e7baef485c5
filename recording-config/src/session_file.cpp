// Choosing and reserving the name of a new recording file.
#include "recording_config/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "recorder_support/clock.h"

namespace recording_config {
namespace {

// Bounds the search when every check fails (a folder we may not look into), so that
// naming always ends.
constexpr std::uint64_t kMaxCounter = 100000;

// Counters below 2 leave the number out: for ms 5, counter 1 gives session-5.mp4 and counter 2
// gives session-5-2.mp4.
std::filesystem::path candidate(const std::filesystem::path& dir, std::uint64_t ms,
                                std::uint64_t counter) {
    if (counter < 2) return dir / fmt::format("session-{}.{}", ms, "mp4");
    return dir / fmt::format("session-{}-{}.{}", ms, counter, "mp4");
}

enum class Claim { Created, Taken, CannotCreate };

Claim claim(const std::filesystem::path& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink counts as taken.
    if (::lstat(path.c_str(), &st) == 0) return Claim::Taken;
    if (errno != ENOENT) return Claim::Taken;
    // O_EXCL covers the time since lstat: a file created meanwhile makes open fail with EEXIST,
    // and the name is taken.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return Claim::Created;
    }
    // Failures such as a missing folder do not depend on the counter, so CannotCreate ends the
    // search.
    return errno == EEXIST ? Claim::Taken : Claim::CannotCreate;
}

}  // namespace

std::filesystem::path session_file_path(const std::filesystem::path& output_dir) {
    return session_file_path(output_dir, recorder_support::filetime_now());
}

std::filesystem::path session_file_path(const std::filesystem::path& output_dir,
                                        std::uint64_t filetime) {
    const std::uint64_t ms = recorder_support::unix_ms_from_filetime(filetime);
    for (std::uint64_t counter = 1;; ++counter) {
        auto path = candidate(output_dir, ms, counter);
        // The last name is returned unclaimed, so at most 99999 names are tried.
        if (counter >= kMaxCounter) return path;
        if (claim(path) != Claim::Taken) return path;
    }
}

}  // namespace recording_config
