// Draws the pointer (its XFixes image) into a grabbed picture, as a capture with the cursor
// shows it. The cursor image is fetched again only when XFixes says it changed.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/x11/display.h"
#include "platform/x11/owned.h"

#include <X11/extensions/Xfixes.h>

namespace platform::x11 {

class CursorOverlay {
  public:
    // Nothing is drawn when XFixes is missing.
    explicit CursorOverlay(::Display* dpy);

    // True when the event was XFixes telling that the cursor image changed.
    bool handle(const XEvent& event);

    // Blends the cursor over `pixels` (BGRA rows of `stride` bytes, width x height), whose
    // top-left corner is (offset_x, offset_y) of `relative_to` (a window, or the root).
    void draw(std::uint8_t* pixels, std::uint64_t stride, std::uint32_t width, std::uint32_t height,
              ::Window relative_to, int offset_x, int offset_y);

  private:
    ::Display* dpy_;
    int event_base_ = -1;
    bool stale_ = true;
    XPtr<XFixesCursorImage> image_;
};

// Blends one premultiplied-ARGB cursor image whose top-left pixel lands at (left, top).
void blend_cursor(const XFixesCursorImage& cursor, int left, int top, std::uint8_t* pixels,
                  std::uint64_t stride, std::uint32_t width, std::uint32_t height);

}  // namespace platform::x11
