// System-wide hotkeys: a combination of modifiers and one key, grabbed on the root window of
// a display connection of the manager's own, and one handler per process that receives the
// presses and releases from the manager's event thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/x11/hotkey_keys.h"
#include "recorder_support/result.h"

namespace platform::x11 {

// Modifier bits of a combination.
inline constexpr std::uint32_t kHotkeyAlt = 0x001;
inline constexpr std::uint32_t kHotkeyControl = 0x008;
inline constexpr std::uint32_t kHotkeyMeta = 0x040;  // the Windows (Super) key
inline constexpr std::uint32_t kHotkeyShift = 0x200;

struct HotkeyCombination {
    std::uint32_t modifiers = 0;
    HotkeyKey key;

    // Each combination has its own id: the modifier bits times 65536 plus the key's number.
    std::uint32_t id() const { return modifiers * 65536u + key.number; }
    bool operator==(const HotkeyCombination&) const = default;
};

// "HotKey { mods: CONTROL | SHIFT, key: F8, id: 34144300 }", for logs.
std::string hotkey_debug_form(const HotkeyCombination& combination);

enum class HotkeyPressState { Pressed, Released };

struct GlobalHotkeyEvent {
    std::uint32_t id = 0;
    HotkeyPressState state = HotkeyPressState::Pressed;
};

// Called on a manager's event thread; must be quick and thread-safe.
using GlobalHotkeyHandler = std::function<void(const GlobalHotkeyEvent&)>;

// Installs the process's handler. Only the first one stays: a later one is dropped and the
// result is false.
bool install_global_hotkey_handler(GlobalHotkeyHandler handler);

// Grabs combinations on $DISPLAY's root window, with every Caps Lock, Num Lock and Scroll
// Lock variant so that a lit lock never hides a press. Auto-repeated presses are not
// reported. Grabs end with the manager.
class GlobalHotkeyManager {
  public:
    // The error is the layer's French text.
    static recorder_support::Result<std::unique_ptr<GlobalHotkeyManager>, std::string> create();
    ~GlobalHotkeyManager();
    GlobalHotkeyManager(const GlobalHotkeyManager&) = delete;
    GlobalHotkeyManager& operator=(const GlobalHotkeyManager&) = delete;

    // Refused when another client holds the combination (or one of its lock variants).
    recorder_support::Status<std::string> register_hotkey(const HotkeyCombination& combination);
    recorder_support::Status<std::string> unregister_hotkey(const HotkeyCombination& combination);

    struct Impl;

  private:
    explicit GlobalHotkeyManager(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
