// An owned file descriptor: closed when dropped, moved but never copied.
#pragma once

#include <utility>

namespace recorder_support {

class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up to the caller, who closes it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the one held (errno is left as it was) and takes `fd`.
    void reset(int fd = -1) noexcept;

    // Closes now: 0, or the close's errno (write-back failures show up here). The descriptor is
    // gone either way.
    int close() noexcept;

  private:
    int fd_ = -1;
};

}  // namespace recorder_support
