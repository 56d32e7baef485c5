/*
 * Keeps one process-wide queue of key presses, filled only while a capture is active. Each
 * function takes the queue's mutex, so recording and taking may happen on different threads.
 */
#include "trevalon/ui/ground/key_presses.h"

#include <mutex>
#include <utility>

namespace trevalon::ui {

namespace {

struct PressQueue {
    std::mutex mutex;
    std::vector<CapturedPress> presses;
    bool active = false;
};

PressQueue& queue() {
    static PressQueue q;
    return q;
}

}  // namespace

void record_key_press(CapturedPress press) {
    PressQueue& q = queue();
    std::lock_guard lock(q.mutex);
    // Once 64 presses are waiting, newer ones are dropped, which bounds the queue if no one takes
    // them.
    if (q.active && q.presses.size() < 64) q.presses.push_back(std::move(press));
}

std::vector<CapturedPress> take_key_presses() {
    PressQueue& q = queue();
    std::lock_guard lock(q.mutex);
    return std::exchange(q.presses, {});
}

void set_key_capture_active(bool active) {
    PressQueue& q = queue();
    std::lock_guard lock(q.mutex);
    q.active = active;
    // Done under the same lock as the flag, so no press from the ended capture remains for the
    // next one.
    if (!active) q.presses.clear();
}

bool key_capture_active() {
    PressQueue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.active;
}

}  // namespace trevalon::ui
