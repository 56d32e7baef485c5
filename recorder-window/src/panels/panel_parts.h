// Drawing pieces the session panel, its upload rows, the markers list and the publish dialog
// share: cards drawn behind their content, sections with margins, rows of buttons beside a
// wrapping text, and small texts.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trevalon/ui/panels/session_view_model.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui::parts {

// Text at a size in a face, drawn at the cursor as one item.
void text(std::string_view text, FontFace face, float size, Color color);
// Width of one line of text.
float text_width(std::string_view text, FontFace face, float size, float letter_spacing = 0);

// A card over the available width: header (title and optional right text), a divider, then
// `body(x, width)`. The fill and border are drawn behind once the height is known.
void card(std::string_view title, const std::optional<ColoredText>& header,
          const std::function<void(float x, float width)>& body);

// A section with inner margins; `body(x, width)` draws at its top-left corner.
void section(float x, float width, float left, float right, float top, float bottom,
             const std::function<void(float x, float width)>& body);

// The next item on the same line, `x` from the window's left edge (as GetCursorPosX gives
// it), also inside a group, where SameLine's offset would count from the group's edge.
void same_line_at(float x);

// A full-width line in `color` at the cursor.
void line(float x, float width, Color color);

// An element of a centred row, placed from the right edge.
struct RowItem {
    float width = 0;
    float height = 0;
    std::function<void()> draw;  // the cursor is at the item's top-left corner
};
RowItem space(float width);
RowItem button(std::string text, const ButtonStyle& style, bool enabled,
               std::function<void()> on_click, std::optional<std::string> disabled_tooltip = {});
RowItem spinner();

// Items from the right, then the wrapping explanation in the rest; every part vertically
// centred on a row at least 34 high.
void centred_row(float x, float width, const std::optional<ColoredText>& explanation,
                 const std::vector<RowItem>& items);

}  // namespace trevalon::ui::parts
