/*
 * Keeps a list of short messages and draws them stacked up from a given lower right corner until
 * their lifetime ends. push_notice logs and appends, and draw_notices drops the expired ones
 * before it draws, so its caller need not do so first. While notices remain, drawing asks for
 * further frames, because expiry is checked only when a call is made.
 */
#include "trevalon/ui/panels/notices.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "recorder_support/log.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/fonts.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/look/theme.h"

namespace trevalon::ui {

void push_notice(std::vector<Notice>& notices, std::string text, recorder_support::Instant now) {
    recorder_support::log::info("trevalon::app", text);
    // Comes after the log call, since text is moved away here.
    notices.push_back({now, std::move(text)});
}

void expire_notices(std::vector<Notice>& notices, recorder_support::Instant now) {
    std::erase_if(notices, [now](const Notice& n) {
        // A notice stamped later than now is kept, and the subtraction is not made for it.
        return now >= n.pushed_at && now - n.pushed_at >= kNoticeLifetime;
    });
}

void draw_notices(std::vector<Notice>& notices, float right, float bottom,
                  recorder_support::Instant now) {
    expire_notices(notices, now);
    if (notices.empty()) return;
    // The pivot {1, 1} pins the lower right corner, so the stack grows upwards and to the left.
    ImGui::SetNextWindowPos({right, bottom}, ImGuiCond_Always, {1, 1});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##notices", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs);
    // Above the dialogs and their backdrop, which bring themselves to the front every frame; a
    // click goes through to what lies under.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    FontChoice font = font_for(FontFace::Regular, 13);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (const Notice& n : notices) {
        ImVec2 start = ImGui::GetCursorScreenPos();
        // The text is laid out first in the upper channel, because the box below it needs the
        // wrapped height.
        dl->ChannelsSplit(2);
        dl->ChannelsSetCurrent(1);
        ImGui::SetCursorScreenPos({start.x + 12, start.y + 10});
        ImGui::PushFont(font.font);
        // Wrap positions are relative to the window, hence the subtraction.
        ImGui::PushTextWrapPos(start.x + 12 + kNoticeWidth - ImGui::GetWindowPos().x);
        note_text(n.text);
        ImGui::TextUnformatted(n.text.data(), n.text.data() + n.text.size());
        ImGui::PopTextWrapPos();
        ImGui::PopFont();
        float text_bottom = ImGui::GetItemRectMax().y;
        ImVec2 max{start.x + 12 + kNoticeWidth + 12, text_bottom + 10};
        dl->ChannelsSetCurrent(0);
        fill_rect(dl, start, max, palette::kCardFill);
        stroke_rect_inside(dl, start, max, palette::kNoticeStroke);
        dl->ChannelsMerge();
        ImGui::SetCursorScreenPos(start);
        ImGui::Dummy({max.x - start.x, max.y - start.y});
    }
    // An auto-sized area is measured in its first frame and shown in the next.
    static std::size_t shown_count = 0;
    if (ImGui::IsWindowAppearing() || shown_count != notices.size()) request_frame();
    shown_count = notices.size();
    ImGui::End();
    ImGui::PopStyleVar(2);
    // Wakes the loop after a second so that a notice disappears without user input; the early
    // return on an empty list ends this.
    request_frame_after(std::chrono::seconds(1));
}

}  // namespace trevalon::ui
