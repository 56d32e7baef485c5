// An owned X11 display connection, the process-wide X error handlers that never end the
// program, a scoped trap to read the error of a run of requests, and atom interning.
#pragma once

#include <X11/Xlib.h>

// Xlib defines `Status` as a macro, which breaks recorder_support::Status in any header read
// after this one; keep the same type under a typedef instead.
#ifdef Status
#undef Status
typedef int Status;
#endif

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recorder_support/result.h"

namespace platform::x11 {

struct KeptDisplay;

struct DisplayOpenError {
    std::string display_name;  // empty when DISPLAY is unset

    // The French display text.
    std::string message() const;
};

// One X11 connection, closed on destruction. Each thread uses its own connection.
// Opening first makes sure the process holds its kept connection to that display (see
// kept_display.h), then opens this one; a refused open is tried again for about a second.
// Opening installs the non-exiting error handlers (once per process) and calls XInitThreads
// before the first connection. After an I/O error (server gone) the connection is dead:
// `is_broken()` says so, nothing may be sent on it any more, and it is never closed (see
// display_loss.h); the process goes on.
class DisplayConnection {
  public:
    // Opens $DISPLAY.
    static recorder_support::Result<DisplayConnection, DisplayOpenError> open();
    static recorder_support::Result<DisplayConnection, DisplayOpenError> open(
        const std::string& name);

    DisplayConnection(DisplayConnection&& other) noexcept;
    DisplayConnection& operator=(DisplayConnection&& other) noexcept;
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    ~DisplayConnection();

    ::Display* get() const { return dpy_; }
    operator ::Display*() const { return dpy_; }
    int screen() const;
    ::Window root() const;
    // True once the connection to the server was lost.
    bool is_broken() const;

    // Interns one atom (None when `only_if_exists` and it does not exist).
    ::Atom atom(const char* name, bool only_if_exists = false) const;

  private:
    friend struct KeptDisplay;
    static recorder_support::Result<DisplayConnection, DisplayOpenError> open_unkept(
        const std::string& name);
    explicit DisplayConnection(::Display* dpy);
    void close();

    ::Display* dpy_ = nullptr;
};

// One X protocol error, as the server reported it.
struct XErrorInfo {
    std::uint8_t error_code = 0;    // BadWindow, BadMatch, ...
    std::uint8_t request_code = 0;  // major opcode of the failed request
    std::uint8_t minor_code = 0;
    unsigned long resource_id = 0;
    unsigned long serial = 0;
    std::string text;  // the server's error text ("BadWindow (invalid Window parameter)")
};

// Collects the X errors of the requests made on one display while it lives:
//   ErrorTrap trap(dpy);
//   XGetWindowAttributes(dpy, w, &attrs);
//   if (auto e = trap.check()) { ... the window is gone ... }
// Construction syncs so that earlier errors are not counted; check() syncs, returns the first
// error since construction (or the last check) and clears it. Traps nest (the innermost one
// receives the errors) and work on several displays from several threads at once.
// Errors with no trap on their display are logged and ignored.
class ErrorTrap {
  public:
    explicit ErrorTrap(::Display* dpy);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    std::optional<XErrorInfo> check();

  private:
    friend struct ErrorRouting;
    ::Display* dpy_;
    std::optional<XErrorInfo> first_;  // guarded by the routing table's mutex
};

// Installs the process-wide handlers; DisplayConnection::open does it; callers given a display
// by someone else (GLFW) may call it themselves. Idempotent.
void install_error_handlers();

// Whether the connection `dpy` was lost: then no call may reach it, XCloseDisplay included.
bool connection_lost(::Display* dpy);

// Gives a connection opened by someone else (GLFW's) the handling of our own: its loss is
// noticed and logged, never exits, and ends a wait for its events (an event is put back).
void adopt_display(::Display* dpy);

// Interns several atoms in one round trip, in the order of `names`.
std::vector<::Atom> intern_atoms(::Display* dpy, std::span<const char* const> names,
                                 bool only_if_exists = false);

}  // namespace platform::x11
