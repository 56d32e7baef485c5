// Shared-memory grabs (MIT-SHM) of 32-bit drawables: the server writes the pixels straight
// into our memory, a whole picture in one request. What a grab left can be shared past the
// image's own life: the segment stays mapped while anyone holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/x11/display.h"
#include "recorder_support/image_view.h"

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
    recorder_support::Result<recorder_support::ImageView, std::string> grab(::Drawable drawable,
                                                                            int x, int y,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height);

    // The last grab, writable (the cursor is drawn into it).
    std::uint8_t* pixels() const;

    // Keeps the segment's memory mapped, with what the last grab left in it, while held; the
    // image must not grab again while any share is held (in_use()).
    // in_use() seeing a share let go on another thread also sees that holder's reads done.
    std::shared_ptr<const void> share() const;
    bool in_use() const;

  private:
    struct Mapping;
    void release();

    ::Display* dpy_ = nullptr;
    XImage* image_ = nullptr;
    // Heap-held: the XImage keeps a pointer to it, which must survive moves.
    std::unique_ptr<XShmSegmentInfo> info_;
    std::shared_ptr<Mapping> mapping_;  // detached from our side when the last holder goes
    bool attached_ = false;
    std::uint32_t capacity_width_ = 0;
    std::uint32_t capacity_height_ = 0;
};

}  // namespace platform::x11
