// Taking a new marker shortcut from the keyboard: the presses of a frame become a new
// registered hotkey (saved in the settings), a message, or a cancel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recorder_support/clock.h"
#include "trevalon/marker_hotkey.h"
#include "trevalon/settings.h"
#include "trevalon/ui/ground/key_presses.h"
#include "trevalon/ui/panels/notices.h"

namespace trevalon::ui {

// The code a key may be registered with: letters, digits, F1-F24, editing keys and the
// listed punctuation; none for every other key.
std::optional<HotkeyKey> capture_code(std::string_view key);

// The French name of a logical key: "a" is "A", "F8" is "F8", "Enter" is "Entrée".
std::string key_display_name(std::string_view logical);

struct CaptureCancelled {};
struct CaptureMessage {
    std::string text;
};
struct CaptureAccepted {};
using CaptureOutcome =
    std::variant<std::monostate, CaptureCancelled, CaptureMessage, CaptureAccepted>;

using RegisterHotkey =
    std::function<recorder_support::Status<std::string>(const HotkeyCombination&)>;

// Handles the presses in order until one ends the capture; updates the hotkey state.
CaptureOutcome handle_captured_presses(HotkeyState& state,
                                       const std::vector<CapturedPress>& presses,
                                       const RegisterHotkey& register_hotkey);

// Replaces CR and LF by one space each, then stores the value.
void insert_single_line(Settings& settings, const std::string& key, std::string_view value);

// The outcome's effect on the status text, the settings (written on a new shortcut) and the
// notices.
void finish_capture(const CaptureOutcome& outcome, const MarkerHotkey& current,
                    std::optional<std::string>& shortcut_status, Settings& settings,
                    const std::optional<std::filesystem::path>& settings_path,
                    std::vector<Notice>& notices, recorder_support::Instant now);

// Started by the shortcut panel: the current hotkey is unregistered, stale presses dropped.
void begin_shortcut_capture(HotkeyState& hotkey);

// What the capture reads and writes of the application.
struct ShortcutCaptureFields {
    HotkeyState& hotkey;
    std::optional<std::string>& shortcut_status;
    Settings& settings;
    const std::optional<std::filesystem::path>& settings_path;
    std::vector<Notice>& notices;
};
// Step 1 of the frame, only while capturing: takes every key of the frame away from the GUI.
void run_shortcut_capture(const ShortcutCaptureFields& capture, recorder_support::Instant now);

}  // namespace trevalon::ui
