// The window's key presses while the shortcut capture reads the keyboard itself: recorded by
// the window as they come, taken by the capture once a frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trevalon::ui {

struct CapturedPress {
    // The layout's character ("a", "é", ";"), else the key's code name ("F8", "Escape",
    // "ShiftLeft").
    std::string logical;
    // The code name of the key's position ("KeyQ" for the key the AZERTY layout labels A).
    std::optional<std::string> physical;
    bool alt = false, ctrl = false, shift = false, command = false, platform_command = false;
};

// The presses since the last call; the window records them only while a capture is active.
void record_key_press(CapturedPress press);
std::vector<CapturedPress> take_key_presses();
bool key_capture_active();
void set_key_capture_active(bool active);

}  // namespace trevalon::ui
