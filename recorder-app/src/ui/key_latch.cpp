/*
 * Makes a key pressed and let go between two frames still show as down for one. note_press
 * collects the presses, and apply forces down those already released, remembering them in held_ so
 * that its next call lets them go.
 */
#include "trevalon/ui/key_latch.h"

#include <GLFW/glfw3.h>

#include <algorithm>

namespace trevalon::ui {

namespace {

constexpr int kKeyCount = sizeof(ImGuiIO::KeysDown) / sizeof(ImGuiIO::KeysDown[0]);

bool down(const ImGuiIO& io, int key) {
    return key >= 0 && key < kKeyCount && io.KeysDown[key];
}

void set_modifiers(ImGuiIO& io) {
    io.KeyCtrl = down(io, GLFW_KEY_LEFT_CONTROL) || down(io, GLFW_KEY_RIGHT_CONTROL);
    io.KeyShift = down(io, GLFW_KEY_LEFT_SHIFT) || down(io, GLFW_KEY_RIGHT_SHIFT);
    io.KeyAlt = down(io, GLFW_KEY_LEFT_ALT) || down(io, GLFW_KEY_RIGHT_ALT);
    io.KeySuper = down(io, GLFW_KEY_LEFT_SUPER) || down(io, GLFW_KEY_RIGHT_SUPER);
}

}  // namespace

void KeyLatch::note_press(int key) {
    // Checked here because apply indexes KeysDown with no check of its own; GLFW's unknown key is
    // -1.
    if (key >= 0 && key < kKeyCount &&
        std::find(pressed_.begin(), pressed_.end(), key) == pressed_.end())
        pressed_.push_back(key);
}

void KeyLatch::apply(ImGuiIO& io) {
    if (held_.empty() && pressed_.empty()) return;
    for (int key : held_)
        if (std::find(pressed_.begin(), pressed_.end(), key) == pressed_.end())
            io.KeysDown[key] = false;
    held_.clear();
    for (int key : pressed_) {
        if (io.KeysDown[key]) continue;  // still down: ImGui sees it anyway
        io.KeysDown[key] = true;
        held_.push_back(key);
    }
    pressed_.clear();
    // The modifier flags are derived from KeysDown, so they follow the changes above.
    set_modifiers(io);
}

}  // namespace trevalon::ui
