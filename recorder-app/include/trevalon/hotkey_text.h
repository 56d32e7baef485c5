// The marker shortcut and its text forms: the form stored in the settings
// ("shift+control+F8"), the one read back (looser: any case, blanks, synonyms), and the
// French label shown to the player ("Ctrl+Maj+F8").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/global_hotkey.h"
#include "platform/x11/hotkey_keys.h"
#include "recorder_support/result.h"

namespace trevalon {

using platform::x11::HotkeyCombination;
using platform::x11::HotkeyKey;

inline constexpr const char* kHotkeyAloneRefusal =
    "Ajoute Ctrl ou Alt à cette touche (seule, elle gênerait la saisie en jeu).";

struct MarkerHotkey {
    std::string label;
    std::uint32_t modifiers = 0;
    HotkeyKey key;
    std::uint32_t id = 0;

    HotkeyCombination combination() const { return {modifiers, key}; }
};

// F8 without modifiers, labelled "F8".
MarkerHotkey default_marker_hotkey();

// Reads "ctrl + shift + F8", "Alt+a", "meta+Numpad7": words split at "+", trimmed, in any
// case; modifier words and synonyms, then exactly one key (a key code name or the one
// character a key bears). Nothing when the text is not one combination.
std::optional<HotkeyCombination> read_hotkey_text(std::string_view text);

// "shift+", "control+", "alt+", "meta+" as set, in this order, then the key code name.
std::string hotkey_text(const HotkeyCombination& combination);

// A key without Alt, Control or Meta would fire while the player types in the game: only
// F1-F24 and the editing and lock keys may stand alone.
recorder_support::Status<std::string> check_hotkey_alone(std::uint32_t modifiers, HotkeyKey key);

// The French text of a key code name: "KeyA" is "A", "Numpad5" is "Pavé 5", "Enter" is
// "Entrée"; names without a French form stay as they are.
std::string key_label_text(std::string_view key_name);

// "Ctrl+", "Alt+", "Maj+", "Win+" as set, in this order, then `key_text`.
std::string modifier_label(std::uint32_t modifiers, std::string_view key_text);

// The combination with its French label and id.
MarkerHotkey hotkey_label(std::uint32_t modifiers, HotkeyKey key);

// A text of the settings or the environment as a usable marker shortcut: nothing when it
// does not read or a key may not stand alone.
std::optional<MarkerHotkey> parse_marker_hotkey(std::string_view text);

}  // namespace trevalon
