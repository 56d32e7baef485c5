#include "trevalon/ui/panels_stub.h"

#include <imgui.h>

#include <set>
#include <string>

#include "recorder_support/log.h"
#include "trevalon/ui/app.h"
#include "trevalon/ui/paint.h"
#include "trevalon/ui/widgets.h"

namespace trevalon::ui {

namespace {

void note_stub(const char* panel) {
    static std::set<std::string> logged;
    if (logged.insert(panel).second)
        recorder_support::log::info("trevalon::app",
                                    std::string("panneau provisoire (stub) : ") + panel);
}

}  // namespace

void stub_markers_list(App&) {
    note_stub("markers_list");
    heading_band("Joueurs et marqueurs");
}

void stub_session_panel(App&) {
    note_stub("session_panel");
    section_heading("Session");
}

}  // namespace trevalon::ui
