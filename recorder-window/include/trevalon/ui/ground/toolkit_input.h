// Corrections to what this toolkit version makes of the keyboard: its modifiers follow the
// keyboard's real state, and Tab stops at the window's buttons and check boxes in turn, not
// only at text fields.
#pragma once

#include <imgui.h>

namespace trevalon::ui {

// GLFW's bits of Shift, Ctrl, Alt and Super.
inline constexpr int kModShift = 0x1, kModControl = 0x2, kModAlt = 0x4, kModSuper = 0x8;

// Brings the toolkit's modifier keys to `mods`, the modifiers held at an event (or read from
// the keyboard). The toolkit knows a modifier only from the key going down and up: a key
// grab elsewhere (the marker hotkey, the window manager's shortcuts) takes the release of a
// modifier held with it, and the window would keep it held. The modifier `own_key` belongs to
// (the event's own key, whose change the mask does not show yet) is left alone.
void sync_modifiers(ImGuiIO& io, int mods, int own_key = -1);

// This toolkit version's Tab stops only at text fields and sliders. An item added with these
// flags (ItemAdd's extra flags) is a stop too; Tab landing on it moves the focus there and
// presses nothing.
int tab_stop_flags();
// Called once a tab stop `id` is added, `ringed` when it shows the focus ring: a Tab that
// just landed on it lets Space act on it, and the next Tab goes on from it.
void tab_stop_added(unsigned id, bool ringed);

// After NewFrame: from the item that showed the focus ring, Tab goes on to the next stop
// (this toolkit version would start again from the first unless a text field is edited).
void tab_from_focused_item();

}  // namespace trevalon::ui
