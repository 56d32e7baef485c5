// Reuse of buffers whose only holder is the pool.
#include "recorder_capture/buffer_pool.h"

#include <atomic>

namespace recorder_capture {

std::shared_ptr<std::vector<std::uint8_t>> BufferPool::acquire() {
    for (auto& pooled : buffers_) {
        // Held by the pool alone: no frame, sink or reader can still see its bytes.
        if (pooled.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return pooled;
        }
    }
    auto fresh = std::make_shared<std::vector<std::uint8_t>>();
    if (buffers_.size() < capacity_) buffers_.push_back(fresh);
    return fresh;
}

}  // namespace recorder_capture
