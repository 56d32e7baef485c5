// Reading, writing and labelling marker shortcuts.
#include "trevalon/hotkey_text.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "recorder_support/text.h"

namespace trevalon {

namespace x11 = platform::x11;
using recorder_support::err;
using recorder_support::ok_unit;

namespace {

// Changes only a to z, whatever the locale; other bytes, those of multi-byte characters included,
// pass unchanged.
std::string ascii_upper(std::string_view word) {
    std::string upper(word);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The names are in upper case because modifier_of compares them with an upper-cased word. The
// combined command-or-control forms mean Control here, while CMD alone means Meta.
constexpr std::pair<std::string_view, std::uint32_t> kModifierWords[] = {
    {"ALT", x11::kHotkeyAlt},
    {"OPTION", x11::kHotkeyAlt},
    {"CTRL", x11::kHotkeyControl},
    {"CONTROL", x11::kHotkeyControl},
    {"CMDORCTRL", x11::kHotkeyControl},
    {"CMDORCONTROL", x11::kHotkeyControl},
    {"COMMANDORCTRL", x11::kHotkeyControl},
    {"COMMANDORCONTROL", x11::kHotkeyControl},
    {"SHIFT", x11::kHotkeyShift},
    {"META", x11::kHotkeyMeta},
    {"SUPER", x11::kHotkeyMeta},
    {"CMD", x11::kHotkeyMeta},
    {"COMMAND", x11::kHotkeyMeta},
};

std::optional<std::uint32_t> modifier_of(std::string_view word) {
    const std::string upper = ascii_upper(word);
    for (const auto& [name, bit] : kModifierWords)
        if (name == upper) return bit;
    return std::nullopt;
}

// A word of exactly one code point is looked up as a character, so é counts as one although it
// takes two bytes; a longer word is looked up as a key name. The only caller never passes an empty
// word.
std::optional<HotkeyKey> key_of(std::string_view word) {
    std::size_t i = 0;
    const char32_t first = recorder_support::next_code_point(word, i);
    if (i == word.size()) return x11::hotkey_key_from_char(first);
    return x11::hotkey_key_from_name(word);
}

// Keys accepted without a modifier. They are compared with key.name() as it stands, so case
// matters.
constexpr std::string_view kAloneKeys[] = {
    "F1",  "F2",     "F3",       "F4",          "F5",         "F6",    "F7",     "F8",     "F9",
    "F10", "F11",    "F12",      "F13",         "F14",        "F15",   "F16",    "F17",    "F18",
    "F19", "F20",    "F21",      "F22",         "F23",        "F24",   "Insert", "Delete", "Home",
    "End", "PageUp", "PageDown", "PrintScreen", "ScrollLock", "Pause",
};

constexpr std::pair<std::string_view, std::string_view> kKeyTexts[] = {
    {"ArrowDown", "↓"},
    {"ArrowLeft", "←"},
    {"ArrowRight", "→"},
    {"ArrowUp", "↑"},
    {"Backspace", "Retour arrière"},
    {"Enter", "Entrée"},
    {"Space", "Espace"},
    {"Insert", "Inser"},
    {"Delete", "Suppr"},
    {"Home", "Début"},
    {"End", "Fin"},
    {"PageUp", "Page préc."},
    {"PageDown", "Page suiv."},
    {"Backquote", "`"},
    {"BracketLeft", "["},
    {"BracketRight", "]"},
    {"Backslash", "\\"},
    {"Comma", ","},
    {"Equal", "="},
    {"Period", "."},
    {"Semicolon", ";"},
    {"Slash", "/"},
    {"Minus", "\u2212"},
    {"ContextMenu", "Menu"},
    {"MetaLeft", "SuperLeft"},
    {"MetaRight", "SuperRight"},
    {"FnLock", "Fn"},
};

}  // namespace

MarkerHotkey default_marker_hotkey() {
    // The dereference relies on the platform lookup knowing F8, which is also in kAloneKeys and so
    // may stand without a modifier.
    return hotkey_label(0, *x11::hotkey_key_from_name("F8"));
}

// Splits at each plus sign and takes every part as a modifier or as the single key, in any order:
// "ctrl + shift+F8" sets two bits and the key F8. A repeated modifier changes nothing, since the
// bits are or-ed. An empty part, a second key, an unknown word or a missing key gives no result.
std::optional<HotkeyCombination> read_hotkey_text(std::string_view text) {
    std::uint32_t modifiers = 0;
    std::optional<HotkeyKey> key;
    for (;;) {
        const std::size_t plus = text.find('+');
        // Without a further plus sign the position is npos and substr takes the whole rest; the
        // loop ends after this part.
        const std::string_view word = recorder_support::trim(text.substr(0, plus));
        if (word.empty()) return std::nullopt;
        if (auto bit = modifier_of(word)) {
            modifiers |= *bit;
        } else {
            if (key) return std::nullopt;  // two keys
            key = key_of(word);
            if (!key) return std::nullopt;
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    if (!key) return std::nullopt;
    return HotkeyCombination{modifiers, *key};
}

// The fixed order gives equal combinations equal text, and the modifier words are ones that
// modifier_of accepts, so read_hotkey_text can take them back.
std::string hotkey_text(const HotkeyCombination& combination) {
    std::string text;
    if (combination.modifiers & x11::kHotkeyShift) text += "shift+";
    if (combination.modifiers & x11::kHotkeyControl) text += "control+";
    if (combination.modifiers & x11::kHotkeyAlt) text += "alt+";
    if (combination.modifiers & x11::kHotkeyMeta) text += "meta+";
    text += combination.key.name();
    return text;
}

recorder_support::Status<std::string> check_hotkey_alone(std::uint32_t modifiers, HotkeyKey key) {
    // Shift is left out of the mask, so Shift with a letter is refused like the letter alone,
    // while Shift+F8 passes through the list below.
    if (modifiers & (x11::kHotkeyAlt | x11::kHotkeyControl | x11::kHotkeyMeta)) return ok_unit();
    for (std::string_view name : kAloneKeys)
        if (key.name() == name) return ok_unit();
    return err(std::string(kHotkeyAloneRefusal));
}

// KeyA becomes A, Digit5 becomes 5 and Numpad7 becomes Pavé 7. The prefixes are tried before the
// table, and a name that neither covers is returned unchanged.
std::string key_label_text(std::string_view name) {
    auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
        // The strict comparison keeps a bare prefix from yielding an empty label.
        if (name.size() > prefix.size() && name.starts_with(prefix))
            return name.substr(prefix.size());
        return std::nullopt;
    };
    if (auto rest = rest_after("Key")) return std::string(*rest);
    if (auto rest = rest_after("Digit")) return std::string(*rest);
    if (auto rest = rest_after("Numpad")) return fmt::format("Pavé {}", *rest);
    for (const auto& [key_name, text] : kKeyTexts)
        if (key_name == name) return std::string(text);
    return std::string(name);
}

// For display only: Maj and Win are not in the modifier table, and the order differs from that of
// hotkey_text.
std::string modifier_label(std::uint32_t modifiers, std::string_view key_text) {
    std::string label;
    if (modifiers & x11::kHotkeyControl) label += "Ctrl+";
    if (modifiers & x11::kHotkeyAlt) label += "Alt+";
    if (modifiers & x11::kHotkeyShift) label += "Maj+";
    if (modifiers & x11::kHotkeyMeta) label += "Win+";
    label += key_text;
    return label;
}

// Does not check whether the key may stand alone; parse_marker_hotkey does so before calling.
MarkerHotkey hotkey_label(std::uint32_t modifiers, HotkeyKey key) {
    const HotkeyCombination combination{modifiers, key};
    return MarkerHotkey{modifier_label(modifiers, key_label_text(key.name())), modifiers, key,
                        combination.id()};
}

std::optional<MarkerHotkey> parse_marker_hotkey(std::string_view text) {
    const auto combination = read_hotkey_text(recorder_support::trim(text));
    if (!combination) return std::nullopt;
    if (!check_hotkey_alone(combination->modifiers, combination->key)) return std::nullopt;
    return hotkey_label(combination->modifiers, combination->key);
}

}  // namespace trevalon
