// Test helpers for capture: a window that a test thread repaints (solid colours, 60 fps
// by default), and an Xvfb of any screen size for cases the shared 1920x1080 one cannot show.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/display.h"

extern char** environ;

namespace capture_test {

#define REQUIRE_X_DISPLAY()                          \
    do {                                             \
        if (std::getenv("DISPLAY") == nullptr)       \
            GTEST_SKIP() << "no DISPLAY (run under " \
                            "scripts/with-desktop)"; \
    } while (0)

// The test thread and the painter share one connection, so the methods that paint or change the
// window hold mutex_ while they send requests. Calls made through display() are outside that lock.
class PaintingWindow {
  public:
    // A top-level window at (x, y), filled with `rgb`, mapped unless asked otherwise.
    PaintingWindow(int x, int y, unsigned width, unsigned height, std::uint32_t rgb,
                   bool map = true)
        : dpy_(std::move(platform::x11::DisplayConnection::open().value())) {
        window_ = XCreateSimpleWindow(dpy_, dpy_.root(), x, y, width, height, 0, 0, rgb);
        XSelectInput(dpy_, window_, ExposureMask);
        gc_ = XCreateGC(dpy_, window_, 0, nullptr);
        rgb_ = rgb;
        if (map) XMapWindow(dpy_, window_);
        XSync(dpy_, False);
        // Comes after the map, since drawing in an unmapped window leaves nothing; map() paints
        // such a window later.
        if (map) fill(rgb);
    }
    ~PaintingWindow() {
        // Before the lock: the painter takes mutex_ for each frame, so joining it while holding
        // that mutex could wait for ever.
        stop_painting();
        std::lock_guard lock(mutex_);
        XFreeGC(dpy_, gc_);
        if (window_ != None) XDestroyWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    PaintingWindow(const PaintingWindow&) = delete;
    PaintingWindow& operator=(const PaintingWindow&) = delete;

    ::Window id() const { return window_; }
    ::Display* display() const { return dpy_; }

    // Does not change rgb_: a window made blue and filled red turns blue again on resize() or
    // map().
    void fill(std::uint32_t rgb) {
        std::lock_guard lock(mutex_);
        fill_locked(rgb);
    }

    // Paints one small rectangle: damage without making the server fill the whole window.
    void fill_rect(int x, int y, unsigned width, unsigned height, std::uint32_t rgb) {
        std::lock_guard lock(mutex_);
        XSetForeground(dpy_, gc_, rgb);
        XFillRectangle(dpy_, window_, gc_, x, y, width, height);
        XFlush(dpy_);
    }

    // Repaints the whole window `fps` times a second with a changing colour.
    void start_painting(int fps = 60) {
        // Call stop_painting() before starting again: assigning to a std::thread that is still
        // joinable ends the process. fps must be above zero, as it is a divisor.
        stop_.store(false);
        painter_ = std::thread([this, fps] {
            auto next = std::chrono::steady_clock::now();
            std::uint32_t k = 0;
            while (!stop_.load()) {
                {
                    std::lock_guard lock(mutex_);
                    // Only the added term varies, by 7 modulo 256, so neighbouring frames differ:
                    // k = 1 gives 0x203047, k = 37 gives 259 & 0xFF = 3 and so 0x203043.
                    fill_locked(0x203040u + ((++k * 7u) & 0xFFu));
                }
                // Counts from the previous due time, not from now, so a late frame does not shift
                // the later ones. The lock is free during the sleep.
                next += std::chrono::nanoseconds(1'000'000'000 / fps);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop_painting() {
        stop_.store(true);
        if (painter_.joinable()) painter_.join();
    }

    void resize(unsigned width, unsigned height) {
        std::lock_guard lock(mutex_);
        XResizeWindow(dpy_, window_, width, height);
        XSync(dpy_, False);
        fill_locked(rgb_);
    }
    void map() {
        std::lock_guard lock(mutex_);
        XMapWindow(dpy_, window_);
        XSync(dpy_, False);
        fill_locked(rgb_);
    }
    void destroy() {
        std::lock_guard lock(mutex_);
        XDestroyWindow(dpy_, window_);
        XSync(dpy_, False);
        // A painter still running goes on looping, but fill_locked returns early from now on.
        window_ = None;
    }
    // WM_STATE as a window manager sets it on an iconified window (IconicState = 3).
    void set_iconic() {
        std::lock_guard lock(mutex_);
        const ::Atom wm_state = XInternAtom(dpy_, "WM_STATE", False);
        // Xlib takes format 32 data as an array of long, even where long has 64 bits; the second
        // value is the icon window.
        const long values[2] = {3, None};
        XChangeProperty(dpy_, window_, wm_state, wm_state, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values), 2);
        XSync(dpy_, False);
    }
    // Moves the pointer to (x, y) of the root window.
    void warp_pointer(int x, int y) {
        std::lock_guard lock(mutex_);
        XWarpPointer(dpy_, None, dpy_.root(), 0, 0, 0, 0, x, y);
        XSync(dpy_, False);
    }

  private:
    // Call with mutex_ held; std::mutex is not recursive, so it cannot be taken here again. The
    // size is asked from the server each time, so the next fill follows a resize.
    void fill_locked(std::uint32_t rgb) {
        if (window_ == None) return;
        XWindowAttributes attrs;
        XGetWindowAttributes(dpy_, window_, &attrs);
        XSetForeground(dpy_, gc_, rgb);
        XFillRectangle(dpy_, window_, gc_, 0, 0, static_cast<unsigned>(attrs.width),
                       static_cast<unsigned>(attrs.height));
        XFlush(dpy_);
    }

    platform::x11::DisplayConnection dpy_;
    ::Window window_ = None;
    GC gc_{};
    std::uint32_t rgb_ = 0;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread painter_;
};

// An Xvfb with one screen of the given size; DISPLAY points at it while this lives.
class SizedXvfb {
  public:
    SizedXvfb(unsigned width, unsigned height) {
        const char* old = std::getenv("DISPLAY");
        if (old) saved_ = old;
        int fds[2];
        if (pipe(fds) != 0) return;
        // -displayfd lets Xvfb choose a free display number and write it to the pipe; -noreset
        // keeps the server up when its last client leaves.
        std::vector<std::string> args{
            "Xvfb",      "-displayfd", std::to_string(fds[1]),
            "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
            "-nolisten", "tcp",        "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Without this the parent would hold a write end itself, and the read below would never
        // end if Xvfb died before writing its number.
        close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        // Blocks until the server reports: "99" and a newline become ":99". If nothing comes,
        // display_ stays empty, ok() is false and DISPLAY is left as it was.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~SizedXvfb() {
        if (saved_.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", saved_.c_str(), 1);
        // pid_ is -1 when nothing was started, and kill(-1) would signal every process this user
        // may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    SizedXvfb(const SizedXvfb&) = delete;
    SizedXvfb& operator=(const SizedXvfb&) = delete;

    bool ok() const { return !display_.empty(); }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string saved_;
};

}  // namespace capture_test
