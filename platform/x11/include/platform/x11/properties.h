// Reading window properties: raw values, 32-bit lists and texts in any of X11's encodings,
// each absent when the property is missing or the window has gone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/x11/display.h"

namespace platform::x11 {

// Format-32 items of a property of this type (AnyPropertyType accepts any type).
std::optional<std::vector<unsigned long>> read_cardinals(::Display* dpy, ::Window window,
                                                         ::Atom property, ::Atom type);

// A text property as valid UTF-8: UTF8_STRING as is (invalid bytes replaced), STRING from
// Latin-1, COMPOUND_TEXT through Xlib's conversion.
std::optional<std::string> read_text(::Display* dpy, ::Window window, ::Atom property);

// Sets a UTF8_STRING property (used by tests and by our own windows).
void write_utf8(::Display* dpy, ::Window window, ::Atom property, const std::string& text);

}  // namespace platform::x11
