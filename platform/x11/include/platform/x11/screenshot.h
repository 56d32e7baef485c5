// Polling screenshots of a window or a monitor through XShm, as RGBA rows with alpha 255:
// the stand-in for the polling screen-capture library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/shm_image.h"
#include "platform/x11/shot_damage.h"

namespace platform::x11 {

struct ShotSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool same = false;  // the previous shot's size and pixels: the buffer was left as it was
};

// The last shot handed out (rows of width * 4 bytes), which a shot that shows the same
// pixels answers with `same` rather than another copy. When the server reports nothing drawn
// in the shot's rectangle since this Screenshotter last grabbed it, the shot is not read again:
// these pixels are taken to be that grab's.
struct PreviousShot {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class Screenshotter {
  public:
    // Its own connection to $DISPLAY.
    static recorder_support::Result<Screenshotter, std::string> open();

    // The window's current content as rows of width * 4 bytes written into `pixels` (resized
    // to fit; a reused buffer is not reallocated), or `same` when it equals `previous`. It
    // must be shown; a part outside the screen comes out black.
    recorder_support::Result<ShotSize, std::string> window(std::uint32_t window,
                                                           std::vector<std::uint8_t>& pixels,
                                                           PreviousShot previous = {});
    // The monitor's rectangle of the root, looked up again at every shot.
    recorder_support::Result<ShotSize, std::string> monitor(std::uint32_t id,
                                                            std::vector<std::uint8_t>& pixels,
                                                            PreviousShot previous = {});

    // Whether this id is among the top-level windows (windows.h) or the monitors
    // (monitors.h) now; fails when the list cannot be read.
    recorder_support::Result<bool, std::string> has_window(std::uint32_t id) const;
    recorder_support::Result<bool, std::string> has_monitor(std::uint32_t id) const;

    // The display this takes its shots of, and whether its connection was lost: every shot
    // fails from then on.
    std::string display_name() const;
    bool display_lost() const { return dpy_.is_broken(); }

  private:
    explicit Screenshotter(DisplayConnection dpy) : dpy_(std::move(dpy)), damage_(dpy_) {}
    recorder_support::Result<ShotSize, std::string> window_shot(std::uint32_t window,
                                                                std::vector<std::uint8_t>& pixels,
                                                                PreviousShot previous);
    recorder_support::Result<ShotSize, std::string> monitor_shot(std::uint32_t id,
                                                                 std::vector<std::uint8_t>& pixels,
                                                                 PreviousShot previous);
    // Grabs (x, y, width, height) of the drawable; the view lives until the next grab.
    recorder_support::Result<recorder_support::ImageView, std::string> grab(::Drawable drawable,
                                                                            Visual* visual,
                                                                            int depth, int x, int y,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height);

    DisplayConnection dpy_;
    ShotDamage damage_;
    ShmImage image_;
    Visual* image_visual_ = nullptr;
    int image_depth_ = 0;
};

// BGRX rows (as X delivers them) to RGBA rows of `dest_stride` bytes with alpha 255.
void bgrx_to_rgba(const std::uint8_t* src, std::uint64_t src_stride, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* dest, std::uint64_t dest_stride);

// Whether bgrx_to_rgba() of these rows would write exactly the RGBA rows at `rgba`. Stops at
// the first row that differs, so a changed picture costs little more than its first rows.
bool bgrx_equals_rgba(const std::uint8_t* src, std::uint64_t src_stride, std::uint32_t width,
                      std::uint32_t height, const std::uint8_t* rgba, std::uint64_t rgba_stride);

// Every pixel (R, G, B, A) = (0, 0, 0, 255).
void fill_opaque_black(std::vector<std::uint8_t>& pixels);

}  // namespace platform::x11
