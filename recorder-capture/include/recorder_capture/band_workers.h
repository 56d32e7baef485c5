// A few threads, started once, that run the bands of one job in parallel with the caller:
// a per-picture job then costs two wake-ups per band instead of a thread start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "recorder_support/thread.h"

namespace recorder_capture {

class BandWorkers {
  public:
    // `helpers` threads besides the caller (fewer when the system refuses some).
    explicit BandWorkers(std::uint32_t helpers);
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;
    ~BandWorkers();

    // Bands a job is cut into: the helpers and the caller.
    std::uint32_t bands() const { return static_cast<std::uint32_t>(threads_.size()) + 1; }

    // Calls band(k) for every k below bands(), the last one on the calling thread, and
    // returns once all have returned. One job at a time.
    void run(const std::function<void(std::uint32_t)>& band);

  private:
    void serve(std::uint32_t k);

    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(std::uint32_t)>* job_ = nullptr;
    std::uint64_t generation_ = 0;  // raised for every job
    std::uint32_t running_ = 0;     // helpers still in the current job
    bool stop_ = false;
    std::vector<recorder_support::NamedThread> threads_;
};

}  // namespace recorder_capture
