// Top-level window enumeration and per-window reads, each behind an error trap.
#include "platform/x11/windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/x11/owned.h"
#include "platform/x11/properties.h"

namespace platform::x11 {

namespace {

// `ok` separates a failed query from a root without children, as both return an empty vector.
std::vector<::Window> root_children(::Display* dpy, ::Window root, bool& ok) {
    ErrorTrap trap(dpy);
    ::Window root_return = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    ok = XQueryTree(dpy, root, &root_return, &parent, &children, &count) != 0;
    // Takes the list over before the check, so it is freed whichever return is taken.
    XPtr<::Window> owned(children);
    if (trap.check()) ok = false;
    if (!ok || children == nullptr) return {};
    return std::vector<::Window>(children, children + count);
}

// A property that couldn't be read counts as not holding the atom.
bool has_atom(const std::optional<std::vector<unsigned long>>& list, ::Atom atom) {
    return list && std::find(list->begin(), list->end(), atom) != list->end();
}

// The type property is a list, so the window matches if either atom appears anywhere in it.
bool is_desktop_or_dock(::Display* dpy, ::Window window) {
    auto types =
        read_cardinals(dpy, window, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM);
    return has_atom(types, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False)) ||
           has_atom(types, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False));
}

// Decides whether a window is listed. Input-only windows have nothing to show, and
// override-redirect ones, such as menus and tooltips, bypass the window manager. Desktops, docks
// and this process's own windows are left out as well.
bool is_kept(::Display* dpy, ::Window window) {
    XWindowAttributes attrs;
    {
        // The inner block ends this trap before the helpers below set their own.
        ErrorTrap trap(dpy);
        const bool read = XGetWindowAttributes(dpy, window, &attrs) != 0;
        if (trap.check() || !read) return false;
    }
    if (attrs.c_class != InputOutput || attrs.override_redirect) return false;
    // Minimising usually unmaps a window, so an unmapped one is dropped only if it isn't marked
    // minimised.
    if (attrs.map_state != IsViewable && !is_minimised(dpy, window)) return false;
    if (is_desktop_or_dock(dpy, window)) return false;
    auto pid = window_pid(dpy, window);
    // A window without a usable pid stays in the list. `window_pid` discards pids from other
    // machines, so an equal number there isn't mistaken for this process.
    return !(pid && *pid == static_cast<std::uint32_t>(getpid()));
}

std::string local_host_name() {
    std::array<char, 256> name{};
    // A truncated name may come back without its terminator; passing one byte less leaves the
    // final zero of the array in place.
    if (gethostname(name.data(), name.size() - 1) != 0) return {};
    return std::string(name.data());
}

}  // namespace

// Prefers the window manager's client list and falls back to the root's children when that
// property can't be read. A client list that is present but empty is taken as it is, with no
// fallback.
recorder_support::Result<std::vector<::Window>, std::string> list_top_level_windows(
    ::Display* dpy) {
    const ::Window root = DefaultRootWindow(dpy);
    std::vector<::Window> candidates;
    auto clients =
        read_cardinals(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST", False), XA_WINDOW);
    if (clients) {
        candidates.assign(clients->begin(), clients->end());
    } else {
        bool ok = false;
        candidates = root_children(dpy, root, ok);
        if (!ok)
            return recorder_support::err(
                std::string("lecture des fenêtres de la racine X11 impossible"));
    }
    std::vector<::Window> kept;
    for (::Window w : candidates)
        if (is_kept(dpy, w)) kept.push_back(w);
    return kept;
}

// Two conventions are tried: the first item of WM_STATE holds the state, and failing that the
// _NET_WM_STATE list is searched for the hidden atom.
bool is_minimised(::Display* dpy, ::Window window) {
    const ::Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    auto state = read_cardinals(dpy, window, wm_state, wm_state);
    if (state && !state->empty() && (*state)[0] == IconicState) return true;
    auto net_state = read_cardinals(dpy, window, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM);
    return has_atom(net_state, XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False));
}

std::optional<Rect> window_bounds(::Display* dpy, ::Window window) {
    ErrorTrap trap(dpy);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, window, &attrs) || trap.check()) return std::nullopt;
    int x = 0;
    int y = 0;
    ::Window child = None;
    // The position in `attrs` is relative to the parent, often a window manager's frame, so the
    // window's own (0,0) is translated to root coordinates instead.
    const bool translated =
        XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child) != 0;
    if (trap.check() || !translated) return std::nullopt;
    return Rect{x, y, static_cast<std::uint32_t>(std::max(attrs.width, 0)),
                static_cast<std::uint32_t>(std::max(attrs.height, 0))};
}

// The property that carries UTF-8 comes first. An empty title there still counts as found, so
// WM_NAME is read only when the first read gives nothing.
std::optional<std::string> window_title(::Display* dpy, ::Window window) {
    if (auto net = read_text(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False))) return net;
    return read_text(dpy, window, XA_WM_NAME);
}

std::optional<std::string> window_app_name(::Display* dpy, ::Window window) {
    auto raw = read_text(dpy, window, XA_WM_CLASS);
    if (!raw) return std::nullopt;
    // Two NUL-terminated strings: the instance name, then the class name.
    const std::size_t nul = raw->find('\0');
    if (nul == std::string::npos) return std::nullopt;
    // For "xterm\0XTerm\0" the first NUL is at index 5, the rest is "XTerm\0", and the cut at the
    // next NUL leaves "XTerm".
    std::string cls = raw->substr(nul + 1);
    if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    return cls;
}

// Items arrive as C longs, which may be 64 bits wide, so values above 32 bits are refused rather
// than truncated by the cast. Zero is refused too.
std::optional<std::uint32_t> window_pid(::Display* dpy, ::Window window) {
    auto pid = read_cardinals(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL);
    if (!pid || pid->empty() || (*pid)[0] == 0 || (*pid)[0] > 0xffffffffUL) return std::nullopt;
    // A pid only means something on the client's own machine.
    if (auto machine = read_text(dpy, window, XA_WM_CLIENT_MACHINE)) {
        std::string host = machine->substr(0, machine->find('\0'));
        // A window that names no machine keeps its pid. If the local name can't be read it is
        // empty, so any named host differs and the pid is dropped.
        if (!host.empty() && host != local_host_name()) return std::nullopt;
    }
    return static_cast<std::uint32_t>((*pid)[0]);
}

}  // namespace platform::x11
