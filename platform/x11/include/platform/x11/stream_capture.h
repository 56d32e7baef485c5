// The stand-in for Windows Graphics Capture: a capture item (a window through its
// XComposite-redirected pixmap, or a monitor's RandR rectangle of the root), a frame pool of
// CPU images (XShm) and a session whose frame-arrived and closed handlers run on the
// capture's own event thread, driven by XDamage, ConfigureNotify, DestroyNotify and RandR.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recorder_support/image_view.h"
#include "recorder_support/result.h"

namespace platform::x11 {

struct StreamSource {
    enum class Kind : std::uint8_t { Monitor = 0, Window = 1 };
    Kind kind = Kind::Monitor;
    std::uint32_t id = 0;  // the window's XID, or the monitor's id (monitors.h)
};

// The set-up step that failed, in the order the caller performs them.
enum class StreamStep {
    Factory,       // no connection to the X server, or its monitor list cannot be read
    Item,          // the window or monitor does not exist
    Size,          // its size cannot be read
    Device,        // MIT-SHM missing
    FramePool,     // the shared-memory image
    FrameArrived,  // the damage subscription
    Closed,        // the destroy / monitor-change subscription
    Session,       // the composite redirection
    Start,         // the event thread
};

struct StreamError {
    StreamStep step;
    std::string text;
};

// One delivered picture: the pool's surface (its size may lag behind a resize), the size
// of the source's content at that moment and when it was taken (before its pixels are read).
struct ArrivedFrame {
    recorder_support::ImageView surface;
    std::int32_t content_width = 0;
    std::int32_t content_height = 0;
    std::chrono::steady_clock::time_point taken_at;
};

// One taken picture whose pixels are read on demand, once, from its surface (the cursor
// drawn in when enabled); the surface is valid during the handler call only.
struct TakenFrame {
    recorder_support::ImageSource& surface;
    std::int32_t content_width = 0;
    std::int32_t content_height = 0;
    std::chrono::steady_clock::time_point taken_at;
};

// What a frame-arrived handler may do, on the event thread and during the call only.
class FramePool {
  public:
    // Grabs the current picture (cursor included when enabled); valid until the next grab.
    virtual recorder_support::Result<ArrivedFrame, std::string> try_get_next_frame() = 0;
    // Takes the current picture without reading it yet.
    virtual recorder_support::Result<TakenFrame, std::string> take_next_frame() = 0;
    // Makes the pool's surface this size, for the pictures after this one.
    virtual recorder_support::Status<std::string> recreate(std::uint32_t width,
                                                           std::uint32_t height) = 0;

  protected:
    ~FramePool() = default;
};

struct StreamHandlers {
    std::function<void(FramePool&)> frame_arrived;
    std::function<void()> closed;
};

// Succeeds when $DISPLAY offers Composite 0.2 or later and Damage, asked on the kept
// connection; otherwise says what is missing (those extensions, or a display to reach).
recorder_support::Status<std::string> stream_capture_supported();

class StreamCapture {
  public:
    // The capture item and its size. A minimised window takes its nearest monitor's size.
    static recorder_support::Result<std::unique_ptr<StreamCapture>, StreamError> create_item(
        StreamSource source);

    std::uint32_t item_width() const;
    std::uint32_t item_height() const;
    bool minimized() const;

    // The frame pool at this size, the subscriptions and the redirection; nothing is
    // delivered before start_capture().
    recorder_support::Status<StreamError> create_session(std::uint32_t pool_width,
                                                         std::uint32_t pool_height,
                                                         StreamHandlers handlers);

    // Session options, before start_capture() (align_updates() also after it).
    recorder_support::Status<std::string> set_cursor_capture(bool enabled);
    recorder_support::Status<std::string> set_border_required(bool required);
    // At most one update per interval: the intervals run from the first picture, or from the
    // origin given to align_updates().
    recorder_support::Status<std::string> set_min_update_interval(
        std::chrono::nanoseconds interval);
    // Lays the intervals on a reader's clock, origin + k * interval: each update is taken as
    // early in its interval as damage allows, so a reader that ticks on that clock finds a
    // picture finished during the previous interval at every tick, far from the race with
    // the next one. The interval given here replaces the minimum interval. Called while the
    // capture runs (from any thread), it moves the next update to the new clock.
    recorder_support::Status<std::string> align_updates(
        std::chrono::steady_clock::time_point origin, std::chrono::nanoseconds interval);

    // Starts the event thread; the current picture is delivered first.
    recorder_support::Status<StreamError> start_capture();

    // Whether the connection to the display was lost (the source is then closed too), from
    // any thread; and that display's name.
    bool display_lost() const;
    std::string display_name() const;

    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    // Stops and joins the event thread before anything it uses is freed.
    ~StreamCapture();

    // Made by create_item() only (Impl is private to the implementation).
    struct Impl;
    explicit StreamCapture(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
