// The window's marker hotkey: which shortcut applies at start, its registration with the
// system, and the presses it turns into events for the window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/global_hotkey.h"
#include "recorder_support/channel.h"
#include "recorder_support/result.h"
#include "recorder_support/wake.h"
#include "trevalon/hotkey_text.h"
#include "trevalon/settings.h"

namespace trevalon {

// One press of a registered hotkey, with the wall-clock time of the press as a FILETIME.
struct HotkeyEvent {
    std::uint32_t id = 0;
    std::uint32_t time_low = 0;
    std::uint32_t time_high = 0;

    std::uint64_t filetime() const { return (std::uint64_t{time_high} << 32) | time_low; }
};

struct HotkeyState {
    std::unique_ptr<platform::x11::GlobalHotkeyManager> manager;  // none when it failed
    recorder_support::Receiver<HotkeyEvent> events;
    MarkerHotkey current;
    std::optional<std::string> error;
    std::optional<HotkeyCombination> registered;
    bool capturing = false;
};

struct MarkerHotkeyChoice {
    MarkerHotkey hotkey;
    bool locked = false;  // MW_MARKER_KEY imposed it
};

// MW_MARKER_KEY when it reads, else the settings' marker_shortcut (with its label when one is
// stored), else F8. Unreadable values fall through silently.
MarkerHotkeyChoice choose_marker_hotkey(const Settings& settings);

// The process's hotkey handler: a press becomes a HotkeyEvent with the time now, then a
// repaint is asked for; releases are dropped. Safe on any thread.
platform::x11::GlobalHotkeyHandler marker_hotkey_handler(
    recorder_support::Sender<HotkeyEvent> sender, recorder_support::WakeFn wake);

struct MarkerHotkeyStart {
    HotkeyState state;
    bool marker_key_locked = false;
};

// Chooses the shortcut, installs the handler (unless the process has one), creates the
// manager and registers the shortcut; failures end up in `state.error`, never stop the start.
MarkerHotkeyStart init_marker_hotkey(const Settings& settings, recorder_support::WakeFn wake);

// Replaces the registered combination by `combination`; leaves `current` alone. On failure
// nothing is registered afterwards.
recorder_support::Status<std::string> set_marker_hotkey(HotkeyState& state,
                                                        const HotkeyCombination& combination);

}  // namespace trevalon
