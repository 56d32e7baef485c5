// Latest-picture slot with a pool of at most 16 reusable buffers.
#include "recorder_capture/frame_slot.h"

#include "platform/x11/image_view.h"

namespace recorder_capture {

// Only the pool lookup is under the lock. The resize may allocate, so it runs after the lock is
// released, on a buffer this caller already holds. A reused buffer keeps its old bytes until the
// caller overwrites them.
std::shared_ptr<std::vector<std::uint8_t>> FrameSlot::acquire(std::size_t len) {
    std::shared_ptr<std::vector<std::uint8_t>> buffer;
    {
        std::lock_guard lock(pool_mutex_);
        buffer = pool_.acquire();
    }
    buffer->resize(len);
    return buffer;
}

void FrameSlot::publish(std::shared_ptr<std::vector<std::uint8_t>> buffer, std::uint32_t width,
                        std::uint32_t height, std::uint64_t stride) {
    // Declared before the lock so that it is destroyed after it: if this was the last holder, the
    // old picture is released without making readers wait on latest_mutex_.
    std::shared_ptr<const std::vector<std::uint8_t>> previous;
    std::lock_guard lock(latest_mutex_);
    previous = std::move(latest_.data);
    latest_ = Latest{std::move(buffer), stride, width, height};
    // Raised only once latest_ is replaced and while the lock is still held, so a reader that sees
    // the new number finds this picture or a later one.
    generation_.fetch_add(1);
}

void FrameSlot::store(std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                      const std::uint8_t* bytes, std::size_t len) {
    // X leaves the fourth byte of a 24-bit pixel undefined: the copy makes it opaque.
    auto stored = store_with(width, height, stride, len,
                             [&](std::uint8_t* dest) -> recorder_support::Status<std::string> {
                                 platform::x11::copy_opaque(dest, bytes, len);
                                 return recorder_support::ok_unit();
                             });
    static_cast<void>(stored);  // a plain copy cannot fail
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
    // The close message is checked before any picture, so once it is set, a read returns the
    // stream error even if an unread picture is waiting.
    if (auto message = slot_->close_message()) {
        return recorder_support::err(CaptureError{CaptureError::Stream{std::move(*message)}});
    }
    // The number is read before the picture. If a publish lands in between, this call returns the
    // newer picture under the older number and the next call returns it again. The reverse order
    // could mark a picture as read that was never returned.
    std::uint64_t generation = slot_->generation();
    // An empty optional means nothing new since this reader's last call; it is not an error.
    if (generation == last_generation_) return std::optional<Picture>{};
    last_generation_ = generation;
    auto latest = slot_->latest();
    return std::optional<Picture>{Picture{std::move(latest.data), latest.stride, latest.width,
                                          latest.height, PixelFormat::Bgra}};
}

}  // namespace recorder_capture
