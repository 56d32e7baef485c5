// Polling screenshots of a window or a monitor through XShm, as RGBA rows with alpha 255:
// the stand-in for the polling screen-capture library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/shm_image.h"

namespace platform::x11 {

struct ShotSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class Screenshotter {
  public:
    // Its own connection to $DISPLAY.
    static recorder_support::Result<Screenshotter, std::string> open();

    // The window's current content (it must be shown and on the screen), as rows of
    // width * 4 bytes written into `pixels` (resized to fit; a reused buffer is not
    // reallocated).
    recorder_support::Result<ShotSize, std::string> window(::Window window,
                                                           std::vector<std::uint8_t>& pixels);
    // The monitor's rectangle of the root, looked up again at every shot.
    recorder_support::Result<ShotSize, std::string> monitor(std::uint32_t id,
                                                            std::vector<std::uint8_t>& pixels);

    ::Display* display() const { return dpy_.get(); }

  private:
    explicit Screenshotter(DisplayConnection dpy) : dpy_(std::move(dpy)) {}
    recorder_support::Result<ShotSize, std::string> shot(::Drawable drawable, Visual* visual,
                                                         int depth, int x, int y,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::vector<std::uint8_t>& pixels);

    DisplayConnection dpy_;
    ShmImage image_;
    Visual* image_visual_ = nullptr;
    int image_depth_ = 0;
};

// BGRX rows (as X delivers them) to tightly packed RGBA with alpha 255.
void bgrx_to_rgba(const std::uint8_t* src, std::uint64_t src_stride, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* dest);

}  // namespace platform::x11
