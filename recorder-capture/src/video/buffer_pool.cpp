// Reuse of buffers whose only holder is the pool.
#include "recorder_capture/buffer_pool.h"

namespace recorder_capture {

std::shared_ptr<std::vector<std::uint8_t>> BufferPool::hand_out(
    const std::shared_ptr<Pooled>& pooled) {
    pooled->held.store(true, std::memory_order_relaxed);
    return std::shared_ptr<std::vector<std::uint8_t>>(
        &pooled->bytes, [pooled](auto*) { pooled->held.store(false, std::memory_order_release); });
}

std::shared_ptr<std::vector<std::uint8_t>> BufferPool::acquire() {
    for (auto& pooled : buffers_) {
        // Let go by every frame, sink and reader: none can still see its bytes.
        if (!pooled->held.load(std::memory_order_acquire)) return hand_out(pooled);
    }
    if (buffers_.size() >= capacity_) return std::make_shared<std::vector<std::uint8_t>>();
    buffers_.push_back(std::make_shared<Pooled>());
    return hand_out(buffers_.back());
}

}  // namespace recorder_capture
