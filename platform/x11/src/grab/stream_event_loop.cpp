// The stream capture's event thread: waits on the X connection and a wake-up descriptor,
// turns damage into at most one delivered picture per minimum interval, follows resizes,
// and reports the source's end once.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "grab/stream_capture_impl.h"
#include "platform/x11/cursor_overlay.h"
#include "recorder_support/log.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>

namespace platform::x11 {

using namespace std::chrono_literals;
using recorder_support::err;

namespace {

constexpr const char* kTarget = "platform::x11::capture";
// How often a still picture is checked for a moved pointer.
constexpr std::chrono::nanoseconds kPointerCheck = 16ms;
// RandR sends no event when a monitor is only defined or deleted (xrandr --setmonitor), so
// the monitor list is also read again at this pace.
constexpr std::chrono::nanoseconds kMonitorCheck = 250ms;
// A monitor check due this soon is made on the wake at hand, rather than on one of its own.
constexpr std::chrono::nanoseconds kMonitorCheckEarly = 40ms;

timespec to_timespec(std::chrono::nanoseconds d) {
    if (d < 0ns) d = 0ns;
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return timespec{static_cast<time_t>(s.count()), static_cast<long>((d - s).count())};
}

// The start of the interval after the one holding `t`, the intervals running from `origin`.
std::chrono::steady_clock::time_point next_interval(std::chrono::steady_clock::time_point origin,
                                                    std::chrono::nanoseconds interval,
                                                    std::chrono::steady_clock::time_point t) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t - origin);
    auto k = since / interval;
    if (since < 0ns && since % interval != 0ns) --k;  // floor, for a t before the origin
    return origin + interval * (k + 1);
}

}  // namespace

recorder_support::Result<TakenFrame, std::string> StreamCapture::Impl::take_next_frame() {
    if (!can_deliver()) return err(std::string("aucune image disponible"));
    const auto taken_at = std::chrono::steady_clock::now();
    XDamageSubtract(dpy, damage.get(), None, None);
    frame.w = std::min(images.width(), content_width);
    frame.h = std::min(images.height(), content_height);
    frame.drawable = window != None ? pixmap.get() : dpy.root();
    frame.x = window != None ? border : monitor.x;
    frame.y = window != None ? border : monitor.y;
    return TakenFrame{frame, static_cast<std::int32_t>(content_width),
                      static_cast<std::int32_t>(content_height), taken_at};
}

recorder_support::Result<ArrivedFrame, std::string> StreamCapture::Impl::try_get_next_frame() {
    auto taken = take_next_frame();
    if (!taken) return err(taken.error());
    auto mapped = frame.map();
    if (!mapped) return err(mapped.error());
    return ArrivedFrame{*mapped, taken->content_width, taken->content_height, taken->taken_at};
}

recorder_support::Result<ShmImage*, std::string> StreamCapture::Impl::Frame::grab() {
    auto image = s.images.acquire();
    if (!image) return err(image.error());
    // One request: the server reads the whole picture at one moment, so it never tears, and
    // no other client waits on us between two parts of it.
    auto grabbed = (*image)->grab(drawable, x, y, w, h);
    if (!grabbed) return err(grabbed.error());
    draw_cursor((*image)->pixels(), w, h);
    return *image;
}

recorder_support::Result<recorder_support::ImageView, std::string>
StreamCapture::Impl::Frame::map() {
    auto image = grab();
    if (!image) return err(image.error());
    return recorder_support::ImageView{(*image)->pixels(), stride(), w, h};
}

recorder_support::Result<recorder_support::SharedView, std::string>
StreamCapture::Impl::Frame::share() {
    auto image = grab();
    if (!image) return err(image.error());
    return recorder_support::SharedView{
        recorder_support::ImageView{(*image)->pixels(), stride(), w, h}, (*image)->share()};
}

void StreamCapture::Impl::Frame::draw_cursor(std::uint8_t* pixels, std::uint32_t width,
                                             std::uint32_t height) {
    if (!s.cursor || !s.cursor_overlay) return;
    if (s.window != None) {
        s.cursor_overlay->draw(pixels, stride(), width, height, s.window, 0, 0);
    } else {
        s.cursor_overlay->draw(pixels, stride(), width, height, s.dpy.root(), s.monitor.x,
                               s.monitor.y);
    }
}

void StreamCapture::Impl::close_source() {
    if (closed) return;
    closed = true;
    if (handlers.closed) handlers.closed();
}

void StreamCapture::Impl::check_monitor() {
    auto found = find_monitor_bounds(dpy, source.id);
    if (!found) return;  // an unread list says nothing of the monitor: look again next time
    if (!*found) {
        close_source();
        return;
    }
    const Rect& b = **found;
    if (b != monitor) {
        monitor = b;
        content_width = b.width;
        content_height = b.height;
        pending = true;
    }
}

void StreamCapture::Impl::handle(XEvent& event) {
    if (cursor_overlay && cursor_overlay->handle(event)) {
        pending = true;
        return;
    }
    if (event.type == damage_event_base + XDamageNotify) {
        pending = true;
        return;
    }
    if (randr_event_base >= 0) {
        if (event.type == randr_event_base + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&event);
            check_monitor();
            return;
        }
        if (event.type == randr_event_base + RRNotify) {
            check_monitor();
            return;
        }
    }
    if (window == None) return;
    switch (event.type) {
        case ConfigureNotify: {
            const auto& c = event.xconfigure;
            if (c.window != window) return;
            border = c.border_width;
            auto w = static_cast<std::uint32_t>(c.width);
            auto h = static_cast<std::uint32_t>(c.height);
            if (w != content_width || h != content_height) {
                content_width = w;
                content_height = h;
                if (viewable) rename_pixmap();
                pending = true;
            }
            return;
        }
        case MapNotify:
            if (event.xmap.window != window) return;
            viewable = true;
            rename_pixmap();
            pending = true;
            return;
        case UnmapNotify:
            if (event.xunmap.window != window) return;
            viewable = false;
            return;
        case DestroyNotify:
            if (event.xdestroywindow.window != window) return;
            if (pixmap) {
                ErrorTrap trap(dpy);
                pixmap.reset();
            }
            close_source();
            return;
        default:
            return;
    }
}

void StreamCapture::Impl::deliver() {
    pending = false;
    if (!handlers.frame_arrived) return;
    try {
        handlers.frame_arrived(*this);
    } catch (const std::exception& e) {
        recorder_support::log::debug(kTarget, "gestionnaire d'image en échec",
                                     {{"error", e.what()}});
    } catch (...) {
        recorder_support::log::debug(kTarget, "gestionnaire d'image en échec");
    }
}

bool StreamCapture::Impl::pointer_moved() {
    ::Window root_return = None, child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy, dpy.root(), &root_return, &child, &x, &y, &wx, &wy, &mask))
        return false;
    bool moved = x != last_pointer_x || y != last_pointer_y;
    last_pointer_x = x;
    last_pointer_y = y;
    return moved;
}

void StreamCapture::Impl::run_events() {
    using Clock = std::chrono::steady_clock;
    const int x_fd = ConnectionNumber(dpy.get());
    auto next_allowed = Clock::now();
    auto next_pointer_check = Clock::now();
    auto next_monitor_check = Clock::now() + kMonitorCheck;
    if (cursor) pointer_moved();

    std::optional<Clock::time_point> last_began;
    while (!stop.load()) {
        {
            std::lock_guard lock(alignment_mutex);
            if (new_alignment) {
                interval_origin = new_alignment->origin;
                min_interval = new_alignment->interval;
                new_alignment.reset();
                // The next update in the interval after the last one's, on the new clock.
                next_allowed = last_began
                                   ? next_interval(*interval_origin, min_interval, *last_began)
                                   : Clock::now();
            }
        }
        auto now = Clock::now();
        if (cursor && !pending && can_deliver() && now >= next_pointer_check) {
            if (pointer_moved()) pending = true;
            next_pointer_check = now + std::max(kPointerCheck, min_interval);
        }
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            handle(event);
        }
        if (dpy.is_broken()) {
            close_source();
            break;
        }
        now = Clock::now();
        if (pending && can_deliver() && now >= next_allowed) {
            // Spaced from the start of each grab, not its end: a grab slowed by a busy server
            // must not stretch the period past the reader's.
            const auto began = now;
            last_began = began;
            deliver();
            if (min_interval > 0ns) {
                if (!interval_origin) interval_origin = began;
                next_allowed = next_interval(*interval_origin, min_interval, began);
            }
            continue;
        }
        // On the way to sleep, never between a slot and its grab.
        if (window == None && !closed && now + kMonitorCheckEarly >= next_monitor_check) {
            check_monitor();
            next_monitor_check = now + kMonitorCheck;
            continue;  // a moved monitor wants a picture
        }

        std::optional<Clock::time_point> wake;
        if (pending && can_deliver()) wake = next_allowed;
        if (cursor && !pending && can_deliver()) {
            wake = wake ? std::min(*wake, next_pointer_check) : next_pointer_check;
        }
        if (window == None && !closed) {
            wake = wake ? std::min(*wake, next_monitor_check) : next_monitor_check;
        }
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
        timespec timeout{};
        if (wake) timeout = to_timespec(*wake - Clock::now());
        ppoll(fds, 2, wake ? &timeout : nullptr, nullptr);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wake_fd.get(), &count, sizeof count);
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            XPending(dpy);  // the server has gone: this read is what records the loss
            close_source();
            break;
        }
    }
}

}  // namespace platform::x11
