#include "recorder_engine/preview_slot.h"

namespace recorder_engine {

void PreviewSlot::store(const recorder_capture::VideoFrame& frame) {
    {
        std::lock_guard lock(mutex_);
        frame_ = frame;
    }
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
    std::uint64_t g = generation();
    if (g == last_generation) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!frame_) return std::nullopt;
    return std::make_pair(g, *frame_);
}

bool PreviewSink::push(const recorder_capture::VideoFrame& frame) {
    slot_->store(frame);
    auto now = recorder_support::now();
    if (slot_->repaint_paused.load(std::memory_order_relaxed)) return true;
    if (last_repaint_) {
        auto since = now - *last_repaint_;
        auto interval =
            std::chrono::nanoseconds(slot_->repaint_interval_ns.load(std::memory_order_relaxed));
        if (since < std::chrono::nanoseconds::zero()) since = {};
        if (since < interval) return true;
    }
    last_repaint_ = now;
    if (wake_) wake_();
    return true;
}

}  // namespace recorder_engine
