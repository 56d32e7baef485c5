// A window showing every painted widget at fixed places, for the desktop screenshot test.
// Closes by itself after the seconds given as its argument (default 20).
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/theme.h"
#include "trevalon/ui/widgets/widgets.h"
#include "trevalon/ui/window/window_backend.h"

using namespace trevalon::ui;

namespace {

// Every row starts at x 40. The ranges noted beside the calls follow from the widths and the 8 px
// between items: 40 + 140 = 180, so the next button starts at 188.
void row(float y) {
    ImGui::SetCursorScreenPos({40, y});
}

void gallery() {
    // Placed at the origin, as large as the window and without decoration, so that ImGui's
    // coordinates are also positions in the window.
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(palette::kCardFill));
    ImGui::Begin("##gallery", nullptr, ImGuiWindowFlags_NoDecoration);
    row(40);
    theme_button("Publier", ButtonStyle::PRIMARY, 140);  // x 40..180, y 40..74
    ImGui::SameLine();
    theme_button("Annuler", ButtonStyle::SECONDARY, 140);  // x 188..328
    ImGui::SameLine();
    theme_button("Quitter", ButtonStyle::WARNING, 140);  // x 336..476
    row(100);
    rec_button(false, true, 200);  // x 40..240, y 100..148
    ImGui::SameLine();
    rec_button(true, true, 200);  // x 248..448
    row(180);
    // Static, so that the slider's value outlives the frame.
    static float db = 0;
    gain_slider("##gain", db, 302);  // rail x 42..340, y 186..194
    row(220);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(400);
    ImGui::SetNextItemWidth(400);
    ImGui::BeginChild("##meter", {400, 16});
    // An RMS of 0.1 is 20 × log10(0.1) = −20 dB.
    level_meter(1.0f, 0.1f, false, 16);  // y 220..236; RMS −20 dB lights 6
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    row(260);
    mute_chip("##mute", true);
    ImGui::SameLine();
    status_chip("Enregistrement", "00:12", palette::kText, palette::kRed,
                ChipIcon::dot(palette::kText));
    row(320);
    progress_bar(0.5f, 400, 8);  // x 40..440, green to 240
    row(360);
    section_heading("Source vidéo · «œ» … − ×");
    row(400);
    display_text("Morwick Companion", 20);
    ImGui::SameLine();
    body_paragraph("Ведьмак 3 — 原神 Ελληνικά ™ ✓");  // embedded and desktop fallbacks
    // Colours with an alpha: disabled widgets.
    row(450);
    ImGui::BeginDisabled();
    // ImGui does not draw what follows "##" but counts it in the id, which sets this button apart
    // from the enabled "Publier" above.
    theme_button("Publier##off", ButtonStyle::PRIMARY, 140);  // x 40..180, y 450..484
    ImGui::SameLine();
    theme_button("Annuler##off", ButtonStyle::SECONDARY, 140);  // x 188..328
    ImGui::EndDisabled();
    row(500);
    rec_button(false, false, 200);  // x 40..240, y 500..548
    ImGui::SameLine();
    rec_button(true, false, 200);  // x 248..448
    ImGui::End();
    ImGui::PopStyleColor();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, and the window then closes without drawing a frame.
    int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    auto opened = open_glfw_window(WindowSettings{"Galerie", 1200, 760, 960, 640});
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", opened.error().message.c_str());
        return 1;
    }
    auto window = std::move(opened).value();
    install_theme(window->io(), ImGui::GetStyle());
    // Declared after the window, so destroyed before it; the poster lets it wake the wait below.
    RepaintScheduler scheduler(window->event_poster());
    set_current_scheduler(&scheduler);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!window->should_close() && std::chrono::steady_clock::now() < end) {
        // Bounded, so that the deadline is checked about every 100 ms even when no event comes.
        window->wait(std::chrono::milliseconds(100));
        window->new_frame();
        gallery();
        window->render();
    }
    // The global pointer is dropped before the scheduler it names goes out of scope.
    set_current_scheduler(nullptr);
    return 0;
}
