// Picture buffers recycled once nobody downstream holds them any more, so that a running
// capture stops allocating (and faulting in) megabytes per picture.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace recorder_capture {

class BufferPool {
  public:
    explicit BufferPool(std::size_t capacity) : capacity_(capacity) {}

    // A buffer that nobody else holds, with whatever size and bytes it last had: a pooled one
    // when one is free, else a new empty one, kept for reuse while the pool has room. Resizing
    // a reused buffer to its previous size costs nothing.
    std::shared_ptr<std::vector<std::uint8_t>> acquire();

    std::size_t size() const { return buffers_.size(); }

  private:
    // A buffer and whether a holder still has it: the last holder lets go with release
    // ordering, so a buffer seen free (acquire) has no read of another thread left on it.
    struct Pooled {
        std::vector<std::uint8_t> bytes;
        std::atomic<bool> held{false};
    };

    static std::shared_ptr<std::vector<std::uint8_t>> hand_out(
        const std::shared_ptr<Pooled>& pooled);

    std::size_t capacity_;
    std::vector<std::shared_ptr<Pooled>> buffers_;
};

}  // namespace recorder_capture
