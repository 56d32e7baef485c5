// Latest-picture slot with a pool of at most 16 reusable buffers.
#include "recorder_capture/frame_slot.h"

#include <cstring>

namespace recorder_capture {

namespace {

// One pass: the copy and the alpha (X leaves the fourth byte of a 24-bit pixel undefined).
// Four pixels at a time through a vector type, as the compiler does not vectorise this at -O2.
void copy_opaque(std::uint8_t* dest, const std::uint8_t* src, std::size_t len) {
    using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
    const Pixels4 alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    std::size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        Pixels4 v;
        std::memcpy(&v, src + i, 16);
        v |= alpha;
        std::memcpy(dest + i, &v, 16);
    }
    for (; i + 4 <= len; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, src + i, 4);
        v |= 0xFF000000u;
        std::memcpy(dest + i, &v, 4);
    }
}

}  // namespace

void FrameSlot::store(std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                      const std::uint8_t* bytes, std::size_t len) {
    if (!active()) return;
    std::shared_ptr<std::vector<std::uint8_t>> buffer;
    {
        std::lock_guard lock(pool_mutex_);
        buffer = pool_.acquire();
    }
    buffer->resize(len);
    copy_opaque(buffer->data(), bytes, len);
    std::shared_ptr<const std::vector<std::uint8_t>> previous;
    std::lock_guard lock(latest_mutex_);
    previous = std::move(latest_.data);
    latest_ = Latest{std::move(buffer), stride, width, height};
    generation_.fetch_add(1);
}

void FrameSlot::set_close_message(std::string message) {
    std::lock_guard lock(close_mutex_);
    close_message_ = std::move(message);
}

std::optional<std::string> FrameSlot::close_message() const {
    std::lock_guard lock(close_mutex_);
    return close_message_;
}

std::size_t FrameSlot::pooled_buffers() const {
    std::lock_guard lock(pool_mutex_);
    return pool_.size();
}

FrameSlot::Latest FrameSlot::latest() const {
    std::lock_guard lock(latest_mutex_);
    return latest_;
}

recorder_support::Result<std::optional<Picture>, CaptureError> FrameReader::read_latest() {
    if (auto message = slot_->close_message()) {
        return recorder_support::err(CaptureError{CaptureError::Stream{std::move(*message)}});
    }
    std::uint64_t generation = slot_->generation();
    if (generation == last_generation_) return std::optional<Picture>{};
    last_generation_ = generation;
    auto latest = slot_->latest();
    return std::optional<Picture>{Picture{std::move(latest.data), latest.stride, latest.width,
                                          latest.height, PixelFormat::Bgra}};
}

}  // namespace recorder_capture
