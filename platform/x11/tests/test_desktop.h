// Test helpers: an Xvfb of the test's own (tests that change what the whole server shows, or
// that compare whole window lists, must not see tests running in parallel) and Xlib windows
// dressed the way window managers and clients dress them.
#pragma once

// gtest before Xlib, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/x11/display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace trevalon_test {

class PrivateXvfb {
  public:
    PrivateXvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd_text = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb",         "-displayfd", fd_text, "-screen", "0",
                                      "1920x1080x24", "-nolisten",  "tcp",   "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    // ":N", empty when Xvfb could not be started.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// A fixture with a connection to a private Xvfb; skipped outside a desktop session.
class PrivateDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X";
        if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb cannot be started";
        auto d = platform::x11::DisplayConnection::open(xvfb_.display());
        ASSERT_TRUE(d.ok()) << d.error().message();
        display_.emplace(std::move(d).value());
    }
    ::Display* dpy() { return display_->get(); }

    PrivateXvfb xvfb_;
    std::optional<platform::x11::DisplayConnection> display_;
};

// A top-level window, mapped unless asked otherwise; the title goes to _NET_WM_NAME.
inline ::Window make_window(::Display* dpy, int x, int y, unsigned width, unsigned height,
                            const std::string& title, bool map = true) {
    ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, width, height, 0, 0, 0);
    if (!title.empty()) {
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                        XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
    }
    if (map) XMapWindow(dpy, w);
    XSync(dpy, False);
    return w;
}

inline void set_class(::Display* dpy, ::Window w, const char* instance, const char* cls) {
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(cls)};
    XSetClassHint(dpy, w, &hint);
    XSync(dpy, False);
}

inline void set_cardinals(::Display* dpy, ::Window w, const char* property, ::Atom type,
                          const std::vector<long>& values) {
    XChangeProperty(dpy, w, XInternAtom(dpy, property, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(dpy, False);
}

// WM_STATE as a window manager sets it (IconicState = 3, NormalState = 1).
inline void set_wm_state(::Display* dpy, ::Window w, long state) {
    const ::Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    const long values[2] = {state, None};
    XChangeProperty(dpy, w, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), 2);
    XSync(dpy, False);
}

inline void set_net_wm_state(::Display* dpy, ::Window w, const char* state_atom) {
    set_cardinals(dpy, w, "_NET_WM_STATE", XA_ATOM, {long(XInternAtom(dpy, state_atom, False))});
}

}  // namespace trevalon_test
