// Shared-memory grabs (MIT-SHM) of 32-bit drawables: the server writes the pixels straight
// into our memory. ShmImage holds a whole picture; ShmBands streams one into the caller's
// buffer through two small bands, so that the server fills one while the caller copies the
// other, still in cache, with the server grabbed so that the bands show one moment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/display.h"
#include "platform/x11/image_view.h"
#include "platform/x11/owned.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace platform::x11 {

class ShmImage {
  public:
    // An image of at most width x height pixels for drawables of this visual and depth.
    static recorder_support::Result<ShmImage, std::string> create(::Display* dpy, Visual* visual,
                                                                  int depth, std::uint32_t width,
                                                                  std::uint32_t height);

    ShmImage() = default;
    ShmImage(ShmImage&& other) noexcept;
    ShmImage& operator=(ShmImage&& other) noexcept;
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;
    ~ShmImage();

    std::uint32_t width() const { return capacity_width_; }
    std::uint32_t height() const { return capacity_height_; }

    // Grabs width x height pixels (within the capacity) at (x, y) of `drawable`. The view
    // has rows of width * 4 bytes (B, G, R and a fourth byte the server leaves undefined)
    // and stays valid until the next grab.
    recorder_support::Result<ImageView, std::string> grab(::Drawable drawable, int x, int y,
                                                          std::uint32_t width,
                                                          std::uint32_t height);

    // The last grab, writable (the cursor is drawn into it).
    std::uint8_t* pixels() const;

  private:
    void release();

    ::Display* dpy_ = nullptr;
    XImage* image_ = nullptr;
    // Heap-held: the XImage keeps a pointer to it, which must survive moves.
    std::unique_ptr<XShmSegmentInfo> info_;
    bool attached_ = false;
    std::uint32_t capacity_width_ = 0;
    std::uint32_t capacity_height_ = 0;
};

class ShmBands {
  public:
    // Bands of at most `width` pixels for drawables of this depth on the display's screen.
    static recorder_support::Result<ShmBands, std::string> create(::Display* dpy, int depth,
                                                                  std::uint32_t width);

    ShmBands() = default;
    ShmBands(ShmBands&&) noexcept = default;
    ShmBands& operator=(ShmBands&&) noexcept = default;
    ~ShmBands() = default;

    std::uint32_t width() const { return state_ ? state_->width : 0; }
    int depth() const { return state_ ? state_->depth : 0; }

    // Reads width x height pixels at (x, y) of `drawable` (a pixmap, or a window's area with
    // its inferiors) band by band, calling consume(band, first_row) for each: rows of
    // width * 4 bytes, B, G, R and an undefined fourth byte. Fails if a request failed.
    template <class Consume>
    recorder_support::Status<std::string> read(::Drawable drawable, int x, int y,
                                               std::uint32_t width, std::uint32_t height,
                                               Consume&& consume) {
        if (auto bad = check(width, height)) return recorder_support::err(std::move(*bad));
        ErrorTrap trap(state_->dpy);
        const std::uint32_t bands = (height + state_->rows - 1) / state_->rows;
        {
            // No other client draws between two bands: the picture never tears at their seams.
            ServerGrab grab(state_->dpy);
            request(drawable, x, y, width, height, 0);
            XSync(state_->dpy, False);
            for (std::uint32_t k = 0; k < bands; ++k) {
                const bool more = k + 1 < bands;
                if (more) {
                    request(drawable, x, y, width, height, k + 1);
                    XFlush(state_->dpy);
                }
                consume(band(k, width, height), k * state_->rows);
                if (more) XSync(state_->dpy, False);
            }
        }
        if (auto e = trap.check()) return recorder_support::err("copie XShm : " + e->text);
        return recorder_support::ok_unit();
    }

  private:
    struct ServerGrab {
        explicit ServerGrab(::Display* d) : dpy(d) { XGrabServer(dpy); }
        ~ServerGrab() {
            XUngrabServer(dpy);
            XFlush(dpy);
        }
        ServerGrab(const ServerGrab&) = delete;
        ServerGrab& operator=(const ServerGrab&) = delete;
        ::Display* dpy;
    };
    struct Segment {
        XShmSegmentInfo info{};
        OwnedPixmap pixmap;
    };
    struct State {
        ::Display* dpy = nullptr;
        int depth = 0;
        std::uint32_t width = 0;
        std::uint32_t rows = 0;  // per band
        OwnedGC gc;
        Segment segments[2];
        ~State();
    };

    std::optional<std::string> check(std::uint32_t width, std::uint32_t height) const;
    void request(::Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height,
                 std::uint32_t band) const;
    ImageView band(std::uint32_t band, std::uint32_t width, std::uint32_t height) const;

    std::unique_ptr<State> state_;
};

}  // namespace platform::x11
