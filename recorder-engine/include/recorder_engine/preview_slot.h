// The newest preview picture, shared by the capture thread (which stores it) and the window
// (which fetches it only when its generation changed), and the frame sink that fills it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "recorder_capture/records.h"
#include "recorder_support/clock.h"
#include "recorder_support/wake.h"

namespace recorder_engine {

class PreviewSlot {
  public:
    void store(const recorder_capture::VideoFrame& frame);
    void clear();
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // Nothing when `last_generation` is still current or no picture is stored; else the
    // generation read before locking, with a frame sharing the stored pixels.
    std::optional<std::pair<std::uint64_t, recorder_capture::VideoFrame>> latest(
        std::uint64_t last_generation) const;

    // Whether the stored picture is `frame`'s: the same buffer, size and order.
    bool holds(const recorder_capture::VideoFrame& frame) const;

    // Written by the window once per frame.
    std::atomic<std::uint64_t> repaint_interval_ns{0};
    std::atomic<bool> repaint_paused{false};

  private:
    mutable std::mutex mutex_;
    std::optional<recorder_capture::VideoFrame> frame_;
    std::atomic<std::uint64_t> generation_{0};
};

// Stores every new paced picture in the slot and asks the window to repaint, at most once per
// repaint interval and never while paused. It never refuses a picture. A repeat of the stored
// picture's buffer is not new: the capture hands on a picture that shows what the last one
// showed as that very buffer (no damage, or the same pixels), so a window that shows the
// monitor it stands on does not repaint for the picture of its own repaint.
class PreviewSink final : public recorder_capture::FrameSink {
  public:
    PreviewSink(recorder_support::WakeFn wake, std::shared_ptr<PreviewSlot> slot)
        : wake_(std::move(wake)), slot_(std::move(slot)) {}
    bool push(const recorder_capture::VideoFrame& frame) override;

  private:
    void wake(recorder_support::Instant now);

    recorder_support::WakeFn wake_;
    std::shared_ptr<PreviewSlot> slot_;
    std::optional<recorder_support::Instant> last_repaint_;
    bool stored_once_ = false;
    bool unannounced_ = false;  // a picture was stored without a repaint request
};

}  // namespace recorder_engine
