/*
 * Draws the window's top bar: brand on the left, and on the right a group holding session,
 * account, bug report and recording state. The right-hand items are first collected as a width, a
 * height and a draw callback, so the group can be measured and its left edge computed before
 * anything in it is drawn. Clicks take effect while the callbacks run: account actions go to the
 * cloud worker, and the bug report sets a flag in the returned TopBarRequest. A take in progress
 * removes the sign-out and bug report items and locks the session display.
 */
#include "trevalon/ui/panels/top_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "panel_parts.h"
#include "trevalon/ui/ground/repaint.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {

namespace p = palette;
using recorder_cloud::CaptureSessionState;

namespace {

constexpr float kGap = 16;

struct ChipColors {
    Color text, fill;
    ChipIcon icon;
};

// Green leaves the switch and shares the final return, so a value not listed here would also be
// drawn green.
ChipColors chip_colors(ChipStyle style) {
    switch (style) {
        case ChipStyle::Red:
            return {p::kInk, p::kRed, ChipIcon::dot(p::kInk)};
        case ChipStyle::Amber:
            return {p::kAmber, p::kAmberTint, ChipIcon::diamond(p::kAmber)};
        case ChipStyle::Green:
            break;
    }
    return {p::kMint, {19, 40, 38}, ChipIcon::diamond(p::kGreen)};
}

// Each item of the bar centred on the bar's height.
void centre_next(float bar_height, float item_height) {
    // Sets only the vertical position, so the horizontal one must be set separately. A 34 px item
    // in a 56 px bar starts at 11; an item taller than the bar starts at 0 instead of above it.
    ImGui::SetCursorPosY(std::max(std::round((bar_height - item_height) / 2), 0.0f));
}

void text_at(ImDrawList* dl, ImVec2 pos, const Galley& g) {
    paint_galley(dl, {std::round(pos.x), std::round(pos.y)}, g);
}

// The invite chip's texts and section widths: label, code, copy button.
struct InviteChip {
    std::string code;
    Galley label, value, copy;
    // Section widths, each including its padding.
    float a = 0, b = 0, c = 0;
    // The extra 2 is the one-pixel border on the left and on the right.
    float width() const { return a + b + c + 2; }
};

InviteChip invite_chip_layout(const std::string& code) {
    InviteChip chip{code, caps_text("Session", 12, p::kWeak),
                    layout_text(code, font_for(FontFace::Mono, 16, 3), p::kText),
                    layout_text("Copier", font_for(FontFace::Regular, 12), p::kText)};
    // Rounded up to whole pixels, with 10 px of padding on each side of the label and of "Copier",
    // and 12 px around the code.
    chip.a = std::ceil(chip.label.size.x + 20);
    chip.b = std::ceil(chip.value.size.x + 24);
    chip.c = std::ceil(chip.copy.size.x + 20);
    return chip;
}

// Paints the whole chip by hand; only the copy section is a real button. Its hover and focus state
// are read before painting because the fills depend on them.
void invite_chip(const InviteChip& chip) {
    const float a = chip.a, b = chip.b, c = chip.c;
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 max{min.x + chip.width(), min.y + 34};
    snap_rect(min, max);
    // Reserves the full chip in the layout, as the button submitted below covers only the last
    // section.
    ImGui::ItemSize({max.x - min.x, 34});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float top = min.y + 1, bottom = max.y - 1;
    // Section edges counted from inside the left border: with a = 60 and b = 100, the code starts
    // at 61 and the copy section at 161.
    float x_code = min.x + 1 + a, x_copy = x_code + b;
    ImGui::SetCursorScreenPos({x_copy, top});
    bool clicked = ImGui::InvisibleButton("##copy-invite", {c, bottom - top});
    bool hovered = ImGui::IsItemHovered();
    bool focused = keyboard_focused();
    // Paint order matters: fills first, then the divider and the border, then the texts, so that
    // no fill hides a line or a letter.
    fill_rect(dl, {x_code, top}, {x_copy, bottom}, p::kHoverFill);
    if (hovered) fill_rect(dl, {x_copy, top}, {x_copy + c, bottom}, p::kHoverFill);
    fill_rect(dl, {x_copy, top}, {x_copy + 1, bottom}, p::kBorder);
    stroke_rect_inside(dl, min, max, p::kBorder);
    float cy = (min.y + max.y) / 2;
    text_at(dl, {min.x + 1 + (a - chip.label.size.x) / 2, cy - chip.label.size.y / 2}, chip.label);
    text_at(dl, {x_code + (b - chip.value.size.x) / 2, cy - chip.value.size.y / 2}, chip.value);
    text_at(dl, {x_copy + (c - chip.copy.size.x) / 2, cy - chip.copy.size.y / 2}, chip.copy);
    if (focused)
        stroke_rect_inside(dl, {x_copy - 2, top - 2}, {x_copy + c + 2, bottom + 2}, p::kTeal);
    if (hovered) show_tooltip("Copier le code d'invitation");
    if (clicked) ImGui::SetClipboardText(chip.code.c_str());
}

// "Session " and the code, with the lock's words during a take.
struct SessionLabel {
    Galley a, b;
    std::optional<Galley> c;
    float width() const { return a.size.x + b.size.x + (c ? c->size.x : 0); }
    // `c` is left out because it uses the same font as `a`, and so has the same line height.
    float height() const { return std::max(a.size.y, b.size.y); }
};

SessionLabel session_label_layout(const std::string& code, bool locked) {
    SessionLabel l{layout_text("Session ", font_for(FontFace::Regular, 13), p::kWeak),
                   layout_text(code, font_for(FontFace::Mono, 13, 1.5f), p::kText), std::nullopt};
    if (locked)
        l.c = layout_text(" · verrouillée pendant l'enregistrement",
                          font_for(FontFace::Regular, 13), p::kWeak);
    return l;
}

// Reserves the space with one Dummy, then paints the pieces side by side. Each is centred on its
// own height because the code uses a different font from the words around it.
void session_label(const SessionLabel& l) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float h = l.height();
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy({l.width(), h});
    text_at(dl, {pos.x, pos.y + (h - l.a.size.y) / 2}, l.a);
    text_at(dl, {pos.x + l.a.size.x, pos.y + (h - l.b.size.y) / 2}, l.b);
    if (l.c) text_at(dl, {pos.x + l.a.size.x + l.b.size.x, pos.y + (h - l.c->size.y) / 2}, *l.c);
}

// The callback stores the `text` pointer, not a copy, and runs later, so the string must outlive
// the row. String literals satisfy this.
parts::RowItem hint_button(const char* text, std::function<void()> on_click) {
    return {hint_label_width(text), 16, [text, on_click = std::move(on_click)] {
                if (hint_label(text).clicked) on_click();
            }};
}

void send_cloud(const TopBarFields& bar, recorder_cloud::CloudCommand command) {
    if (bar.cloud) bar.cloud->send(std::move(command));  // a stopped worker drops it
}

}  // namespace

TopBarRequest top_bar(const TopBarFields& bar, float width, float height) {
    TopBarRequest request;
    ImVec2 origin = ImGui::GetCursorPos();
    bool take = bar.take_in_progress;

    // Brand.
    if (bar.logo && bar.logo->height() > 0) {
        // Scales the logo to a height of 20 and keeps its proportions: a 300×60 image becomes
        // 100×20. The height test above also prevents a division by zero.
        float w = std::round(static_cast<float>(bar.logo->width()) * 20 /
                             static_cast<float>(bar.logo->height()));
        centre_next(height, 20);
        ImGui::SetCursorPosX(origin.x);
        ImGui::Image(bar.logo->id(), {w, 20});
    } else {
        Galley g = layout_text("Morwick", font_for(FontFace::SemiBold, 16), p::kText);
        centre_next(height, g.size.y);
        ImGui::SetCursorPosX(origin.x);
        display_text("Morwick", 16);
    }
    ImGui::SameLine(0, 8);
    // Wider spacing than the caps labels' round(14 × 0.14).
    Galley companion =
        layout_text("COMPANION", font_for(FontFace::CondensedBold, 14, 2.8f), p::kWeak);
    centre_next(height, companion.size.y);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(companion.size);
    paint_galley(ImGui::GetWindowDrawList(), pos, companion);

    // The right-hand group, added left to right: from the session code to the state chip at
    // the right edge. Every item is measured before any is drawn, so that the group ends at
    // the bar's right edge from the first frame on.
    std::vector<parts::RowItem> items;
    const auto& session = bar.session.session;
    if (session) {
        // The invite code can be copied only in the lobby and outside a take. In any other case
        // the plain label is shown, with the lock wording only during a take.
        if (!take && session->status == CaptureSessionState::Lobby) {
            InviteChip chip = invite_chip_layout(session->invite_code);
            // Read before the chip is moved into the callback, which leaves the local one empty.
            float w = chip.width();
            items.push_back({w, 34, [chip = std::move(chip)] { invite_chip(chip); }});
        } else {
            SessionLabel label = session_label_layout(session->invite_code, take);
            float w = label.width();
            items.push_back({w, 18, [label = std::move(label)] { session_label(label); }});
        }
    }

    // Captures `bar` by reference, which is fine because the callbacks all run before this
    // function returns.
    auto sign_in = [&bar] { send_cloud(bar, recorder_cloud::command::SignIn{}); };
    if (const auto& account = bar.session.account) {
        Galley name = layout_text(account->username, font_for(FontFace::Regular, 13), p::kWeak);
        float w = name.size.x;
        items.push_back({w, 18, [name = std::move(name)] {
                             ImVec2 at = ImGui::GetCursorScreenPos();
                             ImGui::Dummy(name.size);
                             paint_galley(ImGui::GetWindowDrawList(), at, name);
                         }});
        if (!take)
            items.push_back(hint_button(
                "Déconnexion", [&bar] { send_cloud(bar, recorder_cloud::command::SignOut{}); }));
    } else if (bar.session.sign_in_pending) {
        // While sign-in waits for the browser, the button sends the same SignIn command again
        // instead of a separate one.
        items.push_back(parts::spinner());
        const char* wait = "Autorisez l'accès dans votre navigateur…";
        items.push_back({small_text_width(wait), 16, [wait] { small_text(wait, p::kWeak); }});
        items.push_back(
            parts::button("Rouvrir la page de connexion", ButtonStyle::SECONDARY, true, sign_in));
    } else {
        items.push_back(
            parts::button("Se connecter à Morwick", ButtonStyle::PRIMARY, true, sign_in));
    }

    if (!take)
        items.push_back(
            hint_button("Signaler un bug", [&request] { request.open_bug_report = true; }));

    StateChipInput in;
    in.take_in_progress = take;
    in.engine = bar.engine_state;
    if (bar.recording_started_at)
        in.elapsed_seconds = elapsed_seconds(*bar.recording_started_at, recorder_support::now());
    in.upload = upload_indicator(bar.session);
    if (session) in.session_status = session->status;
    in.has_video_source = bar.choices.video_source.has_value();
    StateChip chip = state_chip(in);
    ChipColors colors = chip_colors(chip.style);
    // A view into chip.detail, so `chip` must stay alive and unchanged until the last callback has
    // run. That callback also captures these locals by reference.
    std::optional<std::string_view> detail;
    if (chip.detail) detail = *chip.detail;
    items.push_back({status_chip_width(chip.text, detail, colors.icon), 30, [&] {
                         status_chip(chip.text, detail, colors.text, colors.fill, colors.icon);
                     }});
    // A detail is present only while a take's time is shown. Asking for a frame every 250 ms keeps
    // the seconds moving even without user input.
    if (chip.detail) request_frame_after(std::chrono::milliseconds(250));

    // Whole pixels each, so that snapping never moves the group's end by one.
    float group_w = kGap * static_cast<float>(items.size() - 1);
    for (auto& item : items) {
        item.width = std::ceil(item.width);
        group_w += item.width;
    }
    float x = std::floor(origin.x + width) - group_w;
    for (const auto& item : items) {
        // Stays on the brand's line; the x that SameLine picks is then replaced by the computed
        // one.
        ImGui::SameLine();
        ImGui::SetCursorPosX(x);
        centre_next(height, item.height);
        item.draw();
        x += item.width + kGap;
    }
    return request;
}

}  // namespace trevalon::ui
