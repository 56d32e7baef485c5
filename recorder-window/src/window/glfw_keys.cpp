/*
 * Turns GLFW key events into the presses used while a key is being captured, and reads the
 * modifiers held at a given moment. An event passes through record_glfw_key, which drops what is
 * not wanted, names the key by its position and by the character the layout gives it, and hands
 * the result to record_key_press. held_modifiers stands apart from the events: it asks the X
 * server directly, and returns its answer in GLFW's own modifier bits.
 */
#include "glfw_keys.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <utility>

#include "trevalon/ui/ground/key_presses.h"

// Xlib last: its macros (Status, None) break the headers above.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace trevalon::ui {

namespace {

// Names follow the code values of the web's KeyboardEvent, which denote a position on the keyboard
// and not the character typed. Letters, digits, function keys and numpad digits are absent because
// glfw_key_code_name computes them.
constexpr std::pair<int, const char*> kNamedKeys[] = {
    {GLFW_KEY_SPACE, "Space"},
    {GLFW_KEY_APOSTROPHE, "Quote"},
    {GLFW_KEY_COMMA, "Comma"},
    {GLFW_KEY_MINUS, "Minus"},
    {GLFW_KEY_PERIOD, "Period"},
    {GLFW_KEY_SLASH, "Slash"},
    {GLFW_KEY_SEMICOLON, "Semicolon"},
    {GLFW_KEY_EQUAL, "Equal"},
    {GLFW_KEY_LEFT_BRACKET, "BracketLeft"},
    {GLFW_KEY_BACKSLASH, "Backslash"},
    {GLFW_KEY_RIGHT_BRACKET, "BracketRight"},
    {GLFW_KEY_GRAVE_ACCENT, "Backquote"},
    {GLFW_KEY_WORLD_1, "IntlBackslash"},
    {GLFW_KEY_WORLD_2, "IntlRo"},
    {GLFW_KEY_ESCAPE, "Escape"},
    {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_BACKSPACE, "Backspace"},
    {GLFW_KEY_INSERT, "Insert"},
    {GLFW_KEY_DELETE, "Delete"},
    {GLFW_KEY_RIGHT, "ArrowRight"},
    {GLFW_KEY_LEFT, "ArrowLeft"},
    {GLFW_KEY_DOWN, "ArrowDown"},
    {GLFW_KEY_UP, "ArrowUp"},
    {GLFW_KEY_PAGE_UP, "PageUp"},
    {GLFW_KEY_PAGE_DOWN, "PageDown"},
    {GLFW_KEY_HOME, "Home"},
    {GLFW_KEY_END, "End"},
    {GLFW_KEY_CAPS_LOCK, "CapsLock"},
    {GLFW_KEY_SCROLL_LOCK, "ScrollLock"},
    {GLFW_KEY_NUM_LOCK, "NumLock"},
    {GLFW_KEY_PRINT_SCREEN, "PrintScreen"},
    {GLFW_KEY_PAUSE, "Pause"},
    {GLFW_KEY_KP_DECIMAL, "NumpadDecimal"},
    {GLFW_KEY_KP_DIVIDE, "NumpadDivide"},
    {GLFW_KEY_KP_MULTIPLY, "NumpadMultiply"},
    {GLFW_KEY_KP_SUBTRACT, "NumpadSubtract"},
    {GLFW_KEY_KP_ADD, "NumpadAdd"},
    {GLFW_KEY_KP_ENTER, "NumpadEnter"},
    {GLFW_KEY_KP_EQUAL, "NumpadEqual"},
    {GLFW_KEY_LEFT_SHIFT, "ShiftLeft"},
    {GLFW_KEY_LEFT_CONTROL, "ControlLeft"},
    {GLFW_KEY_LEFT_ALT, "AltLeft"},
    {GLFW_KEY_LEFT_SUPER, "MetaLeft"},
    {GLFW_KEY_RIGHT_SHIFT, "ShiftRight"},
    {GLFW_KEY_RIGHT_CONTROL, "ControlRight"},
    {GLFW_KEY_RIGHT_ALT, "AltRight"},
    {GLFW_KEY_RIGHT_SUPER, "MetaRight"},
    {GLFW_KEY_MENU, "ContextMenu"},
};

}  // namespace

// Relies on GLFW numbering each of these ranges without gaps, so the distance from the first key
// gives the name: GLFW_KEY_C is 2 past A and becomes "KeyC", GLFW_KEY_F5 is 4 past F1 and becomes
// "F5".
std::optional<std::string> glfw_key_code_name(int key) {
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z)
        return fmt::format("Key{}", static_cast<char>('A' + (key - GLFW_KEY_A)));
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) return fmt::format("Digit{}", key - GLFW_KEY_0);
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) return fmt::format("F{}", key - GLFW_KEY_F1 + 1);
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9)
        return fmt::format("Numpad{}", key - GLFW_KEY_KP_0);
    // A linear search through the short table. A key found nowhere, such as GLFW_KEY_UNKNOWN, ends
    // in nullopt.
    for (const auto& [k, name] : kNamedKeys)
        if (k == key) return std::string(name);
    return std::nullopt;
}

void record_glfw_key(int key, int scancode, int action, int mods) {
    // Releases and the repeats of a held key are ignored, so holding a key records one press.
    if (action != GLFW_PRESS || !key_capture_active()) return;
    CapturedPress p;
    p.physical = glfw_key_code_name(key);
    // The layout's character for printable keys; named keys keep their code name.
    const char* printable = glfwGetKeyName(key, scancode);
    // GLFW returns null for keys without a printable character. On a French layout the key at
    // GLFW_KEY_Q gives "KeyQ" as physical but "a" as logical.
    if (printable && *printable)
        p.logical = printable;
    else
        p.logical = p.physical.value_or("Unidentified");
    // Each test leaves the bit's value, which turns into true when it is not zero.
    p.alt = mods & GLFW_MOD_ALT;
    p.ctrl = mods & GLFW_MOD_CONTROL;
    p.shift = mods & GLFW_MOD_SHIFT;
    p.command = mods & GLFW_MOD_SUPER;
    // Control counts as the platform's command modifier here; Super sets just the command field.
    p.platform_command = p.ctrl;
    record_key_press(std::move(p));
}

// Asks for the present state instead of following events, so it is right even if a modifier was
// pressed while another window had the focus. The call waits for the server's reply.
int held_modifiers(GLFWwindow* window) {
    Display* dpy = glfwGetX11Display();
    ::Window w = glfwGetX11Window(window);
    // Without an X11 display or window there is nothing to ask, and the result reads as no
    // modifier held.
    if (!dpy || !w) return 0;
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    // Of the values the query fills in, the mask alone is used; Xlib requires room for the others.
    unsigned mask = 0;
    // The query fails when the pointer is on another X screen than the window; that too is
    // reported as no modifiers.
    if (!XQueryPointer(dpy, w, &root, &child, &root_x, &root_y, &x, &y, &mask)) return 0;
    // GLFW reads the same bits of an event's state.
    return ((mask & ShiftMask) ? GLFW_MOD_SHIFT : 0) |
           ((mask & ControlMask) ? GLFW_MOD_CONTROL : 0) | ((mask & Mod1Mask) ? GLFW_MOD_ALT : 0) |
           ((mask & Mod4Mask) ? GLFW_MOD_SUPER : 0);
}

}  // namespace trevalon::ui
