/*
 * Connects the shortcut capture to the frame loop. begin_shortcut_capture frees the current hotkey
 * and starts recording; run_shortcut_capture then takes the recorded presses on each frame, hides
 * them from ImGui and passes them to the capture logic, until that clears the capturing flag.
 */
#include <imgui.h>

#include <mutex>

#include "trevalon/ui/dialogs/shortcut_capture.h"

namespace trevalon::ui {

namespace {

// No widget of this frame sees a key, and no key or modifier stays held afterwards.
void clear_gui_keys() {
    if (!ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
        io.KeysDown[k] = false;
        // ImGui uses -1 for a key that is up; 0 would mean that it was pressed in this frame.
        io.KeysDownDuration[k] = -1.0f;
        io.KeysDownDurationPrev[k] = -1.0f;
    }
    for (int n = 0; n < ImGuiNavInput_COUNT; ++n) {
        io.NavInputs[n] = 0.0f;
        io.NavInputsDownDuration[n] = -1.0f;
    }
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    io.KeyMods = ImGuiKeyModFlags_None;
    io.InputQueueCharacters.resize(0);
}

}  // namespace

void begin_shortcut_capture(HotkeyState& hotkey) {
    // Released first, so that the old combination is free to be registered again, whether the user
    // picks it anew or cancels.
    if (hotkey.manager && hotkey.registered)
        (void)hotkey.manager->unregister_hotkey(*hotkey.registered);
    hotkey.registered.reset();
    hotkey.capturing = true;
    (void)take_key_presses();
    set_key_capture_active(true);
    clear_gui_keys();
}

void run_shortcut_capture(const ShortcutCaptureFields& capture, recorder_support::Instant now) {
    if (!capture.hotkey.capturing) {
        // Covers a capture that was ended elsewhere: recording is switched off once and the keys
        // are cleared.
        if (key_capture_active()) {
            set_key_capture_active(false);
            clear_gui_keys();
        }
        return;
    }
    set_key_capture_active(true);
    std::vector<CapturedPress> presses = take_key_presses();
    // The presses are already taken from their own queue, so clearing ImGui's key state loses none
    // of them.
    clear_gui_keys();
    CaptureOutcome outcome = handle_captured_presses(
        capture.hotkey, presses,
        [&](const HotkeyCombination& c) { return set_marker_hotkey(capture.hotkey, c); });
    finish_capture(outcome, capture.hotkey.current, capture.shortcut_status, capture.settings,
                   capture.settings_path, capture.notices, now);
    if (!capture.hotkey.capturing) {
        set_key_capture_active(false);
        (void)take_key_presses();
    }
}

}  // namespace trevalon::ui
