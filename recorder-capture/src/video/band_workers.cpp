// Persistent band threads: a job is published under the lock with a new generation; each
// helper runs its band of it once and the last one to finish wakes the caller.
#include "recorder_capture/band_workers.h"

namespace recorder_capture {

BandWorkers::BandWorkers(std::uint32_t helpers) {
    threads_.reserve(helpers);
    for (std::uint32_t k = 0; k < helpers; ++k) {
        auto thread = recorder_support::spawn_named("x11-downscale", [this, k] { serve(k); });
        if (!thread) break;  // fewer bands; the caller still does its own
        threads_.push_back(std::move(thread).value());
    }
}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
}

void BandWorkers::run(const std::function<void(std::uint32_t)>& band) {
    const auto helpers = static_cast<std::uint32_t>(threads_.size());
    if (helpers > 0) {
        std::lock_guard lock(mutex_);
        job_ = &band;
        running_ = helpers;
        ++generation_;
    }
    start_.notify_all();
    band(helpers);
    if (helpers == 0) return;
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    job_ = nullptr;
}

void BandWorkers::serve(std::uint32_t k) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        const auto* job = job_;
        lock.unlock();
        (*job)(k);
        lock.lock();
        if (--running_ == 0) done_.notify_one();
    }
}

}  // namespace recorder_capture
