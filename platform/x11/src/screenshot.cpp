// Polling screenshots: one reusable XShm image, grown when a bigger shot is asked for.
#include "platform/x11/screenshot.h"

#include <fmt/format.h>

#include <cstring>

#include "platform/x11/monitors.h"

namespace platform::x11 {

using recorder_support::err;

// Takes pictures of a window or a monitor over a connection of its own and delivers them as RGBA
// bytes. window and monitor only work out the drawable, visual, depth and area; both end in shot,
// which keeps its shared-memory image from one call to the next and has bgrx_to_rgba fill the
// caller's buffer. A failure comes back as text, and the caller's buffer is then unchanged.
recorder_support::Result<Screenshotter, std::string> Screenshotter::open() {
    auto dpy = DisplayConnection::open();
    if (!dpy) return err(dpy.error().message());
    if (!XShmQueryExtension(*dpy)) return err(std::string("extension MIT-SHM absente"));
    return Screenshotter(std::move(dpy).value());
}

recorder_support::Result<ShotSize, std::string> Screenshotter::window(
    ::Window window, std::vector<std::uint8_t>& pixels) {
    XWindowAttributes attrs{};
    bool found = false;
    {
        // The window may vanish at any moment; the trap takes the resulting BadWindow so that it
        // becomes an ordinary error result.
        ErrorTrap trap(dpy_);
        found = XGetWindowAttributes(dpy_, window, &attrs) != 0;
        if (trap.check()) found = false;
    }
    if (!found) return err(fmt::format("fenêtre {:#x} introuvable", window));
    // X refuses to read the image of a window that is not viewable, so this is reported before
    // trying.
    if (attrs.map_state != IsViewable)
        return err(fmt::format("fenêtre {:#x} non affichée", window));
    return shot(window, attrs.visual, attrs.depth, 0, 0, static_cast<std::uint32_t>(attrs.width),
                static_cast<std::uint32_t>(attrs.height), pixels);
}

recorder_support::Result<ShotSize, std::string> Screenshotter::monitor(
    std::uint32_t id, std::vector<std::uint8_t>& pixels) {
    auto found = find_monitor(dpy_, id);
    if (!found) return err(fmt::format("écran {} introuvable", id));
    const Rect& b = found->bounds;
    // A monitor is read as a part of the root window, hence the root's visual and depth and an
    // offset.
    return shot(dpy_.root(), DefaultVisual(dpy_.get(), dpy_.screen()),
                DefaultDepth(dpy_.get(), dpy_.screen()), b.x, b.y, b.width, b.height, pixels);
}

recorder_support::Result<ShotSize, std::string> Screenshotter::shot(
    ::Drawable drawable, Visual* visual, int depth, int x, int y, std::uint32_t width,
    std::uint32_t height, std::vector<std::uint8_t>& pixels) {
    if (width == 0 || height == 0) return err(std::string("zone vide"));
    if (visual != image_visual_ || depth != image_depth_ || width > image_.width() ||
        height > image_.height()) {
        // Each side only grows: after an 800x600 image, a 640x900 shot makes one of 800x900, and
        // both sizes then fit without a new segment.
        auto fresh = ShmImage::create(dpy_, visual, depth, std::max(width, image_.width()),
                                      std::max(height, image_.height()));
        if (!fresh) return err(fresh.error());
        image_ = std::move(fresh).value();
        image_visual_ = visual;
        image_depth_ = depth;
    }
    auto view = image_.grab(drawable, x, y, width, height);
    if (!view) return err(view.error());
    // The buffer takes exactly this shot's size, four bytes per pixel without row padding, even
    // when the image is larger.
    pixels.resize(std::size_t{width} * height * 4);
    bgrx_to_rgba(view->data, view->stride, width, height, pixels.data());
    return ShotSize{width, height};
}

void bgrx_to_rgba(const std::uint8_t* src, std::uint64_t src_stride, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* dest) {
    // Four pixels at a time through a vector type: the compiler does not vectorise at -O2.
    using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
    const Pixels4 alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    auto swap = [&](auto v) {  // little-endian B G R X -> R G B A
        // Blue 0x10, green 0x20 and red 0x30 load as 0x00302010 and become 0xFF102030, which is
        // stored as the bytes 30 20 10 FF.
        return alpha | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
    };
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* in = src + src_stride * row;
        std::uint8_t* out = dest + std::size_t{width} * 4 * row;
        std::uint32_t i = 0;
        for (; i + 4 <= width; i += 4) {
            Pixels4 v;
            // memcpy works at any address, while a direct vector load would need both rows aligned
            // to 16 bytes.
            std::memcpy(&v, in + i * 4, 16);
            v = swap(v);
            std::memcpy(out + i * 4, &v, 16);
        }
        // Handles the last zero to three pixels of a row: at width 10, the vector loop does eight
        // and this one two.
        for (; i < width; ++i) {
            std::uint32_t v;
            std::memcpy(&v, in + i * 4, 4);
            v = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
            std::memcpy(out + i * 4, &v, 4);
        }
    }
}

}  // namespace platform::x11
