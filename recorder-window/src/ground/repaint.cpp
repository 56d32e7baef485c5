/*
 * Decides how long the window may sleep and wakes it when something happens. wake sets a flag and
 * has an event posted, normally by the poster thread, so the caller does not wait on the posting.
 * The frame side records requests for a frame, a deadline or a poll; sleep_budget turns the
 * earliest into a sleep time, and begin_frame resets them for the next round. The free functions
 * at the end forward to the current scheduler.
 */
#include "trevalon/ui/ground/repaint.h"

#include <algorithm>

#include "recorder_support/log.h"

namespace trevalon::ui {

RepaintScheduler::RepaintScheduler(std::function<void()> post_event)
    : post_event_(std::move(post_event)) {
    if (!post_event_) return;
    auto poster = recorder_support::spawn_named("repaint-wake", [this] { post_loop(); });
    if (poster.ok()) {
        poster_ = std::move(poster).value();
        has_poster_ = true;
    } else {
        // Without the thread has_poster_ is not set, and wake calls post_event_ directly.
        recorder_support::log::warn("trevalon::ui",
                                    "réveils de la fenêtre sans thread : " + poster.error());
    }
}

// The poster thread uses this object's members, so it has to be joined before they are destroyed.
RepaintScheduler::~RepaintScheduler() {
    stop_posting();
}

void RepaintScheduler::wake() {
    woken_.store(true, std::memory_order_release);
    if (!post_event_ || posting_stopped_.load(std::memory_order_acquire)) return;
    if (!has_poster_) {
        post_event_();
        return;
    }
    // Only the wake that turns the flag from false to true notifies the thread; wakes arriving
    // before the thread clears it share one posted event.
    if (!post_wanted_.exchange(true, std::memory_order_acq_rel)) post_wanted_.notify_one();
}

void RepaintScheduler::stop_posting() {
    // Set before post_wanted_, so the thread that wakes on the second flag sees the stop and
    // returns instead of posting.
    posting_stopped_.store(true, std::memory_order_release);
    post_wanted_.store(true, std::memory_order_release);
    post_wanted_.notify_one();
    if (poster_.joinable()) poster_.join();
}

void RepaintScheduler::post_loop() {
    for (;;) {
        post_wanted_.wait(false, std::memory_order_acquire);
        if (posting_stopped_.load(std::memory_order_acquire)) return;
        // Cleared before posting, so a wake that arrives during post_event_ sets it again and
        // leads to another event.
        post_wanted_.store(false, std::memory_order_release);
        post_event_();
    }
}

// The returned function holds a shared_ptr, so the scheduler lives as long as any copy of it.
recorder_support::WakeFn RepaintScheduler::wake_fn(const std::shared_ptr<RepaintScheduler>& self) {
    return [self] { self->wake(); };
}

void RepaintScheduler::request_frame() {
    frame_wanted_ = true;
}

// Counts from the start of the frame and keeps the earliest request: asking for 250 ms and then
// 100 ms leaves 100 ms.
void RepaintScheduler::request_frame_after(recorder_support::Duration delay) {
    recorder_support::Instant at = frame_start_ + delay;
    if (!pending_deadline_ || at < *pending_deadline_) pending_deadline_ = at;
}

void RepaintScheduler::request_poll_after(recorder_support::Duration delay) {
    recorder_support::Instant at = frame_start_ + delay;
    if (!poll_at_ || at < *poll_at_) {
        poll_at_ = at;
        poll_delay_ = delay;
    }
}

// No value means that nothing is scheduled and the sleep needs no time limit. Zero means draw now,
// which also covers a deadline already past.
std::optional<recorder_support::Duration> RepaintScheduler::sleep_budget(
    recorder_support::Instant now) const {
    if (frame_wanted_ || woken_.load(std::memory_order_acquire))
        return recorder_support::Duration::zero();
    std::optional<recorder_support::Instant> due = deadline_;
    if (pending_deadline_ && (!due || *pending_deadline_ < *due)) due = pending_deadline_;
    if (poll_at_ && (!due || *poll_at_ < *due)) due = poll_at_;
    if (!due) return std::nullopt;
    return std::max(*due - now, recorder_support::Duration::zero());
}

void RepaintScheduler::begin_frame(recorder_support::Instant now) {
    woken_.store(false, std::memory_order_release);
    frame_wanted_ = false;
    // Requests made since the last frame become the deadline only if they come sooner than the one
    // still ahead. A deadline that this frame meets is then dropped, or it would keep the sleep
    // budget at zero.
    if (pending_deadline_ && (!deadline_ || *pending_deadline_ < *deadline_))
        deadline_ = pending_deadline_;
    pending_deadline_.reset();
    if (deadline_ && *deadline_ <= now) deadline_.reset();
    poll_at_.reset();  // the frame asks again for what it still shows
    frame_start_ = now;
}

// True when a poll is due and nothing else calls for a frame, which lets the caller poll without
// drawing.
bool RepaintScheduler::only_poll_due(recorder_support::Instant now) const {
    if (!poll_at_ || *poll_at_ > now) return false;
    if (frame_wanted_ || woken_.load(std::memory_order_acquire)) return false;
    for (const auto& d : {deadline_, pending_deadline_})
        if (d && *d <= now) return false;
    return true;
}

void RepaintScheduler::poll_again(recorder_support::Instant now) {
    // Re-arms the poll with the delay last kept, for a round in which no frame ran to ask for it
    // again.
    poll_at_ = now + poll_delay_;
}

namespace {
// Not owned: whoever sets it must clear or replace it before the scheduler is destroyed. While it
// is null, requests are ignored.
RepaintScheduler* g_current = nullptr;
}

void set_current_scheduler(RepaintScheduler* scheduler) {
    g_current = scheduler;
}
void request_frame() {
    if (g_current) g_current->request_frame();
}
void request_frame_after(recorder_support::Duration delay) {
    if (g_current) g_current->request_frame_after(delay);
}
void request_poll_after(recorder_support::Duration delay) {
    if (g_current) g_current->request_poll_after(delay);
}

}  // namespace trevalon::ui
