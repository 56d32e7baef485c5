// GLFW key presses as the shortcut capture reads them, and the modifiers held.
#pragma once

#include <optional>
#include <string>

struct GLFWwindow;

namespace trevalon::ui {

// The code name of a GLFW key's position ("KeyQ", "F8", "ShiftLeft"); none when unknown.
std::optional<std::string> glfw_key_code_name(int key);

// Hands a press (not a repeat) to the shortcut capture.
void record_glfw_key(int key, int scancode, int action, int mods);

// The modifiers the keyboard holds now, as GLFW's bits; none when the display cannot say.
int held_modifiers(GLFWwindow* window);

}  // namespace trevalon::ui
