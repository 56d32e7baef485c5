// The X11 connection and the error routing: one process-wide handler sends each protocol error
// to the innermost trap of its display, and an I/O error marks the display dead, never exits.
#include "platform/x11/display.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/x11/display_open.h"
#include "platform/x11/kept_display.h"
#include "recorder_support/log.h"

namespace platform::x11 {

namespace log = recorder_support::log;
constexpr const char* kTarget = "platform::x11";

std::string DisplayOpenError::message() const {
    // An empty name is how `open()` reports that DISPLAY is unset or empty, hence the separate
    // text.
    if (display_name.empty()) return "aucun affichage X11 : la variable DISPLAY n'est pas définie";
    return fmt::format("impossible d'ouvrir l'affichage X11 « {} »", display_name);
}

// State shared by the Xlib handlers, the connections and the traps. `mutex` guards the map and
// also each trap's `first_`. The handlers take it and it isn't recursive, so it must not be held
// across an Xlib call that could run one of them on the same thread.
struct ErrorRouting {
    struct DisplayState {
        std::vector<ErrorTrap*> traps;  // innermost last
        bool broken = false;
    };

    std::mutex mutex;
    std::unordered_map<::Display*, DisplayState> displays;

    static ErrorRouting& get() {
        static ErrorRouting routing;
        return routing;
    }

    // Runs inside whichever Xlib call happens to read the error, so it only records or logs and
    // sends no request.
    static int on_error(::Display* dpy, XErrorEvent* event) {
        XErrorInfo info;
        info.error_code = event->error_code;
        info.request_code = event->request_code;
        info.minor_code = event->minor_code;
        info.resource_id = event->resourceid;
        info.serial = event->serial;
        auto& routing = get();
        {
            std::lock_guard lock(routing.mutex);
            auto it = routing.displays.find(dpy);
            if (it != routing.displays.end() && !it->second.traps.empty()) {
                ErrorTrap* trap = it->second.traps.back();
                // Keeps the first error since the last check; later ones are dropped, being often
                // mere consequences of it.
                if (!trap->first_) trap->first_ = std::move(info);
                return 0;
            }
        }
        // Reached when no trap is active on the display; the lock is already released, so logging
        // doesn't hold up other threads.
        log::debug(kTarget, "erreur X11 ignorée",
                   {{"code", static_cast<int>(info.error_code)},
                    {"requete", static_cast<int>(info.request_code)},
                    {"ressource", fmt::format("{:#x}", info.resource_id)}});
        return 0;
    }

    // Called before the per-display exit handler; must not touch the connection.
    static int on_io_error(::Display*) {
        log::error(kTarget, "connexion au serveur X11 perdue");
        return 0;
    }

    // Returning (instead of exiting) leaves the display dead but the process alive.
    static void on_io_exit(::Display* dpy, void*) {
        auto& routing = get();
        std::lock_guard lock(routing.mutex);
        // The display is looked up, not inserted, so one that isn't registered leaves no entry
        // behind.
        auto it = routing.displays.find(dpy);
        if (it != routing.displays.end()) it->second.broken = true;
    }
};

// Xlib's handlers are process-wide, so they are set once. `ErrorTrap` calls this too, which covers
// displays that weren't opened through `DisplayConnection`.
void install_error_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(&ErrorRouting::on_error);
        XSetIOErrorHandler(&ErrorRouting::on_io_error);
    });
}

namespace {
// Xlib wants XInitThreads before its other calls, so `open_unkept` runs this first.
void init_threads_once() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}
}  // namespace

recorder_support::Result<DisplayConnection, DisplayOpenError> DisplayConnection::open() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return recorder_support::err(DisplayOpenError{});
    return open(std::string(name));
}

// Makes sure the kept connection to this display exists, then opens a separate one that the caller
// owns and closes. An error from either step is returned.
recorder_support::Result<DisplayConnection, DisplayOpenError> DisplayConnection::open(
    const std::string& name) {
    if (auto kept = keep_display(name); !kept) return recorder_support::err(kept.error());
    return open_unkept(name);
}

// Opens without going through the registry. The registry itself connects this way: through `open`
// it would come back to `keep_display` and lock its own mutex again.
recorder_support::Result<DisplayConnection, DisplayOpenError> DisplayConnection::open_unkept(
    const std::string& name) {
    init_threads_once();
    install_error_handlers();
    ::Display* dpy = open_display_retrying(name, [](const char* n) { return XOpenDisplay(n); });
    if (dpy == nullptr) return recorder_support::err(DisplayOpenError{name});
    {
        auto& routing = ErrorRouting::get();
        std::lock_guard lock(routing.mutex);
        // Assigning a fresh state matters because a new display can get the address of a freed
        // one; it must not inherit a broken flag or traps.
        routing.displays[dpy] = {};
    }
    // Set after the entry exists, so that `on_io_exit` has something to mark.
    XSetIOErrorExitHandler(dpy, &ErrorRouting::on_io_exit, nullptr);
    return DisplayConnection(dpy);
}

DisplayConnection::DisplayConnection(::Display* dpy) : dpy_(dpy) {}

// The source is left null, which makes its `close` do nothing and keeps the display from being
// closed twice.
DisplayConnection::DisplayConnection(DisplayConnection&& other) noexcept
    : dpy_(std::exchange(other.dpy_, nullptr)) {}

DisplayConnection& DisplayConnection::operator=(DisplayConnection&& other) noexcept {
    // Without this test, assigning an object to itself would close its own connection.
    if (this != &other) {
        close();
        dpy_ = std::exchange(other.dpy_, nullptr);
    }
    return *this;
}

DisplayConnection::~DisplayConnection() {
    close();
}

void DisplayConnection::close() {
    if (dpy_ == nullptr) return;
    // Closing syncs with the server and can deliver last errors to `on_error`, which locks the
    // mutex; so it happens before the lock is taken, with the entry still in place.
    XCloseDisplay(dpy_);
    auto& routing = ErrorRouting::get();
    std::lock_guard lock(routing.mutex);
    routing.displays.erase(dpy_);
    dpy_ = nullptr;
}

int DisplayConnection::screen() const {
    return DefaultScreen(dpy_);
}

::Window DisplayConnection::root() const {
    return DefaultRootWindow(dpy_);
}

// Reports only a loss that Xlib has already noticed, since this sends and reads nothing.
// `still_alive` therefore calls XPending between two calls of it.
bool DisplayConnection::is_broken() const {
    auto& routing = ErrorRouting::get();
    std::lock_guard lock(routing.mutex);
    auto it = routing.displays.find(dpy_);
    return it != routing.displays.end() && it->second.broken;
}

::Atom DisplayConnection::atom(const char* name, bool only_if_exists) const {
    return XInternAtom(dpy_, name, only_if_exists ? True : False);
}

ErrorTrap::ErrorTrap(::Display* dpy) : dpy_(dpy) {
    install_error_handlers();
    // Errors arrive asynchronously. Syncing before registering sends those of earlier requests to
    // the enclosing trap, or to the log, and not to this one.
    XSync(dpy_, False);
    auto& routing = ErrorRouting::get();
    std::lock_guard lock(routing.mutex);
    routing.displays[dpy_].traps.push_back(this);
}

ErrorTrap::~ErrorTrap() {
    // Flushes out the errors of requests made under this trap while it is still registered, so
    // they don't reach the outer trap.
    XSync(dpy_, False);
    auto& routing = ErrorRouting::get();
    std::lock_guard lock(routing.mutex);
    auto it = routing.displays.find(dpy_);
    if (it == routing.displays.end()) return;
    auto& traps = it->second.traps;
    // Removes this trap by address rather than popping the last, so traps may end in another order
    // than they began.
    traps.erase(std::remove(traps.begin(), traps.end(), this), traps.end());
}

// Returns the first error since the previous check and clears it, so one trap can guard several
// steps in turn, as `window_bounds` does.
std::optional<XErrorInfo> ErrorTrap::check() {
    // Waits until the server has handled every request sent so far; without it an error could
    // still be on its way. The mutex is taken only afterwards, as the sync may run `on_error`.
    XSync(dpy_, False);
    std::optional<XErrorInfo> found;
    {
        auto& routing = ErrorRouting::get();
        std::lock_guard lock(routing.mutex);
        found = std::exchange(first_, std::nullopt);
    }
    if (found) {
        char text[256] = {};
        XGetErrorText(dpy_, found->error_code, text, sizeof text);
        found->text = text;
    }
    return found;
}

// Interns many names in one batch instead of a round trip for each. Results follow the order of
// `names`; with `only_if_exists`, a name the server doesn't know stays None.
std::vector<::Atom> intern_atoms(::Display* dpy, std::span<const char* const> names,
                                 bool only_if_exists) {
    std::vector<::Atom> atoms(names.size(), None);
    if (names.empty()) return atoms;
    std::vector<char*> writable;
    writable.reserve(names.size());
    // XInternAtoms takes non-const pointers, hence the cast. The strings aren't copied, so they
    // must stay valid during the call.
    for (const char* n : names) writable.push_back(const_cast<char*>(n));
    XInternAtoms(dpy, writable.data(), static_cast<int>(writable.size()),
                 only_if_exists ? True : False, atoms.data());
    return atoms;
}

}  // namespace platform::x11
