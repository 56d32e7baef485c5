// The periodic sync of the recording file.
#include "mp4/file_sync.h"

#include <unistd.h>

#include <cerrno>

#include "ffmpeg.h"

namespace recorder_encoder {

// Calls fdatasync on the recording from a background thread until finish() stops it. run() waits
// on the condition variable between syncs; finish() sets stopping_, joins the thread and only then
// syncs itself, so the two never overlap.
FileSync::FileSync(int fd, std::chrono::milliseconds interval) : fd_(fd) {
    auto thread =
        recorder_support::spawn_named("encoder-sync", [this, interval] { run(interval); });
    // Without the thread the file is still synced when it is finished.
    if (thread) thread_ = std::move(thread).value();
}

FileSync::~FileSync() {
    finish();
}

int FileSync::finish() {
    // Lets the destructor follow an explicit finish() without another sync.
    if (finished_) return error_.load();
    finished_ = true;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    sync_now();
    return error_.load();
}

void FileSync::run(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
        lock.unlock();
        sync_now();
        lock.lock();
    }
}

void FileSync::sync_now() {
    if (::fdatasync(fd_.get()) != 0) {
        int expected = 0;
        // Succeeds only while error_ is 0, which keeps the first failure.
        error_.compare_exchange_strong(expected, AVERROR(errno));
    }
}

}  // namespace recorder_encoder
