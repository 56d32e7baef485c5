// One row of the takes card: the take, the videos received, and this player's upload.
#pragma once

#include "trevalon/ui/panels/session_view_model.h"

namespace trevalon::ui {

// Draws at the cursor over `width`; the review link opens the default browser.
void upload_rows(const UploadRow& row, float width);

}  // namespace trevalon::ui
