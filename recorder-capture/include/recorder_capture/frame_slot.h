// The hand-over point of the stream capture: the capture's event thread stores the latest
// converted picture, the video thread reads it at its own pace. Only the latest picture and
// the one before it are kept, so a slow reader never builds a queue, and a reader that wakes
// late for its slot can still take the picture of that slot rather than one taken after it.
// Copied pictures' buffers are recycled through a small pool; shared ones come with their
// owner's memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recorder_capture/buffer_pool.h"
#include "recorder_capture/picture.h"
#include "recorder_capture/records.h"
#include "recorder_support/clock.h"
#include "recorder_support/result.h"

namespace recorder_capture {

class FrameSlot {
  public:
    static constexpr std::size_t kPoolCapacity = 16;

    // Stores a copy of `len` bytes (whole 32-bit pixels) as the latest picture, with every
    // alpha byte set to 255, taken at `taken_at`; ignored once inactive.
    void store(std::uint32_t width, std::uint32_t height, std::uint64_t stride,
               const std::uint8_t* bytes, std::size_t len,
               recorder_support::Instant taken_at = recorder_support::now());

    // Stores the picture that fill(dest) writes, opaque, into a pooled buffer of `len` bytes:
    // the one copy of its pixels. Nothing is stored when fill fails, nor with `skip_same` when
    // the picture shows() what the latest one shows; ignored once inactive.
    template <class Fill>
    recorder_support::Status<std::string> store_with(std::uint32_t width, std::uint32_t height,
                                                     std::uint64_t stride, std::size_t len,
                                                     recorder_support::Instant taken_at,
                                                     Fill&& fill, bool skip_same = false) {
        if (!active()) return recorder_support::ok_unit();
        auto buffer = acquire(len);
        recorder_support::Status<std::string> filled = fill(buffer->data());
        if (!filled) return filled;
        if (skip_same && shows(width, height, stride, buffer->data(), len))
            return recorder_support::ok_unit();
        const std::uint8_t* bytes = buffer->data();
        publish(std::make_shared<const PixelBuffer>(bytes, len, std::move(buffer)), width, height,
                stride, taken_at);
        return recorder_support::ok_unit();
    }

    // Stores pixels as they are, shared with their owner (no copy, no alpha pass), as the
    // latest picture taken at `taken_at`; ignored once inactive.
    void store_shared(std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                      SharedPixels pixels, recorder_support::Instant taken_at);

    // Whether the latest picture has this size and stride and exactly these bytes (for a
    // preview-only slot, the latest or the one before it). Sparse rows are compared first, so
    // a changed picture costs little; only a match reads them all.
    bool shows(std::uint32_t width, std::uint32_t height, std::uint64_t stride,
               const std::uint8_t* bytes, std::size_t len) const;

    // Only the preview reads this slot, no take. A window previewing itself can then make two
    // pictures take turns for ever (each repaint rounds its picture of the one before): the
    // picture before the latest, shown again, is nothing new either, and the window rests.
    void set_preview_only() { preview_only_.store(true); }

    // Every later read fails with this message (the source went away).
    void set_close_message(std::string message);
    std::optional<std::string> close_message() const;

    void deactivate() { active_.store(false); }
    bool active() const { return active_.load(); }
    std::uint64_t generation() const { return generation_.load(); }
    std::size_t pooled_buffers() const;

    struct Latest {
        SharedPixels data;
        std::uint64_t stride = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t generation = 0;  // of this picture; 0 for none
        recorder_support::Instant taken_at{};
    };
    Latest latest() const;
    // The newest picture taken before `bound` (the latest or the one before it) whose
    // generation is above `seen`. When there is none but one taken before `bound` is still
    // being read, waits for it until `wait_until`.
    Latest newest_taken_before(recorder_support::Instant bound, std::uint64_t seen,
                               recorder_support::Instant wait_until) const;

    // The capture took a picture at `taken_at` and is reading its pixels, until it is stored
    // or end_flight(taken_at) says it will not be.
    void begin_flight(recorder_support::Instant taken_at);
    void end_flight(recorder_support::Instant taken_at);

  private:
    std::shared_ptr<std::vector<std::uint8_t>> acquire(std::size_t len);
    void publish(SharedPixels pixels, std::uint32_t width, std::uint32_t height,
                 std::uint64_t stride, recorder_support::Instant taken_at);

    mutable std::mutex latest_mutex_;
    Latest latest_;
    Latest earlier_;                                      // the picture that latest_ replaced
    std::optional<recorder_support::Instant> in_flight_;  // under latest_mutex_
    mutable std::condition_variable landed_;              // a store, or a flight ended
    mutable std::mutex close_mutex_;
    std::optional<std::string> close_message_;
    mutable std::mutex pool_mutex_;
    BufferPool pool_{kPoolCapacity};
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> active_{true};
    std::atomic<bool> preview_only_{false};
};

// A picture in flight for the life of the mark: every way out of reading it, an exception
// included, ends the flight, so that no reader waits for a picture that will not come.
class FlightMark {
  public:
    FlightMark(FrameSlot& slot, recorder_support::Instant taken_at)
        : slot_(slot), taken_at_(taken_at) {
        slot_.begin_flight(taken_at_);
    }
    ~FlightMark() { slot_.end_flight(taken_at_); }
    FlightMark(const FlightMark&) = delete;
    FlightMark& operator=(const FlightMark&) = delete;

  private:
    FrameSlot& slot_;
    recorder_support::Instant taken_at_;
};

// The video thread's side: remembers the last generation it has seen.
class FrameReader {
  public:
    explicit FrameReader(std::shared_ptr<FrameSlot> slot) : slot_(std::move(slot)) {}

    // A new Bgra picture, nothing when none came since the last read, or the close message
    // as CaptureError::Stream. With `taken_before`, a picture taken at or after it is left
    // for the next read and the one before it, if still unread, is returned instead; and a
    // picture taken before it but still being read is waited for until `wait_until`.
    recorder_support::Result<std::optional<Picture>, CaptureError> read_latest(
        std::optional<recorder_support::Instant> taken_before = std::nullopt,
        recorder_support::Instant wait_until = recorder_support::Instant::min());

  private:
    std::shared_ptr<FrameSlot> slot_;
    std::uint64_t last_generation_ = 0;
};

}  // namespace recorder_capture
