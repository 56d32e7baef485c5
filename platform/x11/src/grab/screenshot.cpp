// Polling screenshots: one reusable XShm image, grown when a bigger shot is asked for, and no
// read at all of a rectangle in which the server reports nothing drawn since its last grab.
#include "platform/x11/screenshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/x11/display_loss.h"
#include "platform/x11/monitors.h"
#include "platform/x11/windows.h"

namespace platform::x11 {

using recorder_support::err;

namespace {

// Takes single pictures of a window or monitor as RGBA, or answers that the caller's previous
// picture still holds. A request finds the target's rectangle, reads the waiting damage events and
// returns at once if they show nothing drawn there. Otherwise it resets the damage, grabs into the
// shared-memory image, compares with the previous picture and converts what differs into the
// caller's vector. A shot that fails along this path forgets the damage state, so that the next
// one reads the screen again.
constexpr std::uint32_t kSampledRowStep = 32;

// Must hold before the previous pixels are read: they carry no length of their own, and the
// comparisons run over width * 4 * height bytes. Null pixels mean there is no earlier picture.
bool fits(const PreviousShot& previous, ShotSize size) {
    return previous.pixels != nullptr && previous.width == size.width &&
           previous.height == size.height;
}

// Whether a whole grab of `size` shows exactly the previous shot.
bool same_as(const PreviousShot& previous, ShotSize size, const recorder_support::ImageView& view) {
    return fits(previous, size) && bgrx_equals_rgba(view.data, view.stride, view.width, view.height,
                                                    previous.pixels, std::uint64_t{size.width} * 4);
}

}  // namespace

recorder_support::Result<Screenshotter, std::string> Screenshotter::open() {
    auto dpy = DisplayConnection::open();
    if (!dpy) return err(dpy.error().message());
    if (!XShmQueryExtension(*dpy))
        return err(std::string("extension MIT-SHM (mémoire partagée) absente de cet affichage"));
    return Screenshotter(std::move(dpy).value());
}

recorder_support::Result<bool, std::string> Screenshotter::has_window(std::uint32_t id) const {
    auto windows = list_top_level_windows(dpy_);
    if (!windows) return err(windows.error());
    // A Window is an unsigned long, wider than 32 bits on usual 64-bit systems, so it is narrowed
    // to the type of `id` first.
    return std::any_of(windows->begin(), windows->end(),
                       [&](::Window w) { return static_cast<std::uint32_t>(w) == id; });
}

recorder_support::Result<bool, std::string> Screenshotter::has_monitor(std::uint32_t id) const {
    auto monitors = list_monitors(dpy_);
    if (!monitors) return err(monitors.error());
    return std::any_of(monitors->begin(), monitors->end(),
                       [&](const MonitorInfo& m) { return m.id == id; });
}

std::string Screenshotter::display_name() const {
    const char* name = DisplayString(dpy_.get());
    return name != nullptr ? name : "";
}

recorder_support::Result<ShotSize, std::string> Screenshotter::window(
    std::uint32_t window, std::vector<std::uint8_t>& pixels, PreviousShot previous) {
    // Asked first, so that no request goes out on a connection already known to be lost.
    if (display_lost()) return err(display_lost_message(display_name()));
    auto shot = window_shot(window, pixels, previous);
    // The failure may come after before_grab() recorded this place as grabbed. Keeping that record
    // would let the next call answer "unchanged" for a picture the caller never received.
    if (!shot) damage_.forget();
    return shot;
}

recorder_support::Result<ShotSize, std::string> Screenshotter::monitor(
    std::uint32_t id, std::vector<std::uint8_t>& pixels, PreviousShot previous) {
    if (display_lost()) return err(display_lost_message(display_name()));
    auto shot = monitor_shot(id, pixels, previous);
    if (!shot) damage_.forget();
    return shot;
}

recorder_support::Result<ShotSize, std::string> Screenshotter::window_shot(
    std::uint32_t window, std::vector<std::uint8_t>& pixels, PreviousShot previous) {
    XWindowAttributes attrs{};
    int root_x = 0, root_y = 0;
    bool found = false;
    {
        // The window can vanish between two requests. The trap turns the resulting X error into
        // "not found", even when the attributes were read and the translation failed afterwards.
        ErrorTrap trap(dpy_);
        found = XGetWindowAttributes(dpy_, window, &attrs) != 0;
        ::Window child = None;
        // Attribute coordinates are relative to the parent, often a window manager's frame, so the
        // origin is translated to the root.
        if (found) XTranslateCoordinates(dpy_, window, dpy_.root(), 0, 0, &root_x, &root_y, &child);
        if (trap.check()) found = false;
    }
    // Read after the round trips above, which also bring in damage events the server sent before
    // its replies. It comes ahead of the error returns so that the queue is drained on those paths
    // too.
    damage_.read_events();
    if (!found) return err(fmt::format("fenêtre {:#x} introuvable", window));
    if (attrs.map_state != IsViewable) {
        return err(fmt::format("fenêtre {:#x} non affichée", window));
    }
    // X only reads what lies on the screen: grab that part, the rest stays black.
    const int width = attrs.width, height = attrs.height;
    // The four edges are relative to the window. On a 1920-wide screen, an 800-wide window at
    // root_x = -100 gives left = 100 and right = 800; at root_x = 1500 it gives left = 0 and right
    // = 420.
    const int left = std::max(0, -root_x);
    const int top = std::max(0, -root_y);
    const int right = std::min(width, DisplayWidth(dpy_.get(), dpy_.screen()) - root_x);
    const int bottom = std::min(height, DisplayHeight(dpy_.get(), dpy_.screen()) - root_y);
    if (right <= left || bottom <= top) {
        return err(fmt::format("fenêtre {:#x} hors de l'écran", window));
    }
    const ShotSize size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    const bool whole = left == 0 && top == 0 && right == width && bottom == height;
    const ShotPlace place{true, window, Rect{root_x, root_y, size.width, size.height}};
    // Both tests are needed: the damage speaks of the last grab, while the caller may bring no
    // picture or one of another size. `pixels` is left untouched on this path.
    if (whole && fits(previous, size) && damage_.unchanged(place))
        return ShotSize{size.width, size.height, true};
    // Reset before the grab, not after: something drawn between the two then counts as new damage
    // and costs one more grab, where the other order would lose the change.
    if (whole)
        damage_.before_grab(place);
    else
        damage_.forget();
    auto view =
        grab(window, attrs.visual, attrs.depth, left, top, static_cast<std::uint32_t>(right - left),
             static_cast<std::uint32_t>(bottom - top));
    if (!view) return err(view.error());
    const std::uint64_t stride = std::uint64_t{size.width} * 4;
    // The damage record stays in place here, so the next call can skip the grab if nothing more is
    // drawn.
    if (whole && same_as(previous, size, *view)) return ShotSize{size.width, size.height, true};
    pixels.resize(stride * size.height);
    // Painted before the conversion, which then overwrites the visible part and leaves black
    // margins.
    if (!whole) fill_opaque_black(pixels);
    // The destination starts at the visible part's corner: for a 100-wide window with top = 10 and
    // left = 5, that is byte 400 * 10 + 20 = 4020. Rows still advance by the full window's stride.
    bgrx_to_rgba(view->data, view->stride, view->width, view->height,
                 pixels.data() + stride * static_cast<std::uint64_t>(top) +
                     static_cast<std::uint64_t>(left) * 4,
                 stride);
    // A window partly off the screen is compared once whole: rare, and never torn.
    if (!whole && previous.pixels != nullptr && previous.width == size.width &&
        previous.height == size.height &&
        std::memcmp(previous.pixels, pixels.data(), pixels.size()) == 0)
        return ShotSize{size.width, size.height, true};
    return size;
}

recorder_support::Result<ShotSize, std::string> Screenshotter::monitor_shot(
    std::uint32_t id, std::vector<std::uint8_t>& pixels, PreviousShot previous) {
    auto found = find_monitor_bounds(dpy_, id);
    damage_.read_events();
    // A failed query and an id that matches no monitor give the caller the same answer.
    if (!found || !*found) return err(fmt::format("écran {} introuvable", id));
    const Rect& b = **found;
    if (b.width == 0 || b.height == 0) return err(std::string("zone vide"));
    // The leading false marks a monitor, so an equal number used as a window id does not stand for
    // the same place.
    const ShotPlace place{false, id, b};
    if (fits(previous, ShotSize{b.width, b.height}) && damage_.unchanged(place))
        return ShotSize{b.width, b.height, true};
    damage_.before_grab(place);
    const int depth = DefaultDepth(dpy_.get(), dpy_.screen());
    // A monitor is a rectangle of the root window, hence the root's visual and depth and the
    // monitor's own origin.
    auto view = grab(dpy_.root(), DefaultVisual(dpy_.get(), dpy_.screen()), depth, b.x, b.y,
                     b.width, b.height);
    if (!view) return err(view.error());
    if (same_as(previous, ShotSize{b.width, b.height}, *view))
        return ShotSize{b.width, b.height, true};
    const std::uint64_t stride = std::uint64_t{b.width} * 4;
    pixels.resize(stride * b.height);
    bgrx_to_rgba(view->data, view->stride, view->width, view->height, pixels.data(), stride);
    return ShotSize{b.width, b.height};
}

recorder_support::Result<recorder_support::ImageView, std::string> Screenshotter::grab(
    ::Drawable drawable, Visual* visual, int depth, int x, int y, std::uint32_t width,
    std::uint32_t height) {
    if (width == 0 || height == 0) return err(std::string("zone vide"));
    // One image serves shots of many sizes, so a smaller one reuses it as it is. The returned view
    // points into that image: it must be consumed before the next grab overwrites or replaces it.
    if (visual != image_visual_ || depth != image_depth_ || width > image_.width() ||
        height > image_.height()) {
        // Neither side shrinks: after a 1920x1080 image, an 800x1200 shot makes one of 1920x1200,
        // and alternating between the two sizes then allocates nothing more.
        auto fresh = ShmImage::create(dpy_, visual, depth, std::max(width, image_.width()),
                                      std::max(height, image_.height()));
        // The old image and its visual and depth are still in place here, so a failed creation
        // leaves them consistent.
        if (!fresh) return err(fresh.error());
        image_ = std::move(fresh).value();
        image_visual_ = visual;
        image_depth_ = depth;
    }
    return image_.grab(drawable, x, y, width, height);
}

// Compares without converting into a buffer: source pixels are swizzled in registers and set
// against the RGBA ones. The source's X byte is ignored and counts as 255, so an RGBA pixel with
// another alpha is a difference. For 1080 rows the first pass looks at 34; equality is declared
// after the second pass has read every row.
bool bgrx_equals_rgba(const std::uint8_t* src, std::uint64_t src_stride, std::uint32_t width,
                      std::uint32_t height, const std::uint8_t* rgba, std::uint64_t rgba_stride) {
    using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
    const Pixels4 alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    // Sparse rows first: most changes show there, long before a full pass.
    for (std::uint32_t step : {kSampledRowStep, 1u})
        for (std::uint32_t row = 0; row < height; row += step) {
            const std::uint8_t* in = src + src_stride * row;
            const std::uint8_t* seen = rgba + rgba_stride * row;
            Pixels4 diff = {0, 0, 0, 0};
            std::uint32_t i = 0;
            for (; i + 4 <= width; i += 4) {
                Pixels4 v, w;
                std::memcpy(&v, in + i * 4, 16);
                std::memcpy(&w, seen + i * 4, 16);
                // XOR leaves zero bits where pixels agree, and OR gathers the differences, so a
                // row needs a single test at its end.
                diff |= (alpha | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu)) ^ w;
            }
            std::uint32_t rest = 0;
            for (; i < width; ++i) {
                std::uint32_t v, w;
                std::memcpy(&v, in + i * 4, 4);
                std::memcpy(&w, seen + i * 4, 4);
                rest |=
                    (0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu)) ^ w;
            }
            if ((diff[0] | diff[1] | diff[2] | diff[3] | rest) != 0) return false;
        }
    return true;
}

// The vector must already have its final size. Alpha has to be 255, which plain zero bytes would
// not give.
void fill_opaque_black(std::vector<std::uint8_t>& pixels) {
    const std::uint8_t black[4] = {0, 0, 0, 0xFF};
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) std::memcpy(&pixels[i], black, 4);
}

void bgrx_to_rgba(const std::uint8_t* src, std::uint64_t src_stride, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* dest, std::uint64_t dest_stride) {
    // Four pixels at a time through a vector type: the compiler does not vectorise at -O2.
    using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
    const Pixels4 alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    auto swap = [&](auto v) {  // little-endian B G R X -> R G B A
        // For example 0x00112233, bytes 33 22 11 00 in memory, becomes 0xFF332211, bytes 11 22 33
        // FF.
        return alpha | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
    };
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* in = src + src_stride * row;
        std::uint8_t* out = dest + dest_stride * row;
        std::uint32_t i = 0;
        // Copies through memcpy because rows need not be aligned to 16 bytes. A width of 1366
        // takes 341 vectors, and the scalar loop does the last two pixels.
        for (; i + 4 <= width; i += 4) {
            Pixels4 v;
            std::memcpy(&v, in + i * 4, 16);
            v = swap(v);
            std::memcpy(out + i * 4, &v, 16);
        }
        for (; i < width; ++i) {
            std::uint32_t v;
            std::memcpy(&v, in + i * 4, 4);
            v = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
            std::memcpy(out + i * 4, &v, 4);
        }
    }
}

}  // namespace platform::x11
