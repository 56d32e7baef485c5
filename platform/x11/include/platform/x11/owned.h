// Ownership of what Xlib and its extensions hand out: unique_ptr deleters for client-side
// memory (XFree, the RandR frees) and a small owner for server-side resources (pixmaps,
// damage objects, GCs) that frees them on the connection that made them.
#pragma once

#include <memory>
#include <utility>

#include "platform/x11/display.h"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

namespace platform::x11 {

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};
// Memory that Xlib or an extension allocated and XFree releases.
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct RRMonitorsDeleter {
    void operator()(XRRMonitorInfo* m) const {
        if (m) XRRFreeMonitors(m);
    }
};
struct RRScreenResourcesDeleter {
    void operator()(XRRScreenResources* r) const {
        if (r) XRRFreeScreenResources(r);
    }
};
struct RROutputInfoDeleter {
    void operator()(XRROutputInfo* o) const {
        if (o) XRRFreeOutputInfo(o);
    }
};
using RRMonitors = std::unique_ptr<XRRMonitorInfo, RRMonitorsDeleter>;
using RRScreenResources = std::unique_ptr<XRRScreenResources, RRScreenResourcesDeleter>;
using RROutputInfo = std::unique_ptr<XRROutputInfo, RROutputInfoDeleter>;

// One server-side resource and the connection it belongs to; Handle{} means none. Freeing a
// resource whose window has gone raises an X error: reset() inside an ErrorTrap there.
template <class Handle, class Free>
class ServerResource {
  public:
    ServerResource() = default;
    ServerResource(::Display* dpy, Handle handle) : dpy_(dpy), handle_(handle) {}
    ServerResource(ServerResource&& o) noexcept
        : dpy_(o.dpy_), handle_(std::exchange(o.handle_, Handle{})) {}
    ServerResource& operator=(ServerResource&& o) noexcept {
        if (this != &o) {
            reset();
            dpy_ = o.dpy_;
            handle_ = std::exchange(o.handle_, Handle{});
        }
        return *this;
    }
    ServerResource(const ServerResource&) = delete;
    ServerResource& operator=(const ServerResource&) = delete;
    ~ServerResource() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Handle{}; }

    void reset() {
        // A lost connection took its resources with it.
        if (handle_ != Handle{} && !connection_lost(dpy_)) Free{}(dpy_, handle_);
        handle_ = Handle{};
    }

  private:
    ::Display* dpy_ = nullptr;
    Handle handle_{};
};

struct FreePixmap {
    void operator()(::Display* dpy, ::Pixmap p) const { XFreePixmap(dpy, p); }
};
struct DestroyDamage {
    void operator()(::Display* dpy, ::Damage d) const { XDamageDestroy(dpy, d); }
};
struct FreeGC {
    void operator()(::Display* dpy, ::GC gc) const { XFreeGC(dpy, gc); }
};
using OwnedPixmap = ServerResource<::Pixmap, FreePixmap>;
using OwnedDamage = ServerResource<::Damage, DestroyDamage>;
using OwnedGC = ServerResource<::GC, FreeGC>;

}  // namespace platform::x11
