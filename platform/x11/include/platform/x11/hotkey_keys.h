// The physical keys a system-wide hotkey can use, named by their W3C key code values
// ("KeyA", "Digit1", "F8", "Numpad7", "ArrowUp", ...), each with a number of its own.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::x11 {

struct HotkeyKey {
    std::uint16_t number = 0;  // the key's place in the table, never 0 for a known key

    // The key code name ("F8"); empty for a number the table does not hold.
    std::string_view name() const;

    auto operator<=>(const HotkeyKey&) const = default;
};

// The key with this code name, compared without regard to case ("f8" is F8).
std::optional<HotkeyKey> hotkey_key_from_name(std::string_view name);

// The key that bears this one character: a letter (A is KeyA), a digit (1 is Digit1) or a
// punctuation mark ("-" is Minus, "[" is BracketLeft).
std::optional<HotkeyKey> hotkey_key_from_char(char32_t c);

}  // namespace platform::x11
