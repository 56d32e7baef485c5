// Guarding the recording file against overwriting.
#include "mp4/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "ffmpeg.h"

namespace recorder_encoder {

// A regular file of zero bytes counts as unused here and may be claimed or removed; one with
// content, a link or a special file is left alone. The other functions build the FFmpeg URL and
// the hidden copy's name, read sizes and sync folders. Building and recognising hidden names must
// keep the same dot and suffix.
recorder_support::Result<int, EncoderError> claim_output_file(const std::filesystem::path& path) {
    recorder_support::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        // O_NOFOLLOW makes a symbolic link fail with ELOOP; callers get the same EEXIST as for a
        // file with content.
        int e = errno == ELOOP ? EEXIST : errno;
        return recorder_support::err(EncoderError::ffmpeg(AVERROR(e)));
    }
    struct stat st {};
    // Checked on the descriptor, so the answer holds for the opened file even if the name changes
    // meanwhile.
    bool fresh = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    if (!fresh) return recorder_support::err(EncoderError::ffmpeg(AVERROR(EEXIST)));
    return fd.release();
}

void remove_unused_output_file(const std::filesystem::path& path) {
    struct stat st {};
    // lstat examines a link itself, so a link to an empty file stays.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path.c_str());
}

std::string output_url(const std::filesystem::path& path) {
    return "file:" + path.string();
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

std::filesystem::path hidden_copy_path(const std::filesystem::path& path) {
    // Built in place: GCC 12 at -O3 warns falsely on a chain of string concatenations.
    std::string name = path.filename().string();
    // "take.mp4" becomes ".take.mp4.remux".
    name.insert(0, 1, '.');
    name.append(".remux");
    return path.parent_path() / name;
}

bool is_hidden_copy_name(const std::string& name) {
    constexpr std::string_view suffix = ".mp4.remux";
    // The suffix has 10 characters, so a match needs at least 12: ".a.mp4.remux" passes,
    // "..mp4.remux" does not.
    return name.size() > 1 + suffix.size() && name.front() == '.' && name.ends_with(suffix);
}

void sync_folder(const std::filesystem::path& folder) {
    recorder_support::UniqueFd dir(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace recorder_encoder
