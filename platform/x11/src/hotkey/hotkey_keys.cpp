// The one table of hotkey keys: W3C key code name and X keysym; a key's number is its place
// in the table plus one.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <cstddef>
#include <utility>

#include "hotkey/hotkey_keysym.h"

namespace platform::x11 {

namespace {

// Maps hotkey keys between three forms: a name, an X keysym and a small number. Everything rests
// on kKeys, where the position of an entry fixes its number, so a HotkeyKey carries only that
// number and entry turns it back into a row. Lookups by character first build or find a key name
// and then go through the lookup by name, so they cannot yield a key that the table lacks. The
// tables are constant, and no call depends on an earlier one.
struct KeyEntry {
    std::string_view name;
    KeySym keysym;
};

// The order matters: KeyA is number 1, KeyZ 26 and Digit0 27. An entry put in the middle renumbers
// all those after it, while one added at the end leaves the existing numbers alone. Letters have
// their lower-case keysyms, the ones an unshifted key gives.
constexpr KeyEntry kKeys[] = {
    {"KeyA", XK_a},
    {"KeyB", XK_b},
    {"KeyC", XK_c},
    {"KeyD", XK_d},
    {"KeyE", XK_e},
    {"KeyF", XK_f},
    {"KeyG", XK_g},
    {"KeyH", XK_h},
    {"KeyI", XK_i},
    {"KeyJ", XK_j},
    {"KeyK", XK_k},
    {"KeyL", XK_l},
    {"KeyM", XK_m},
    {"KeyN", XK_n},
    {"KeyO", XK_o},
    {"KeyP", XK_p},
    {"KeyQ", XK_q},
    {"KeyR", XK_r},
    {"KeyS", XK_s},
    {"KeyT", XK_t},
    {"KeyU", XK_u},
    {"KeyV", XK_v},
    {"KeyW", XK_w},
    {"KeyX", XK_x},
    {"KeyY", XK_y},
    {"KeyZ", XK_z},
    {"Digit0", XK_0},
    {"Digit1", XK_1},
    {"Digit2", XK_2},
    {"Digit3", XK_3},
    {"Digit4", XK_4},
    {"Digit5", XK_5},
    {"Digit6", XK_6},
    {"Digit7", XK_7},
    {"Digit8", XK_8},
    {"Digit9", XK_9},
    {"F1", XK_F1},
    {"F2", XK_F2},
    {"F3", XK_F3},
    {"F4", XK_F4},
    {"F5", XK_F5},
    {"F6", XK_F6},
    {"F7", XK_F7},
    {"F8", XK_F8},
    {"F9", XK_F9},
    {"F10", XK_F10},
    {"F11", XK_F11},
    {"F12", XK_F12},
    {"F13", XK_F13},
    {"F14", XK_F14},
    {"F15", XK_F15},
    {"F16", XK_F16},
    {"F17", XK_F17},
    {"F18", XK_F18},
    {"F19", XK_F19},
    {"F20", XK_F20},
    {"F21", XK_F21},
    {"F22", XK_F22},
    {"F23", XK_F23},
    {"F24", XK_F24},
    {"F25", XK_F25},
    {"F26", XK_F26},
    {"F27", XK_F27},
    {"F28", XK_F28},
    {"F29", XK_F29},
    {"F30", XK_F30},
    {"F31", XK_F31},
    {"F32", XK_F32},
    {"F33", XK_F33},
    {"F34", XK_F34},
    {"F35", XK_F35},
    {"Numpad0", XK_KP_0},
    {"Numpad1", XK_KP_1},
    {"Numpad2", XK_KP_2},
    {"Numpad3", XK_KP_3},
    {"Numpad4", XK_KP_4},
    {"Numpad5", XK_KP_5},
    {"Numpad6", XK_KP_6},
    {"Numpad7", XK_KP_7},
    {"Numpad8", XK_KP_8},
    {"Numpad9", XK_KP_9},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"ArrowUp", XK_Up},
    {"Backspace", XK_BackSpace},
    {"Tab", XK_Tab},
    {"Enter", XK_Return},
    {"Space", XK_space},
    {"Escape", XK_Escape},
    {"Insert", XK_Insert},
    {"Delete", XK_Delete},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
    {"CapsLock", XK_Caps_Lock},
    {"NumLock", XK_Num_Lock},
    {"ContextMenu", XK_Menu},
    {"MetaLeft", XK_Super_L},
    {"MetaRight", XK_Super_R},
    {"Backquote", XK_grave},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
    {"Comma", XK_comma},
    {"Equal", XK_equal},
    {"Minus", XK_minus},
    {"Period", XK_period},
    {"Quote", XK_apostrophe},
    {"Semicolon", XK_semicolon},
    {"Slash", XK_slash},
    {"IntlBackslash", XK_less},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
};

// Punctuation marks and the key that bears them on a US keyboard.
constexpr std::pair<char32_t, std::string_view> kPunctuation[] = {
    {U'`', "Backquote"}, {U'[', "BracketLeft"}, {U']', "BracketRight"}, {U'\\', "Backslash"},
    {U',', "Comma"},     {U'=', "Equal"},       {U'-', "Minus"},        {U'.', "Period"},
    {U'\'', "Quote"},    {U';', "Semicolon"},   {U'/', "Slash"},
};

// Number 0 means no key, and a number past the end is refused too, so callers test for null
// instead of checking the range themselves. Number 1 leads to index 0.
const KeyEntry* entry(HotkeyKey key) {
    if (key.number == 0 || key.number > std::size(kKeys)) return nullptr;
    return &kKeys[key.number - 1];
}

// Changes only A to Z and ignores the locale, which is enough because the names in the table are
// plain ASCII.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length test comes first, so the loop can index both views with one counter and a mere prefix
// such as "F1" does not match "F10".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace

// Gives an empty view for a number outside the table. Otherwise the view points at a string
// literal and stays valid for the whole run.
std::string_view HotkeyKey::name() const {
    const KeyEntry* e = entry(*this);
    return e ? e->name : std::string_view{};
}

// Goes through the table from the start and returns the index plus one, so a key found here never
// has number 0. Upper and lower case are alike: "keyb" finds KeyB at index 1 and gives number 2.
std::optional<HotkeyKey> hotkey_key_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kKeys); ++i)
        if (equal_ignoring_case(kKeys[i].name, name))
            return HotkeyKey{static_cast<std::uint16_t>(i + 1)};
    return std::nullopt;
}

std::optional<HotkeyKey> hotkey_key_from_char(char32_t c) {
    // Both cases of a letter mean the same key: 'q' becomes 'Q', then "KeyQ", which is number 17.
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c >= U'A' && c <= U'Z') {
        const char name[] = {'K', 'e', 'y', static_cast<char>(c)};
        // The array has no terminating zero, so its length is passed explicitly.
        return hotkey_key_from_name(std::string_view(name, sizeof name));
    }
    if (c >= U'0' && c <= U'9') {
        const char name[] = {'D', 'i', 'g', 'i', 't', static_cast<char>(c)};
        return hotkey_key_from_name(std::string_view(name, sizeof name));
    }
    // Only the unshifted marks are listed, so '?' finds nothing although it shares a key with '/'
    // on a US keyboard.
    for (const auto& [mark, key_name] : kPunctuation)
        if (mark == c) return hotkey_key_from_name(key_name);
    return std::nullopt;
}

KeySym hotkey_key_keysym(HotkeyKey key) {
    const KeyEntry* e = entry(key);
    return e ? e->keysym : NoSymbol;
}

}  // namespace platform::x11
