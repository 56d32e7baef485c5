// Cursor compositing: XFixes hands premultiplied ARGB, one pixel per unsigned long; the
// pointer's position comes from one XQueryPointer per picture.
#include "platform/x11/cursor_overlay.h"

#include <algorithm>

namespace platform::x11 {

// Paints the X cursor onto a BGRX picture: a cursor event marks the cached shape stale, and the
// next draw fetches it again, asks the server for the pointer's place and blends the clipped shape
// in. An event base of -1, left when XFixes is absent, makes both handling and drawing do nothing.
// Shape changes reach the cache through handle(), so the code reading the connection must pass its
// events there.
CursorOverlay::CursorOverlay(::Display* dpy) : dpy_(dpy) {
    int error_base = 0;
    if (!XFixesQueryExtension(dpy_, &event_base_, &error_base)) {
        event_base_ = -1;
        return;
    }
    XFixesSelectCursorInput(dpy_, DefaultRootWindow(dpy_), XFixesDisplayCursorNotifyMask);
}

bool CursorOverlay::handle(const XEvent& event) {
    if (event_base_ < 0 || event.type != event_base_ + XFixesCursorNotify) return false;
    stale_ = true;
    return true;
}

void CursorOverlay::draw(std::uint8_t* pixels, std::uint64_t stride, std::uint32_t width,
                         std::uint32_t height, ::Window relative_to, int offset_x, int offset_y) {
    if (event_base_ < 0) return;
    if (stale_ || !image_) {
        image_.reset(XFixesGetCursorImage(dpy_));
        stale_ = false;
    }
    if (!image_) return;
    ::Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy_, relative_to, &root, &child, &root_x, &root_y, &x, &y, &mask)) return;
    // The hotspot is the shape's pixel under the pointer: x = 100, xhot = 4 and offset_x = 10 put
    // the left edge at 86.
    blend_cursor(*image_, x - image_->xhot - offset_x, y - image_->yhot - offset_y, pixels, stride,
                 width, height);
}

void blend_cursor(const XFixesCursorImage& cursor, int left, int top, std::uint8_t* pixels,
                  std::uint64_t stride, std::uint32_t width, std::uint32_t height) {
    const int cw = cursor.width;
    const int ch = cursor.height;
    // Bounds count in cursor pixels: left = -5 starts at column 5, and a shape wholly outside
    // gives empty loops.
    const int x0 = std::max(0, -left);
    const int y0 = std::max(0, -top);
    const int x1 = std::min(cw, static_cast<int>(width) - left);
    const int y1 = std::min(ch, static_cast<int>(height) - top);
    for (int cy = y0; cy < y1; ++cy) {
        auto* row = pixels + stride * static_cast<std::uint64_t>(top + cy);
        for (int cx = x0; cx < x1; ++cx) {
            auto argb = static_cast<std::uint32_t>(cursor.pixels[cy * cw + cx]);
            std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            std::uint8_t* px = row + static_cast<std::uint64_t>(left + cx) * 4;
            std::uint32_t inv = 255 - a;
            // Colour is already multiplied by alpha: 128 at alpha 128 over 200 gives 128 + 99 =
            // 227.
            px[0] = static_cast<std::uint8_t>((argb & 0xFF) + px[0] * inv / 255);
            px[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xFF) + px[1] * inv / 255);
            px[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xFF) + px[2] * inv / 255);
            px[3] = 255;
        }
    }
}

}  // namespace platform::x11
