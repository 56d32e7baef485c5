// UploadSource on a POSIX file descriptor.
#include "upload/source.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace recorder_cloud {
namespace {

using recorder_support::err;

// Opens a file for reading, notes its size, and fills buffers from given offsets, turning each
// system failure into a CloudError built from errno right after the failing call.
CloudError last_system_error() {
    return CloudError::io(std::error_code(errno, std::system_category()));
}

}  // namespace

recorder_support::Result<UploadSource, CloudError> UploadSource::open(
    const std::filesystem::path& path) {
    recorder_support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return err(last_system_error());
    struct stat info {};
    // The size is asked of the descriptor, not the path, so it belongs to the opened file even if
    // the path is replaced meanwhile. On failure, fd closes the file as it goes out of scope.
    if (::fstat(fd.get(), &info) != 0) return err(last_system_error());
    return UploadSource(std::move(fd), static_cast<std::uint64_t>(info.st_size));
}

recorder_support::Status<CloudError> UploadSource::read_at(std::uint64_t offset,
                                                           std::span<char> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked, so the loop goes on from offset + done. It
        // leaves the descriptor's own position alone.
        ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done,
                            static_cast<off_t>(offset + done));
        // A signal that interrupts the call before any byte is read is no failure; the same read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(last_system_error());
        // Zero means end of file, since the loop never asks for zero bytes. Wanting 50 bytes from
        // 100 and getting 20 reports byte 120 instead of 150.
        if (n == 0)
            return err(CloudError{CloudError::Io{fmt::format(
                "fin du fichier à l'octet {} au lieu de {}", offset + done, offset + out.size())}});
        done += static_cast<std::size_t>(n);
    }
    return recorder_support::ok_unit();
}

}  // namespace recorder_cloud
