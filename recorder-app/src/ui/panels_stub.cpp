/*
 * Stands in for the app's panels with little more than a heading, a logo or an idle button, or
 * with nothing drawn at all. Each panel first reports itself to note_stub, which logs it.
 */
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
    // insert says true only for a name not yet in the set, so a panel drawn every frame is logged
    // once per process.
    if (logged.insert(panel).second)
        recorder_support::log::info("trevalon::app",
                                    std::string("panneau provisoire (stub) : ") + panel);
}

}  // namespace

void stub_top_bar(App& app) {
    note_stub("top_bar");
    if (app.logo) {
        float h = 28;
        // Keeps the logo's proportions: 400 × 100 is drawn 112 × 28.
        float w =
            h * static_cast<float>(app.logo->width()) / static_cast<float>(app.logo->height());
        ImGui::Image(app.logo->id(), {w, h});
    } else {
        display_text("Morwick Companion", 20);
    }
}

void stub_recording_card(App&) {
    note_stub("recording_card");
    rec_button(false, false, 200);
}

void stub_close_after_upload_banner(App&) {
    note_stub("close_after_upload_banner");
}

void stub_settings_panel(App&) {
    note_stub("settings_panel");
    section_heading("Source vidéo");
}

void stub_audio_panel(App&) {
    note_stub("audio_panel");
    section_heading("Audio");
}

void stub_show_preview(App&, bool) {
    note_stub("show_preview");
}

}  // namespace trevalon::ui
