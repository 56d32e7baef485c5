// Puts what the muxer has written on disk every few seconds, on a thread of its own so that a
// slow disk never holds up the encoder: a power cut then costs at most the last seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "recorder_support/thread.h"
#include "recorder_support/unique_fd.h"

namespace recorder_encoder {

class FileSync {
  public:
    // Takes `fd`, a descriptor of the recording file, and syncs it every `interval`.
    FileSync(int fd, std::chrono::milliseconds interval);
    FileSync(const FileSync&) = delete;
    FileSync& operator=(const FileSync&) = delete;
    ~FileSync();

    // The first failure of a periodic sync (an AVERROR code), 0 while none failed.
    int error() const { return error_.load(); }

    // Stops the periodic syncs and syncs once more; gives the first failure, or 0.
    int finish();

  private:
    void run(std::chrono::milliseconds interval);
    void sync_now();

    recorder_support::UniqueFd fd_;
    std::atomic<int> error_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool finished_ = false;  // touched by the owner only
    recorder_support::NamedThread thread_;
};

}  // namespace recorder_encoder
