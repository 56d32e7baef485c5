// Monitor enumeration through RandR 1.5 monitors (XRRGetMonitors).
#include "platform/x11/monitors.h"

#include "platform/x11/owned.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace platform::x11 {

namespace {

// Turns an atom into its text. None gives no name without asking the server, and an atom the
// server rejects raises an error that this function's own trap takes, so the trap of
// `list_monitors` around it never sees it.
std::optional<std::string> atom_name(::Display* dpy, ::Atom atom) {
    if (atom == None) return std::nullopt;
    ErrorTrap trap(dpy);
    XPtr<char> name(XGetAtomName(dpy, atom));
    std::optional<std::string> out;
    if (name) out = std::string(name.get());
    // The check comes after the copy but decides the result: an error drops the name even if a
    // pointer came back.
    if (trap.check()) return std::nullopt;
    return out;
}

// Looks up the name of one output. `resources` may be null, because `list_monitors` goes on when
// it can't read the screen resources; the monitor is then listed without an output name.
std::optional<std::string> output_name(::Display* dpy, XRRScreenResources* resources,
                                       RROutput output) {
    if (resources == nullptr || output == None) return std::nullopt;
    ErrorTrap trap(dpy);
    RROutputInfo info(XRRGetOutputInfo(dpy, resources, output));
    if (trap.check() || !info || info->name == nullptr) return std::nullopt;
    // The reply carries an explicit length, so the string is built from it and doesn't count on a
    // terminating NUL.
    return std::string(info->name, static_cast<std::size_t>(info->nameLen));
}

// Tells whether XRRGetMonitors can be used: the extension must be present and at least 1.5.
// Version 1.4 fails, 1.5 and 2.0 pass, which is why the minor number counts only when the major is
// exactly 1.
bool has_randr_monitors(::Display* dpy) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(dpy, &event_base, &error_base)) return false;
    if (!XRRQueryVersion(dpy, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

// Xlib gives signed sizes while `Rect` holds unsigned ones. Negative sizes become 0 here; cast
// directly, a width of -1 would turn into 4294967295.
Rect bounds_of(const XRRMonitorInfo& m) {
    return Rect{m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                static_cast<std::uint32_t>(std::max(m.height, 0))};
}

// Squared distance between the centres, as a tie-breaker when nothing overlaps.
double centre_distance(const Rect& a, const Rect& b) {
    // Dividing by 2.0 moves the sum to double, which keeps half pixels and avoids mixing signed
    // positions with unsigned sizes.
    const double dx = (a.x + a.width / 2.0) - (b.x + b.width / 2.0);
    const double dy = (a.y + a.height / 2.0) - (b.y + b.height / 2.0);
    return dx * dx + dy * dy;
}

// Area shared by two rectangles, in pixels. For 1920x1080 at (0,0) and 300x200 at (1800,1000), the
// shared part runs from 1800 to 1920 and from 1000 to 1080, so 120 * 80 = 9600. Edges are computed
// in 64 bits because position plus size can exceed 32 bits.
std::uint64_t overlap(const Rect& a, const Rect& b) {
    const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
    const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    // Rectangles that are apart or merely touch stop here; otherwise a negative span would be cast
    // to a huge unsigned number.
    if (right <= left || bottom <= top) return 0;
    return static_cast<std::uint64_t>(right - left) * static_cast<std::uint64_t>(bottom - top);
}

}  // namespace

// Keeps failure and absence apart: a missing extension or a failed read is an error, while a
// server reporting no monitor gives an empty list.
recorder_support::Result<std::vector<MonitorInfo>, std::string> list_monitors(::Display* dpy) {
    if (!has_randr_monitors(dpy))
        return recorder_support::err(std::string("extension RandR 1.5 absente du serveur X"));
    const ::Window root = DefaultRootWindow(dpy);
    ErrorTrap trap(dpy);
    int count = -1;
    // True asks for active monitors only.
    RRMonitors monitors(XRRGetMonitors(dpy, root, True, &count));
    if (auto e = trap.check())
        return recorder_support::err("lecture des moniteurs RandR impossible : " + e->text);
    // No reply (the connection lost, the extension not set up on it) leaves the count negative.
    if (count < 0)
        return recorder_support::err(std::string("lecture des moniteurs RandR impossible"));
    if (!monitors || count == 0) return std::vector<MonitorInfo>{};

    RRScreenResources resources(XRRGetScreenResourcesCurrent(dpy, root));
    // Empties the trap and ignores what it held: failing to read the resources costs the output
    // names, not the list.
    trap.check();
    std::vector<MonitorInfo> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
        MonitorInfo info;
        // The id is the monitor's name atom, the same value `find_monitor` and
        // `find_monitor_bounds` compare against.
        info.id = static_cast<std::uint32_t>(m.name);
        info.name = atom_name(dpy, m.name);
        // A monitor can span several outputs; the first one stands for it.
        if (m.noutput > 0) info.output_name = output_name(dpy, resources.get(), m.outputs[0]);
        info.bounds = bounds_of(m);
        info.primary = m.primary != 0;
        out.push_back(std::move(info));
    }
    return out;
}

// Three outcomes to tell apart: an error when the list can't be read, an empty optional when no
// monitor has this id, and the monitor itself.
recorder_support::Result<std::optional<MonitorInfo>, std::string> find_monitor(::Display* dpy,
                                                                               std::uint32_t id) {
    auto monitors = list_monitors(dpy);
    if (!monitors) return recorder_support::err(std::move(monitors).error());
    for (auto& m : *monitors)
        if (m.id == id) return std::optional<MonitorInfo>(std::move(m));
    return std::optional<MonitorInfo>{};
}

// Cheaper than `find_monitor` when only the rectangle matters: it skips the version query and the
// name lookups, which cost round trips for each monitor.
recorder_support::Result<std::optional<Rect>, std::string> find_monitor_bounds(::Display* dpy,
                                                                               std::uint32_t id) {
    // No trap: an error reply comes in place of the reply, leaves the count negative, and the
    // process-wide handler only logs it.
    int count = -1;
    RRMonitors monitors(XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count));
    if (count < 0)
        return recorder_support::err(std::string("lecture des moniteurs RandR impossible"));
    for (int i = 0; i < count && monitors; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
        if (static_cast<std::uint32_t>(m.name) == id) return std::optional<Rect>(bounds_of(m));
    }
    return std::optional<Rect>{};
}

// Picks the monitor sharing the largest area with `area`, or the one with the closest centre when
// none overlaps. The result points into `monitors`, so it lives no longer than that vector's
// elements; it is null only for an empty vector.
const MonitorInfo* nearest_monitor(const std::vector<MonitorInfo>& monitors, const Rect& area) {
    const MonitorInfo* best = nullptr;
    std::uint64_t best_overlap = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& m : monitors) {
        const std::uint64_t o = overlap(m.bounds, area);
        const double d = centre_distance(m.bounds, area);
        // Distance counts only while the best overlap is still 0. With 1920x1080 monitors at x=0
        // and x=1920, a 200x100 area at (1800,0) overlaps them by 12000 and 8000, so the first
        // stays. Equal non-zero overlaps keep the earlier monitor.
        if (o > best_overlap || (o == best_overlap && o == 0 && d < best_distance) || !best) {
            best = &m;
            best_overlap = o;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace platform::x11
