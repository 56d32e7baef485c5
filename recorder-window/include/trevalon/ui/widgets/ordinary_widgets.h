// The toolkit's own widgets in the window's style, for what ImGui's style cannot say: a
// border per state, the wide caret, the menus' margin and the check box's sizes.
#pragma once

#include <imgui.h>

#include <string_view>

#include "trevalon/ui/look/fonts.h"

namespace trevalon::ui {

// Margin inside menus and tooltips, each side.
inline constexpr float kMenuMargin = 4;
// The smallest interactive widget, width and height.
inline constexpr float kMinInteractive = 32;
// The tallest a drop-down list grows; it scrolls beyond.
inline constexpr float kListMaxHeight = 320;

enum class TextStyle { Small, Body, Button, Heading, Monospace };
// small Regular 12, body Regular 14, button "saira-600" 14, heading condensed 20,
// monospace 12.
FontChoice text_style(TextStyle style);

// BeginPopup with the menus' margin.
bool begin_menu(const char* id);
// A tooltip of one text, with the menus' margin.
void show_tooltip(std::string_view text);
// The menu pop-up `id` as the drop-down list of the widget just added: below it, `width`
// wide, at most kListMaxHeight high. EndPopup when true.
bool begin_drop_down(const char* id, float width);
// An entry of a menu or list, the toolkit's selectable, at least kMinInteractive high with
// its text centred; true when clicked.
bool list_entry(const char* label, bool selected, float height = kMinInteractive);

// A single-line field's inner margins: `wanted`, taller where the current font would leave
// the field under `min_height`.
ImVec2 field_padding(ImVec2 wanted, float min_height = kMinInteractive);

// Over the text field or frame just added: its 1 px border by state, (61, 40, 48) at rest,
// (184, 162, 168) hovered, teal while active, and while it is edited the 2 px green caret.
void state_border();

// A check box: a 16-point icon, an 8-point mark when ticked, 8 points from its text in the
// body style; true when clicked (the flag is then toggled).
bool check_box(const char* label, bool& ticked);

}  // namespace trevalon::ui
