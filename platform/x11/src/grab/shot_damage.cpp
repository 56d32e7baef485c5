// Damage on the root, at the bounding-box level: each event's area holds everything drawn
// since the last reset, so an area that misses the grab's rectangle proves nothing was
// drawn in it. A window's own damage is watched as well, for a window drawn off the screen.
#include "platform/x11/shot_damage.h"

#include <X11/extensions/Xdamage.h>

namespace platform::x11 {

namespace {

bool overlaps(const XRectangle& area, const Rect& r) {
    const std::int64_t ax = area.x, ay = area.y;
    return ax < std::int64_t{r.x} + r.width && ax + area.width > r.x &&
           ay < std::int64_t{r.y} + r.height && ay + area.height > r.y;
}

}  // namespace

ShotDamage::ShotDamage(::Display* dpy) : dpy_(dpy) {
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(dpy, &event_base, &error_base)) return;
    ErrorTrap trap(dpy);
    ::Damage damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportBoundingBox);
    if (trap.check()) return;
    root_ = OwnedDamage(dpy, damage);
    event_base_ = event_base;
}

ShotDamage::~ShotDamage() {
    if (!window_) return;
    ErrorTrap trap(dpy_);  // the server freed it already if its window has gone
    window_.reset();
    trap.check();
}

void ShotDamage::read_events() {
    while (XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        if (event.type != event_base_ + XDamageNotify) continue;
        const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (notify.damage == window_.get() ||
            (notify.damage == root_.get() && last_ && overlaps(notify.area, last_->rect)))
            drawn_ = true;
    }
}

bool ShotDamage::unchanged(const ShotPlace& place) const {
    return root_ && last_ && !drawn_ && *last_ == place;
}

void ShotDamage::before_grab(const ShotPlace& place) {
    last_.reset();
    if (!root_) return;
    const ::Window window = place.window ? place.id : None;
    if (window != watched_) watch_window(window);
    if (window != watched_) return;
    // What arrived so far was drawn before the reset, so before the grab, which shows it
    // (a damage made on a window reports the whole window at once).
    read_events();
    XDamageSubtract(dpy_, root_.get(), None, None);
    if (window_) XDamageSubtract(dpy_, window_.get(), None, None);
    last_ = place;
    drawn_ = false;
}

void ShotDamage::watch_window(::Window window) {
    ErrorTrap trap(dpy_);
    window_.reset();
    watched_ = None;
    trap.check();
    if (window == None) return;
    ::Damage damage = XDamageCreate(dpy_, window, XDamageReportNonEmpty);
    if (trap.check()) return;  // no damage was made: nothing to free
    window_ = OwnedDamage(dpy_, damage);
    watched_ = window;
}

}  // namespace platform::x11
