// When the window draws its next frame: at once after a worker's wake-up or an input, at
// the earliest deadline a widget asked for, else never (the loop sleeps in the event wait).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "recorder_support/clock.h"
#include "recorder_support/thread.h"
#include "recorder_support/wake.h"

namespace trevalon::ui {

class RepaintScheduler {
  public:
    // `post_event` wakes the event wait from any thread (glfwPostEmptyEvent). It runs on a
    // thread of the scheduler's own: it takes the display's lock, which the window's thread
    // holds while it presents a frame, and a worker (the capture above all) must not wait
    // for that.
    explicit RepaintScheduler(std::function<void()> post_event);
    ~RepaintScheduler();
    RepaintScheduler(const RepaintScheduler&) = delete;
    RepaintScheduler& operator=(const RepaintScheduler&) = delete;

    // Any thread, never waiting: marks a frame as wanted and has the loop woken. Wake-ups
    // made while one is being posted are posted once more, together.
    void wake();
    // Stops posting (before the window goes); later wake-ups only mark the frame.
    void stop_posting();
    // A WakeFn for the workers; it keeps the scheduler alive.
    static recorder_support::WakeFn wake_fn(const std::shared_ptr<RepaintScheduler>& self);

    // Main thread, during a frame: another frame at once, or after `delay`.
    void request_frame();
    void request_frame_after(recorder_support::Duration delay);
    // A look after `delay` at something no thread wakes the window for (the level meters):
    // the loop then draws only when the caller's check says so, else looks again as late.
    void request_poll_after(recorder_support::Duration delay);

    // Main thread, between frames: how long the loop may sleep from `now` (none: until an
    // event). Zero when a frame is already due.
    std::optional<recorder_support::Duration> sleep_budget(recorder_support::Instant now) const;
    // Main thread, at the start of a frame: forgets what this frame fulfils.
    void begin_frame(recorder_support::Instant now);
    // Main thread, between frames: only the poll is due (no wake-up, request or deadline).
    bool only_poll_due(recorder_support::Instant now) const;
    // The poll found nothing to draw: the next one after the same delay.
    void poll_again(recorder_support::Instant now);

  private:
    void post_loop();

    std::function<void()> post_event_;
    std::atomic<bool> woken_{false};
    std::atomic<bool> post_wanted_{false};
    std::atomic<bool> posting_stopped_{false};
    recorder_support::NamedThread poster_;
    bool has_poster_ = false;  // set once, before any wake-up
    bool frame_wanted_ = false;
    std::optional<recorder_support::Instant> deadline_;
    std::optional<recorder_support::Instant> pending_deadline_;  // asked during this frame
    std::optional<recorder_support::Instant> poll_at_;
    recorder_support::Duration poll_delay_{};
    recorder_support::Instant frame_start_{};
};

// The scheduler of the running window (none in headless tests), for widgets that animate.
void set_current_scheduler(RepaintScheduler* scheduler);
void request_frame();
void request_frame_after(recorder_support::Duration delay);
void request_poll_after(recorder_support::Duration delay);

}  // namespace trevalon::ui
