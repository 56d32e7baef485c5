// The X11 connection and the error routing: one process-wide handler sends each protocol error
// to the innermost trap of its display, and an I/O error marks the display dead, never exits.
#include "platform/x11/display.h"

#include <fmt/format.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "connection/lost_displays.h"
#include "platform/x11/display_loss.h"
#include "platform/x11/display_open.h"
#include "platform/x11/kept_display.h"
#include "recorder_support/log.h"

namespace platform::x11 {

namespace log = recorder_support::log;
constexpr const char* kTarget = "platform::x11";

std::string DisplayOpenError::message() const {
    if (display_name.empty()) return "aucun affichage X11 : la variable DISPLAY n'est pas définie";
    return fmt::format("impossible d'ouvrir l'affichage X11 « {} »", display_name);
}

// Where a loss met during this thread's XOpenDisplay jumps back to (see open_display_once).
thread_local std::jmp_buf* t_opening = nullptr;

struct ErrorRouting {
    struct DisplayState {
        std::vector<ErrorTrap*> traps;  // innermost last
        bool lost = false;
        bool adopted = false;  // opened by someone else (GLFW), whose event wait must wake
    };

    std::mutex mutex;
    std::unordered_map<::Display*, DisplayState> displays;

    // Never destroyed: a thread may still meet an X error while the process exits.
    static ErrorRouting& get() {
        static auto* routing = new ErrorRouting;
        return *routing;
    }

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
                if (!trap->first_) trap->first_ = std::move(info);
                return 0;
            }
        }
        log::debug(kTarget, "erreur X11 ignorée",
                   {{"code", static_cast<int>(info.error_code)},
                    {"requete", static_cast<int>(info.request_code)},
                    {"ressource", fmt::format("{:#x}", info.resource_id)}});
        return 0;
    }

    // Called before the per-display exit handler; on_io_exit does the work.
    static int on_io_error(::Display*) { return 0; }

    // Returning (instead of exiting) leaves the display dead but the process alive.
    static void on_io_exit(::Display* dpy, void*) {
        // Xlib locks the display for this thread before an exit that no longer comes: any
        // other thread's next call on it would wait for that lock forever.
        XUnlockDisplay(dpy);
        bool first = false;
        bool adopted = false;
        {
            auto& routing = get();
            std::lock_guard lock(routing.mutex);
            auto& state = routing.displays[dpy];
            first = !state.lost;
            state.lost = true;
            adopted = state.adopted;
        }
        if (!first) return;
        const char* name = DisplayString(dpy);
        record_display_loss(name != nullptr ? name : "");
        if (adopted) wake_event_wait(dpy);
    }

    // An event put back in the queue ends a wait for events on the dead display, which would
    // otherwise poll a socket that stays readable and find nothing, for ever.
    static void wake_event_wait(::Display* dpy) {
        XEvent nothing{};
        nothing.xclient.type = ClientMessage;
        nothing.xclient.display = dpy;
        nothing.xclient.window = None;
        nothing.xclient.format = 32;
        XPutBackEvent(dpy, &nothing);
    }

    static bool is_lost(::Display* dpy) {
        auto& routing = get();
        std::lock_guard lock(routing.mutex);
        auto it = routing.displays.find(dpy);
        return it != routing.displays.end() && it->second.lost;
    }
};

}  // namespace platform::x11

// Xlib gives each connection an exit handler that ends the process, from the moment
// XOpenDisplay allocates it, before its own first round trip, and GLFW's connection keeps it;
// Xlib's default protocol error handler also exits, and GLFW puts it back after each of its
// own error checks. These two definitions take the place of Xlib's defaults for the whole
// process (the library reaches them through its symbol table), so that no connection, ours or
// GLFW's, opening or open, can end the program from inside Xlib.
extern "C" void _XDefaultIOErrorExit(::Display* dpy, void* data) {
    platform::x11::ErrorRouting::on_io_exit(dpy, data);
    if (platform::x11::t_opening != nullptr) std::longjmp(*platform::x11::t_opening, 1);
}
extern "C" int _XDefaultError(::Display* dpy, XErrorEvent* event) {
    return platform::x11::ErrorRouting::on_error(dpy, event);
}

namespace platform::x11 {

void install_error_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(&ErrorRouting::on_error);
        XSetIOErrorHandler(&ErrorRouting::on_io_error);
    });
}

namespace {

// XOpenDisplay, out of which a loss during the open's own round trips jumps back here: Xlib
// cannot go on with a connection it has not finished setting up (it would write its next
// request through a null pointer). Only C frames lie between, and the dead connection is left
// as it is.
::Display* open_display_once(const char* name) {
    std::jmp_buf back;
    t_opening = &back;
    if (setjmp(back) != 0) {
        t_opening = nullptr;
        return nullptr;
    }
    ::Display* dpy = XOpenDisplay(name);
    t_opening = nullptr;
    return dpy;
}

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

recorder_support::Result<DisplayConnection, DisplayOpenError> DisplayConnection::open(
    const std::string& name) {
    if (auto kept = keep_display(name); !kept) return recorder_support::err(kept.error());
    return open_unkept(name);
}

recorder_support::Result<DisplayConnection, DisplayOpenError> DisplayConnection::open_unkept(
    const std::string& name) {
    init_threads_once();
    install_error_handlers();
    ::Display* dpy = open_display_retrying(name, [](const char* n) -> ::Display* {
        ::Display* opened = open_display_once(n);
        // Lost during the open: a failed try; the dead connection is left alone.
        if (opened != nullptr && ErrorRouting::is_lost(opened)) return nullptr;
        return opened;
    });
    if (dpy == nullptr) return recorder_support::err(DisplayOpenError{name});
    {
        auto& routing = ErrorRouting::get();
        std::lock_guard lock(routing.mutex);
        routing.displays.try_emplace(dpy);
    }
    XSetIOErrorExitHandler(dpy, &ErrorRouting::on_io_exit, nullptr);
    return DisplayConnection(dpy);
}

DisplayConnection::DisplayConnection(::Display* dpy) : dpy_(dpy) {}

DisplayConnection::DisplayConnection(DisplayConnection&& other) noexcept
    : dpy_(std::exchange(other.dpy_, nullptr)) {}

DisplayConnection& DisplayConnection::operator=(DisplayConnection&& other) noexcept {
    if (this != &other) {
        close();
        dpy_ = std::exchange(other.dpy_, nullptr);
    }
    return *this;
}

DisplayConnection::~DisplayConnection() {
    close();
}

// A dead connection is never closed: XCloseDisplay would talk to it. Its memory stays, and
// with it its entry, so that its address names no other connection.
void DisplayConnection::close() {
    if (dpy_ == nullptr) return;
    if (!ErrorRouting::is_lost(dpy_)) {
        XCloseDisplay(dpy_);
        auto& routing = ErrorRouting::get();
        std::lock_guard lock(routing.mutex);
        auto it = routing.displays.find(dpy_);
        if (it != routing.displays.end() && !it->second.lost) routing.displays.erase(it);
    }
    dpy_ = nullptr;
}

int DisplayConnection::screen() const {
    return DefaultScreen(dpy_);
}

::Window DisplayConnection::root() const {
    return DefaultRootWindow(dpy_);
}

bool DisplayConnection::is_broken() const {
    return ErrorRouting::is_lost(dpy_);
}

bool connection_lost(::Display* dpy) {
    return ErrorRouting::is_lost(dpy);
}

void adopt_display(::Display* dpy) {
    install_error_handlers();
    bool lost = false;
    {
        auto& routing = ErrorRouting::get();
        std::lock_guard lock(routing.mutex);
        auto& state = routing.displays[dpy];
        state.adopted = true;
        lost = state.lost;
    }
    if (lost) {
        ErrorRouting::wake_event_wait(dpy);
        return;
    }
    XSetIOErrorExitHandler(dpy, &ErrorRouting::on_io_exit, nullptr);
}

::Atom DisplayConnection::atom(const char* name, bool only_if_exists) const {
    return XInternAtom(dpy_, name, only_if_exists ? True : False);
}

ErrorTrap::ErrorTrap(::Display* dpy) : dpy_(dpy) {
    install_error_handlers();
    if (!ErrorRouting::is_lost(dpy_)) XSync(dpy_, False);
    auto& routing = ErrorRouting::get();
    std::lock_guard lock(routing.mutex);
    routing.displays[dpy_].traps.push_back(this);
}

ErrorTrap::~ErrorTrap() {
    if (!ErrorRouting::is_lost(dpy_)) XSync(dpy_, False);
    auto& routing = ErrorRouting::get();
    std::lock_guard lock(routing.mutex);
    auto it = routing.displays.find(dpy_);
    if (it == routing.displays.end()) return;
    auto& traps = it->second.traps;
    traps.erase(std::remove(traps.begin(), traps.end(), this), traps.end());
}

std::optional<XErrorInfo> ErrorTrap::check() {
    if (!ErrorRouting::is_lost(dpy_)) XSync(dpy_, False);
    std::optional<XErrorInfo> found;
    {
        auto& routing = ErrorRouting::get();
        std::lock_guard lock(routing.mutex);
        found = std::exchange(first_, std::nullopt);
    }
    if (found && !ErrorRouting::is_lost(dpy_)) {
        char text[256] = {};
        XGetErrorText(dpy_, found->error_code, text, sizeof text);
        found->text = text;
    }
    return found;
}

std::vector<::Atom> intern_atoms(::Display* dpy, std::span<const char* const> names,
                                 bool only_if_exists) {
    std::vector<::Atom> atoms(names.size(), None);
    if (names.empty()) return atoms;
    std::vector<char*> writable;
    writable.reserve(names.size());
    for (const char* n : names) writable.push_back(const_cast<char*>(n));
    XInternAtoms(dpy, writable.data(), static_cast<int>(writable.size()),
                 only_if_exists ? True : False, atoms.data());
    return atoms;
}

}  // namespace platform::x11
