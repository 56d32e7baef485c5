/*
 * Hands the newest picture from the capture thread to the window, with a counter that tells the
 * window whether anything changed. The sink stores a picture first and then decides whether to ask
 * for a repaint, so that holding back a repaint never holds back the picture.
 */
#include "recorder_engine/preview_slot.h"

#include <algorithm>

namespace recorder_engine {

void PreviewSlot::store(const recorder_capture::VideoFrame& frame) {
    {
        std::lock_guard lock(mutex_);
        frame_ = frame;
    }
    // Raised after the picture is in place, so that a reader who sees the new number finds this
    // picture or a later one.
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void PreviewSlot::clear() {
    {
        std::lock_guard lock(mutex_);
        frame_.reset();
    }
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<std::pair<std::uint64_t, recorder_capture::VideoFrame>> PreviewSlot::latest(
    std::uint64_t last_generation) const {
    // If a store slips in before the lock, generation 5 may come with picture 6; the next call
    // then sees 6 and returns it again, so none is missed.
    std::uint64_t g = generation();
    if (g == last_generation) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!frame_) return std::nullopt;
    return std::make_pair(g, *frame_);
}

bool PreviewSlot::holds(const recorder_capture::VideoFrame& frame) const {
    std::lock_guard lock(mutex_);
    return frame_ && frame_->data == frame.data && frame_->width == frame.width &&
           frame_->height == frame.height && frame_->stride == frame.stride &&
           frame_->format == frame.format;
}

bool PreviewSink::push(const recorder_capture::VideoFrame& frame) {
    auto now = recorder_support::now();
    bool due = !slot_->repaint_paused.load(std::memory_order_relaxed);
    if (due && last_repaint_) {
        auto since = std::max(now - *last_repaint_, recorder_support::Duration::zero());
        due = since >=
              std::chrono::nanoseconds(slot_->repaint_interval_ns.load(std::memory_order_relaxed));
    }
    // The capture hands on a picture that did not change as its very buffer again, so the
    // buffer decides, without reading a pixel. A restarted capture's first picture is new.
    if (stored_once_ && slot_->holds(frame)) {
        // A repeat can still announce a picture held back earlier: with a 100 ms interval, one
        // stored 40 ms after the last repaint is announced by its repeat at 120 ms.
        if (due && unannounced_) wake(now);
        return true;
    }
    slot_->store(frame);
    stored_once_ = true;
    if (due)
        wake(now);
    else
        unannounced_ = true;
    return true;
}

void PreviewSink::wake(recorder_support::Instant now) {
    last_repaint_ = now;
    unannounced_ = false;
    if (wake_) wake_();
}

}  // namespace recorder_engine
