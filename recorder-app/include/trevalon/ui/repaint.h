// When the window draws its next frame: at once after a worker's wake-up or an input, at
// the earliest deadline a widget asked for, else never (the loop sleeps in the event wait).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "recorder_support/clock.h"
#include "recorder_support/wake.h"

namespace trevalon::ui {

class RepaintScheduler {
  public:
    // `post_event` wakes the event wait from any thread (glfwPostEmptyEvent).
    explicit RepaintScheduler(std::function<void()> post_event);

    // Any thread: marks a frame as wanted and wakes the loop.
    void wake();
    // A WakeFn for the workers; it keeps the scheduler alive.
    static recorder_support::WakeFn wake_fn(const std::shared_ptr<RepaintScheduler>& self);

    // Main thread, during a frame: another frame at once, or after `delay`.
    void request_frame();
    void request_frame_after(recorder_support::Duration delay);

    // Main thread, between frames: how long the loop may sleep from `now` (none: until an
    // event). Zero when a frame is already due.
    std::optional<recorder_support::Duration> sleep_budget(recorder_support::Instant now) const;
    // Main thread, at the start of a frame: forgets what this frame fulfils.
    void begin_frame(recorder_support::Instant now);

  private:
    std::function<void()> post_event_;
    std::atomic<bool> woken_{false};
    bool frame_wanted_ = false;
    std::optional<recorder_support::Instant> deadline_;
    std::optional<recorder_support::Instant> pending_deadline_;  // asked during this frame
    recorder_support::Instant frame_start_{};
};

// The scheduler of the running window (none in headless tests), for widgets that animate.
void set_current_scheduler(RepaintScheduler* scheduler);
void request_frame();
void request_frame_after(recorder_support::Duration delay);

}  // namespace trevalon::ui
