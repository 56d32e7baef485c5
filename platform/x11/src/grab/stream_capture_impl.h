// The state of one stream capture, shared by its set-up (stream_capture.cpp) and its event
// thread (stream_event_loop.cpp). After start_capture() only the event thread touches it,
// until the destructor has joined that thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/x11/cursor_overlay.h"
#include "platform/x11/display.h"
#include "platform/x11/monitors.h"
#include "platform/x11/owned.h"
#include "platform/x11/shm_pool.h"
#include "platform/x11/stream_capture.h"
#include "recorder_support/clock.h"
#include "recorder_support/thread.h"
#include "recorder_support/unique_fd.h"

#include <X11/extensions/Xdamage.h>

namespace platform::x11 {

struct StreamCapture::Impl final : FramePool {
    // The taken picture: an area of the window's pixmap or of the root.
    struct Frame final : recorder_support::ImageSource {
        explicit Frame(Impl& owner) : s(owner) {}
        std::uint32_t width() const override { return w; }
        std::uint32_t height() const override { return h; }
        std::uint64_t stride() const override { return std::uint64_t{w} * 4; }
        recorder_support::Result<recorder_support::ImageView, std::string> map() override;
        recorder_support::Result<recorder_support::SharedView, std::string> share() override;
        // One request into a free image of the pool, the cursor drawn in.
        recorder_support::Result<ShmImage*, std::string> grab();
        void draw_cursor(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height);

        Impl& s;
        ::Drawable drawable = None;
        int x = 0, y = 0;
        std::uint32_t w = 0, h = 0;
    };

    explicit Impl(DisplayConnection connection) : dpy(std::move(connection)) {}
    ~Impl();

    DisplayConnection dpy;
    StreamSource source;
    ::Window window = None;  // the captured window, or None for a monitor
    Rect monitor;            // the monitor's rectangle of the root
    Visual* visual = nullptr;
    int depth = 0;
    int border = 0;
    std::uint32_t content_width = 0;
    std::uint32_t content_height = 0;
    std::uint32_t item_width = 0;
    std::uint32_t item_height = 0;
    bool minimized = false;
    bool viewable = true;

    int damage_event_base = 0;
    int randr_event_base = -1;
    OwnedDamage damage;
    OwnedPixmap pixmap;
    bool redirected = false;
    // The frame pool: a picture handed on keeps its image until its last holder lets go.
    ShmPool images;
    Frame frame{*this};

    StreamHandlers handlers;
    bool cursor = false;
    std::optional<CursorOverlay> cursor_overlay;  // made when the cursor is asked for
    std::chrono::nanoseconds min_interval{0};
    std::optional<std::chrono::steady_clock::time_point> interval_origin;
    // An alignment asked for while the event thread runs; it takes it over.
    struct Alignment {
        std::chrono::steady_clock::time_point origin;
        std::chrono::nanoseconds interval;
    };
    std::mutex alignment_mutex;
    std::optional<Alignment> new_alignment;

    // Event thread.
    recorder_support::UniqueFd wake_fd;
    std::atomic<bool> stop{false};
    recorder_support::NamedThread thread;
    bool closed = false;
    bool pending = true;  // a picture to deliver (the first one, then after damage)
    int last_pointer_x = -1;
    int last_pointer_y = -1;

    // FramePool
    recorder_support::Result<ArrivedFrame, std::string> try_get_next_frame() override;
    recorder_support::Result<TakenFrame, std::string> take_next_frame() override;
    recorder_support::Status<std::string> recreate(std::uint32_t width,
                                                   std::uint32_t height) override;

    void rename_pixmap();
    void wake();
    void run_events();
    void handle(XEvent& event);
    void check_monitor();
    void close_source();
    void deliver();
    bool pointer_moved();
    bool can_deliver() const { return !closed && (window == None || (viewable && pixmap)); }
};

}  // namespace platform::x11
