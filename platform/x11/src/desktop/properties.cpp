// Window property reads behind an error trap, so that a window destroyed meanwhile only
// makes the value absent.
#include "platform/x11/properties.h"

#include "platform/x11/owned.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <memory>

#include "recorder_support/text.h"

namespace platform::x11 {

namespace {

// Texts longer than this (in 32-bit units) are cut; titles never come near it.
constexpr long kMaxPropertyLongs = 1 << 16;

// One property value as Xlib returned it: `count` is a number of items of `format` bits, not of
// bytes, and `data` owns the Xlib buffer.
struct RawProperty {
    ::Atom type = None;
    int format = 0;
    unsigned long count = 0;
    XPtr<unsigned char> data;
};

// Common path of the reads below. An absent property, a vanished window and a value of another
// type than the one asked for all give nullopt; a property that exists but is empty gives a value
// with `count` 0.
std::optional<RawProperty> read_raw(::Display* dpy, ::Window window, ::Atom property, ::Atom type) {
    if (property == None) return std::nullopt;
    ErrorTrap trap(dpy);
    RawProperty raw;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(dpy, window, property, 0, kMaxPropertyLongs, False, type,
                                    &raw.type, &raw.format, &raw.count, &after, &data);
    // Ownership is taken before any return below, so the buffer is released on the failing paths
    // too.
    raw.data.reset(data);
    if (trap.check() || status != Success || raw.type == None) return std::nullopt;
    // On a type mismatch the server still answers with success and the real type, but without the
    // data, so the status alone doesn't reveal it.
    if (type != AnyPropertyType && raw.type != type) return std::nullopt;
    return raw;
}

// Latin-1 byte values are Unicode code points, so byte 0xE9 is passed on as U+00E9. The output can
// outgrow the reserved size, since bytes from 0x80 up take two bytes in UTF-8.
std::string latin1_to_utf8(const unsigned char* bytes, unsigned long count) {
    std::string out;
    out.reserve(count);
    for (unsigned long i = 0; i < count; ++i) recorder_support::append_utf8(out, bytes[i]);
    return out;
}

std::optional<std::string> compound_to_utf8(::Display* dpy, const RawProperty& raw) {
    XTextProperty text{raw.data.get(), raw.type, raw.format, raw.count};
    char** list = nullptr;
    int count = 0;
    // Only negative results are failures; a positive one counts characters that couldn't be
    // converted, and the list is still usable. On failure the raw bytes are read as UTF-8 instead.
    if (Xutf8TextPropertyToTextList(dpy, &text, &list, &count) < Success || list == nullptr)
        return recorder_support::utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(raw.data.get()), raw.count));
    std::string out;
    for (int i = 0; i < count; ++i) out += list[i];
    XFreeStringList(list);
    return recorder_support::utf8_lossy(out);
}

}  // namespace

// An empty vector means the property exists without items, so callers must test for that before
// reading the first one.
std::optional<std::vector<unsigned long>> read_cardinals(::Display* dpy, ::Window window,
                                                         ::Atom property, ::Atom type) {
    auto raw = read_raw(dpy, window, property, type);
    // Any other format has narrower items, and the cast below would read past them.
    if (!raw || raw->format != 32) return std::nullopt;
    // Xlib hands format-32 items over as C longs, whatever their size.
    const auto* items = reinterpret_cast<const unsigned long*>(raw->data.get());
    return std::vector<unsigned long>(items, items + raw->count);
}

// Chooses the decoding by the type the property actually has: Latin-1 for STRING, UTF-8 for
// UTF8_STRING, and Xlib's own conversion for the rest. Format 8 makes `count` a byte count.
std::optional<std::string> read_text(::Display* dpy, ::Window window, ::Atom property) {
    auto raw = read_raw(dpy, window, property, AnyPropertyType);
    if (!raw || raw->format != 8) return std::nullopt;
    const auto* bytes = raw->data.get();
    if (raw->type == XA_STRING) return latin1_to_utf8(bytes, raw->count);
    if (raw->type == XInternAtom(dpy, "UTF8_STRING", False))
        return recorder_support::utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(bytes), raw->count));
    return compound_to_utf8(dpy, *raw);
}

// Sets no trap: an error reaches the caller's innermost trap if there is one, and is otherwise
// only logged.
void write_utf8(::Display* dpy, ::Window window, ::Atom property, const std::string& text) {
    XChangeProperty(dpy, window, property, XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
}

}  // namespace platform::x11
