// Latest-picture slot with a pool of at most 16 reusable buffers.
#include "recorder_capture/frame_slot.h"

#include <utility>

#include "recorder_capture/memory_image.h"

namespace recorder_capture {

// Hands pictures from the capture side to a reader without copying their pixels. publish keeps the
// current picture and the one before it, gives each new one the next generation number and wakes
// waiting readers. FrameReader remembers the last number it returned, so it passes on only newer
// pictures. A flight mark says that a picture with a given time is still being made, which lets
// newest_taken_before wait briefly for it. The pictures, the buffer pool and the close message
// each have their own mutex.
std::shared_ptr<std::vector<std::uint8_t>> FrameSlot::acquire(std::size_t len) {
    std::shared_ptr<std::vector<std::uint8_t>> buffer;
    {
        std::lock_guard lock(pool_mutex_);
        buffer = pool_.acquire();
    }
    // Done after the pool's lock is released, so that growing a large buffer does not hold up
    // other users of the pool.
    buffer->resize(len);
    return buffer;
}

void FrameSlot::publish(SharedPixels pixels, std::uint32_t width, std::uint32_t height,
                        std::uint64_t stride, recorder_support::Instant taken_at) {
    Latest released;  // let go of outside the lock
    {
        std::lock_guard lock(latest_mutex_);
        // latest_ moves to earlier_ and the old earlier_ moves to released, where dropping the
        // last reference may free a whole picture.
        released = std::exchange(earlier_, std::move(latest_));
        // The picture gets the number that generation_ is about to take: at 4 it is stored as 5,
        // then the counter becomes 5. A reader that sees the counter change therefore finds the
        // matching picture, or a newer one, in latest_.
        latest_ =
            Latest{std::move(pixels), stride, width, height, generation_.load() + 1, taken_at};
        generation_.fetch_add(1);
        // A flight marked for a later time than this picture stays open, since its picture is
        // still to come.
        if (in_flight_ && *in_flight_ <= taken_at) in_flight_.reset();
    }
    landed_.notify_all();
}

void FrameSlot::begin_flight(recorder_support::Instant taken_at) {
    std::lock_guard lock(latest_mutex_);
    in_flight_ = taken_at;
}

// Needed when a conversion ends without publishing, for example on unchanged pixels: the waiting
// reader is woken and gives up early. Comparing the times keeps a mark set since then for another
// picture.
void FrameSlot::end_flight(recorder_support::Instant taken_at) {
    {
        std::lock_guard lock(latest_mutex_);
        if (in_flight_ == taken_at) in_flight_.reset();
    }
    landed_.notify_all();
}

void FrameSlot::store(std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                      const std::uint8_t* bytes, std::size_t len,
                      recorder_support::Instant taken_at) {
    // X leaves the fourth byte of a 24-bit pixel undefined: the copy makes it opaque.
    auto stored = store_with(width, height, stride, len, taken_at,
                             [&](std::uint8_t* dest) -> recorder_support::Status<std::string> {
                                 copy_opaque(dest, bytes, len);
                                 return recorder_support::ok_unit();
                             });
    static_cast<void>(stored);  // a plain copy cannot fail
}

// Takes over a reference to the pixels instead of copying them; an inactive slot drops the
// picture.
void FrameSlot::store_shared(std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                             SharedPixels pixels, recorder_support::Instant taken_at) {
    if (!active()) return;
    publish(std::move(pixels), width, height, stride, taken_at);
}

namespace {

// Size, stride and length must match before same_rows runs, because it reads len bytes from both
// buffers. An empty Latest matches nothing.
bool same_picture(const FrameSlot::Latest& shown, std::uint32_t width, std::uint32_t height,
                  std::uint64_t stride, const std::uint8_t* bytes, std::size_t len) {
    return shown.data && shown.width == width && shown.height == height && shown.stride == stride &&
           shown.data->size() == len && same_rows(shown.data->data(), bytes, height, stride, len);
}

}  // namespace

// Only the references are copied under the lock; the long pixel comparison runs outside it. In
// preview-only mode the picture before the current one counts too: with A then B stored, a new A
// is reported as already shown.
bool FrameSlot::shows(std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                      const std::uint8_t* bytes, std::size_t len) const {
    Latest current, before;
    {
        std::lock_guard lock(latest_mutex_);
        current = latest_;
        if (preview_only_.load()) before = earlier_;
    }
    return same_picture(current, width, height, stride, bytes, len) ||
           same_picture(before, width, height, stride, bytes, len);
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

FrameSlot::Latest FrameSlot::newest_taken_before(recorder_support::Instant bound,
                                                 std::uint64_t seen,
                                                 recorder_support::Instant wait_until) const {
    std::unique_lock lock(latest_mutex_);
    const Latest* found = nullptr;
    auto pick = [&] {
        for (const Latest* p : {&latest_, &earlier_}) {
            // The newest picture older than bound decides alone. With bound at 40 ms, latest_ at
            // 45 and earlier_ at 30, earlier_ is chosen, provided its generation is above seen.
            if (p->data && p->taken_at < bound) {
                found = p->generation > seen ? p : nullptr;
                return found != nullptr;
            }
        }
        return false;
    };
    if (!pick()) {
        // Waits only while a picture older than bound is in flight; otherwise the condition holds
        // at once and the call returns without sleeping.
        landed_.wait_until(lock, wait_until,
                           [&] { return pick() || !in_flight_ || *in_flight_ >= bound; });
    }
    // found points into latest_ or earlier_, so the copy has to be made while the lock is still
    // held.
    return found ? *found : Latest{};
}

recorder_support::Result<std::optional<Picture>, CaptureError> FrameReader::read_latest(
    std::optional<recorder_support::Instant> taken_before, recorder_support::Instant wait_until) {
    // Checked first, so a closed source ends the reading even if an unread picture remains.
    if (auto message = slot_->close_message()) {
        return recorder_support::err(CaptureError{CaptureError::Stream{std::move(*message)}});
    }
    FrameSlot::Latest latest;
    if (taken_before) {
        latest = slot_->newest_taken_before(*taken_before, last_generation_, wait_until);
    } else if (slot_->generation() != last_generation_) {
        latest = slot_->latest();
    }
    // An empty optional means nothing new, which is not an error.
    if (!latest.data || latest.generation <= last_generation_) return std::optional<Picture>{};
    last_generation_ = latest.generation;
    return std::optional<Picture>{Picture{std::move(latest.data), latest.stride, latest.width,
                                          latest.height, PixelFormat::Bgra}};
}

}  // namespace recorder_capture
