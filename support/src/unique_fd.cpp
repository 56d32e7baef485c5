// Closing an owned descriptor.
#include "recorder_support/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace recorder_support {

// On Linux a close interrupted by a signal (EINTR) has released the descriptor all the same:
// it is never closed again, since its number may already be another thread's new file.
int UniqueFd::close() noexcept {
    const int fd = release();
    if (fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : errno;
}

void UniqueFd::reset(int fd) noexcept {
    if (fd == fd_) return;
    const int saved = errno;
    close();
    fd_ = fd;
    errno = saved;
}

}  // namespace recorder_support
