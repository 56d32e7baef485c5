// Drawing primitives of the painted widgets: pixel snapping, filled shapes, and 1 px lines
// drawn as filled rectangles so that they show the palette's exact colours.
#pragma once

#include <imgui.h>

#include "trevalon/ui/look/palette.h"

namespace trevalon::ui {

// round(v × pixels per point) ÷ pixels per point, half away from zero.
float snap(float v, float pixels_per_point);
ImVec2 snap(ImVec2 v, float pixels_per_point);
// Both corners snapped with the current frame's scale.
void snap_rect(ImVec2& min, ImVec2& max);

void fill_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, Color c);
// The renderer's way to paint a large opaque rectangle without shading its pixels (a
// scissored clear): `fill_rect` then hands it the rectangle as the command's clip rectangle
// and the packed colour as its data. None (headless): ordinary filled rectangles.
void set_opaque_fill(ImDrawCallback fill);
// A border `width` wide inside the rectangle, square corners.
void stroke_rect_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, Color c, float width = 1);
// The rectangle with its top-right and bottom-left corners cut at 45° by `cut`.
void fill_cut_hexagon(ImDrawList* dl, ImVec2 min, ImVec2 max, float cut, Color c);
// The keyboard-focus ring: 1 wide, 2 outside the rectangle, teal.
void focus_outline(ImDrawList* dl, ImVec2 min, ImVec2 max);
// Whether the focus last moved by keyboard (Tab, arrows) rather than by a click: a click
// leaves the focus on what it clicked, which then shows no ring.
bool keyboard_navigation();
// Until the next Tab or arrow: a dialog just opened shows no ring (nor takes Return) on the
// item the toolkit gave the focus.
void forget_keyboard_navigation();
// The item just added holds the focus and keyboard_navigation() holds.
bool keyboard_focused();

}  // namespace trevalon::ui
