// Cancelling a waiting sign-in: shutting its listener down while the "cloud-login" thread
// still owns (and later closes) the socket, so that no file descriptor is ever reused under it.
#include <sys/socket.h>

#include "recorder_cloud/sign_in.h"

namespace recorder_cloud {

void SignInCancel::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (listener_fd_ >= 0) ::shutdown(listener_fd_, SHUT_RDWR);
}

bool SignInCancel::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void SignInCancel::watch(int listener_fd) {
    std::lock_guard lock(mutex_);
    listener_fd_ = listener_fd;
    if (cancelled_) ::shutdown(listener_fd_, SHUT_RDWR);
}

void SignInCancel::unwatch() {
    std::lock_guard lock(mutex_);
    listener_fd_ = -1;
}

}  // namespace recorder_cloud
