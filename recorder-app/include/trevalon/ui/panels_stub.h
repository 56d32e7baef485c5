// STUB panels: placeholders with the panels' names until their own issues fill them. Each
// logs once that it is a stub.
#pragma once

namespace trevalon::ui {

class App;

void stub_markers_list(App& app);
void stub_session_panel(App& app);

}  // namespace trevalon::ui
