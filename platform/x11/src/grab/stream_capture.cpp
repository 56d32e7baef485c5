// Set-up and teardown of the stream capture: item, frame pool, subscriptions, redirection.
#include "platform/x11/stream_capture.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "grab/stream_capture_impl.h"
#include "platform/x11/kept_display.h"
#include "platform/x11/windows.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>

namespace platform::x11 {

using recorder_support::err;
using recorder_support::ok_unit;

namespace {

// Pictures handed on wait in the frame slot (two), the encoder's channel (eight), the
// encoder (one) and the preview (one or two): a few more than that are kept for reuse.
constexpr std::size_t kKeptImages = 16;

StreamError failure(StreamStep step, std::string text) {
    return {step, std::move(text)};
}

}  // namespace

recorder_support::Status<std::string> stream_capture_supported() {
    auto dpy = use_kept_display();
    if (!dpy) return err(dpy.error().message());
    const auto missing = [] {
        return err(std::string(
            "extensions X Composite (0.2 ou plus) et Damage requises, absentes de cet affichage"));
    };
    int event_base = 0, error_base = 0;
    if (!XCompositeQueryExtension(*dpy, &event_base, &error_base)) return missing();
    // Goes in as the version wanted and comes back as the server's. Naming a window's pixmap,
    // which rename_pixmap() relies on, arrived in 0.2.
    int major = 0, minor = 2;
    if (!XCompositeQueryVersion(*dpy, &major, &minor)) return missing();
    if (major == 0 && minor < 2) return missing();
    if (!XDamageQueryExtension(*dpy, &event_base, &error_base)) return missing();
    return ok_unit();
}

StreamCapture::StreamCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// First of three steps: this one finds the source and its size, create_session() makes the images
// and subscriptions, and start_capture() launches the thread. The Impl owns its connection, so an
// early return here drops whatever was built so far.
recorder_support::Result<std::unique_ptr<StreamCapture>, StreamError> StreamCapture::create_item(
    StreamSource source) {
    auto connection = DisplayConnection::open();
    if (!connection) return err(failure(StreamStep::Factory, connection.error().message()));
    auto impl = std::make_unique<Impl>(std::move(connection).value());
    impl->source = source;
    ::Display* dpy = impl->dpy;

    if (source.kind == StreamSource::Kind::Window) {
        XWindowAttributes attrs{};
        bool found = false;
        {
            // The id comes from the caller and may name a window that has gone; the trap makes
            // that an ordinary failure.
            ErrorTrap trap(dpy);
            found = XGetWindowAttributes(dpy, source.id, &attrs) != 0;
            if (trap.check()) found = false;
        }
        // An InputOnly window has no pixels to read, and the root is refused because whole screens
        // go through the monitor branch.
        if (!found || source.id == impl->dpy.root() || attrs.c_class != InputOutput) {
            return err(failure(StreamStep::Item, "fenêtre introuvable"));
        }
        impl->window = source.id;
        impl->visual = attrs.visual;
        impl->depth = attrs.depth;
        impl->border = attrs.border_width;
        impl->viewable = attrs.map_state == IsViewable;
        impl->content_width = static_cast<std::uint32_t>(attrs.width);
        impl->content_height = static_cast<std::uint32_t>(attrs.height);
        impl->item_width = impl->content_width;
        impl->item_height = impl->content_height;
        // A minimised window takes the nearest monitor's size as its item size, while
        // content_width and content_height keep the window's own. If no monitor or bounds can be
        // had, the window's size stays and `minimized` is not set here.
        if (!impl->viewable && is_minimised(dpy, impl->window)) {
            auto monitors = list_monitors(dpy);
            auto bounds = window_bounds(dpy, impl->window);
            const MonitorInfo* nearest =
                monitors && bounds ? nearest_monitor(*monitors, *bounds) : nullptr;
            if (nearest != nullptr) {
                impl->item_width = nearest->bounds.width;
                impl->item_height = nearest->bounds.height;
                impl->minimized = true;
            }
        }
    } else {
        auto found = find_monitor(dpy, source.id);
        // A query that fails is reported under Factory, an id that matches no monitor under Item.
        if (!found) return err(failure(StreamStep::Factory, found.error()));
        if (!*found) return err(failure(StreamStep::Item, "écran introuvable"));
        const MonitorInfo& monitor = **found;
        impl->monitor = monitor.bounds;
        // A monitor is captured from the root window, so the images must use the root's visual and
        // depth.
        impl->visual = DefaultVisual(dpy, impl->dpy.screen());
        impl->depth = DefaultDepth(dpy, impl->dpy.screen());
        impl->content_width = monitor.bounds.width;
        impl->content_height = monitor.bounds.height;
        impl->item_width = impl->content_width;
        impl->item_height = impl->content_height;
    }
    if (impl->item_width == 0 || impl->item_height == 0) {
        return err(failure(StreamStep::Size, "taille nulle"));
    }
    return std::make_unique<StreamCapture>(std::move(impl));
}

std::uint32_t StreamCapture::item_width() const {
    return impl_->item_width;
}
std::uint32_t StreamCapture::item_height() const {
    return impl_->item_height;
}
bool StreamCapture::minimized() const {
    return impl_->minimized;
}

// Runs once the item exists and before start_capture(). Each stage reports its own StreamStep, and
// what earlier stages stored stays in the Impl, whose destructor undoes it.
recorder_support::Status<StreamError> StreamCapture::create_session(std::uint32_t pool_width,
                                                                    std::uint32_t pool_height,
                                                                    StreamHandlers handlers) {
    Impl& s = *impl_;
    ::Display* dpy = s.dpy;
    if (!XShmQueryExtension(dpy))
        return err(failure(StreamStep::Device,
                           "extension MIT-SHM (mémoire partagée) absente de cet affichage"));

    auto images = ShmPool::create(dpy, s.visual, s.depth, pool_width, pool_height, kKeptImages);
    if (!images) return err(failure(StreamStep::FramePool, images.error()));
    s.images = std::move(images).value();

    int damage_error_base = 0;
    if (!XDamageQueryExtension(dpy, &s.damage_event_base, &damage_error_base)) {
        return err(
            failure(StreamStep::FrameArrived, "extension X Damage absente de cet affichage"));
    }
    ::Drawable damaged = s.window != None ? s.window : s.dpy.root();
    {
        // NonEmpty sends an event when the damage goes from empty to non-empty, then stays quiet
        // until it is subtracted. The id is wrapped after the check, since a refused creation
        // leaves nothing to free.
        ErrorTrap trap(dpy);
        ::Damage damage = XDamageCreate(dpy, damaged, XDamageReportNonEmpty);
        if (auto e = trap.check()) return err(failure(StreamStep::FrameArrived, e->text));
        s.damage = OwnedDamage(dpy, damage);
    }

    {
        ErrorTrap trap(dpy);
        if (s.window != None) {
            // Brings the window's resize, map, unmap and destroy events.
            XSelectInput(dpy, s.window, StructureNotifyMask);
        } else {
            int randr_error_base = 0;
            if (!XRRQueryExtension(dpy, &s.randr_event_base, &randr_error_base)) {
                return err(
                    failure(StreamStep::Closed, "extension X RandR absente de cet affichage"));
            }
            // Covers changes of the whole screen, of a CRTC and of an output, since a monitor's
            // rectangle can move or disappear through them.
            XRRSelectInput(
                dpy, s.dpy.root(),
                RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        }
        if (auto e = trap.check()) return err(failure(StreamStep::Closed, e->text));
    }

    if (s.window != None) {
        ErrorTrap trap(dpy);
        // Redirection gives the window its own off-screen storage, so its pixels remain readable
        // under other windows. In automatic mode the server still paints it on the screen.
        XCompositeRedirectWindow(dpy, s.window, CompositeRedirectAutomatic);
        if (auto e = trap.check()) return err(failure(StreamStep::Session, e->text));
        // Set after the check, so that the destructor takes back a redirection that was really
        // made.
        s.redirected = true;
        // The server refuses to name the pixmap of a window that is not viewable, so a hidden one
        // starts without.
        if (s.viewable) s.rename_pixmap();
    }
    // Stored last: a failed set-up leaves the caller's handlers out of the Impl.
    s.handlers = std::move(handlers);
    return ok_unit();
}

// Switching off cannot fail and keeps the overlay, so switching on again reuses its cached shape.
// The extension is checked first because the overlay's constructor reports no error.
recorder_support::Status<std::string> StreamCapture::set_cursor_capture(bool enabled) {
    int event_base = 0, error_base = 0;
    if (enabled && !XFixesQueryExtension(impl_->dpy, &event_base, &error_base)) {
        return err(std::string("extension X Fixes absente de cet affichage"));
    }
    impl_->cursor = enabled;
    if (enabled && !impl_->cursor_overlay) impl_->cursor_overlay.emplace(impl_->dpy.get());
    return ok_unit();
}

// X11 draws no border around a captured window.
recorder_support::Status<std::string> StreamCapture::set_border_required(bool) {
    return ok_unit();
}

recorder_support::Status<std::string> StreamCapture::set_min_update_interval(
    std::chrono::nanoseconds interval) {
    impl_->min_interval = interval;
    return ok_unit();
}

recorder_support::Status<std::string> StreamCapture::align_updates(
    std::chrono::steady_clock::time_point origin, std::chrono::nanoseconds interval) {
    if (interval <= std::chrono::nanoseconds{0}) return err(std::string("intervalle nul"));
    Impl& s = *impl_;
    // Before the thread runs, nobody else reads these fields and they are written directly.
    // Afterwards the new values go through the mutex, for the capture thread to take over itself.
    if (!s.thread.joinable()) {
        s.interval_origin = origin;
        s.min_interval = interval;
        return ok_unit();
    }
    {
        std::lock_guard lock(s.alignment_mutex);
        s.new_alignment = Impl::Alignment{origin, interval};
    }
    // Called with the mutex already released, so the woken thread does not have to wait for it.
    s.wake();
    return ok_unit();
}

recorder_support::Status<StreamError> StreamCapture::start_capture() {
    Impl& s = *impl_;
    // Made before the thread so that wake() has a descriptor from the start. Non-blocking mode
    // keeps a wake-up from stalling its caller.
    s.wake_fd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!s.wake_fd) return err(failure(StreamStep::Start, "eventfd impossible"));
    // Xlib buffers requests; this sends what the set-up queued before the thread starts.
    XFlush(s.dpy);
    // The thread keeps a reference to the Impl, which sits behind a unique_ptr and does not move.
    // The Impl's destructor must therefore join before its members go.
    auto thread = recorder_support::spawn_named("x11-capture", [&s] { s.run_events(); });
    if (!thread) return err(failure(StreamStep::Start, thread.error()));
    s.thread = std::move(thread).value();
    return ok_unit();
}

bool StreamCapture::display_lost() const {
    return impl_->dpy.is_broken();
}

std::string StreamCapture::display_name() const {
    const char* name = DisplayString(impl_->dpy.get());
    return name != nullptr ? name : "";
}

// Teardown happens in the Impl's destructor. The definition sits here because unique_ptr needs the
// complete Impl type to delete it.
StreamCapture::~StreamCapture() = default;

// An eventfd takes exactly eight bytes and adds them to its counter, so several wakes before a
// read merge into one. The result can be ignored: a full counter is already readable.
void StreamCapture::Impl::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd.get(), &one, sizeof one);
}

StreamCapture::Impl::~Impl() {
    if (thread.joinable()) {
        // The flag is set before the wake, so a thread roused by it finds the stop request.
        // Joining comes before the X resources are released, since the thread may still be using
        // them.
        stop.store(true);
        wake();
        thread.join();
    }
    wake_fd.reset();
    if (!dpy.is_broken()) {
        ErrorTrap trap(dpy);  // the window may be gone already
        damage.reset();
        pixmap.reset();
        if (redirected) XCompositeUnredirectWindow(dpy, window, CompositeRedirectAutomatic);
        if (window != None) XSelectInput(dpy, window, NoEventMask);
        trap.check();
    }
    // Images detach through the connection, so they are dropped here while `dpy` is still alive. A
    // consumer holding a share keeps its pixels mapped.
    images = ShmPool{};
}

// A named pixmap stays tied to the storage the window had at that moment. A resize or a new
// mapping gives the window other storage, which needs a fresh name; on failure `pixmap` is left
// empty.
void StreamCapture::Impl::rename_pixmap() {
    ErrorTrap trap(dpy);
    pixmap.reset();
    ::Pixmap named = XCompositeNameWindowPixmap(dpy, window);
    if (trap.check()) return;  // no pixmap was made: nothing to free
    pixmap = OwnedPixmap(dpy, named);
}

recorder_support::Status<std::string> StreamCapture::Impl::recreate(std::uint32_t width,
                                                                    std::uint32_t height) {
    // Built aside first, so a failure keeps the old pool usable. Pictures already shared from that
    // pool outlive its replacement, as each share holds its own mapping.
    auto fresh = ShmPool::create(dpy, visual, depth, width, height, kKeptImages);
    if (!fresh) return err(fresh.error());
    images = std::move(fresh).value();
    pending = true;  // the next picture at the new size, even if nothing is drawn meanwhile
    return ok_unit();
}

}  // namespace platform::x11
