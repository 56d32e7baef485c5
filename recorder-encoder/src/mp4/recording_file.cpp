// The recording's file, unnamed until it holds a header.
#include "mp4/recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ffmpeg.h"
#include "mp4/output_file.h"

namespace recorder_encoder {
namespace {

using recorder_support::err;

// Gives a take a descriptor to write through and, later, its name. open_recording_file first
// clears an empty reservation, then asks for an unnamed file in the parent folder and falls back
// to claiming the name itself. The `named` flag tells the caller whether name_recording_file still
// has to be called.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The name is free once the empty reservation is gone; a file with bytes is never touched.
int free_name(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : AVERROR(errno);
    if (!S_ISREG(st.st_mode) || st.st_size != 0) return AVERROR(EEXIST);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return AVERROR(errno);
    return 0;
}

}  // namespace

recorder_support::Result<RecordingFile, EncoderError> open_recording_file(
    const std::filesystem::path& path) {
    if (int rc = free_name(path); rc < 0) return err(EncoderError::ffmpeg(rc));
    int fd = ::open(folder_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) return RecordingFile{fd, false};
    // Only these errors are read as "no unnamed files here" and lead to the fallback; any other,
    // such as EACCES or ENOSPC, is returned.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return err(EncoderError::ffmpeg(AVERROR(errno)));
    auto claimed = claim_output_file(path);
    if (!claimed) return err(std::move(claimed).error());
    return RecordingFile{*claimed, true};
}

int name_recording_file(int fd, const std::filesystem::path& path) {
    // AT_SYMLINK_FOLLOW goes through the /proc link to the open file itself; without it the link
    // would be what gets linked.
    if (::linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, path.c_str(),
                 AT_SYMLINK_FOLLOW) != 0)
        return AVERROR(errno);
    return 0;
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace recorder_encoder
