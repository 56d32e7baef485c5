/*
 * Lays out the bar: the brand on the left, then a right-aligned group with the session, the
 * account, the bug link and the state chip. The group's width is known only once it is drawn, so
 * each frame places it with the width stored by the one before and asks for another frame if that
 * was wrong. Clicks become cloud commands, a clipboard copy or the opening of the bug report. A
 * take in progress hides the invitation chip, the sign-out and the bug link.
 */
#include "trevalon/ui/top_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "trevalon/ui/app.h"
#include "trevalon/ui/paint.h"
#include "trevalon/ui/repaint.h"
#include "trevalon/ui/widgets.h"

namespace trevalon::ui {

namespace p = palette;
using recorder_cloud::CaptureSessionState;

namespace {

constexpr float kGap = 16;

struct ChipColors {
    Color text, fill;
    ChipIcon icon;
};

ChipColors chip_colors(ChipStyle style) {
    switch (style) {
        case ChipStyle::Red:
            return {p::kInk, p::kRed, ChipIcon::dot(p::kInk)};
        case ChipStyle::Amber:
            return {p::kAmber, p::kAmberTint, ChipIcon::diamond(p::kAmber)};
        case ChipStyle::Green:
            // Green leaves the switch for the return below, which also gives the function a value
            // on every path.
            break;
    }
    return {p::kMint, {19, 40, 38}, ChipIcon::diamond(p::kGreen)};
}

// Each item of the bar centred on the bar's height.
void centre_next(float bar_height, float item_height) {
    // A 34 px item in a 48 px bar starts at 7; one taller than the bar starts at 0 rather than
    // above it.
    ImGui::SetCursorPosY(std::max(std::round((bar_height - item_height) / 2), 0.0f));
}

void text_at(ImDrawList* dl, ImVec2 pos, const Galley& g) {
    paint_galley(dl, {std::round(pos.x), std::round(pos.y)}, g);
}

// Three cells side by side, label, code and copy button, painted by hand; only the last one takes
// clicks.
void invite_chip(const std::string& code) {
    Galley label = caps_text("Session", 12, p::kWeak);
    Galley value = layout_text(code, font_for(FontFace::Mono, 16, 3), p::kText);
    Galley copy = layout_text("Copier", font_for(FontFace::Regular, 12), p::kText);
    // Cell widths are the text plus 10 px of padding a side, 12 for the code, rounded up so the
    // text always fits.
    float a = std::ceil(label.size.x + 20), b = std::ceil(value.size.x + 24),
          c = std::ceil(copy.size.x + 20);
    ImVec2 min = ImGui::GetCursorScreenPos();
    // The 2 extra pixels are the border, one on each side; the cells start 1 px in.
    ImVec2 max{min.x + a + b + c + 2, min.y + 34};
    snap_rect(min, max);
    ImGui::ItemSize({max.x - min.x, 34});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float top = min.y + 1, bottom = max.y - 1;
    float x_code = min.x + 1 + a, x_copy = x_code + b;
    ImGui::SetCursorScreenPos({x_copy, top});
    // Submitted before the painting, because the hover fill depends on its state. What is painted
    // later covers what came before, so the fills come first and the texts after them.
    bool clicked = ImGui::InvisibleButton("##copy-invite", {c, bottom - top});
    bool hovered = ImGui::IsItemHovered();
    bool focused = ImGui::IsItemFocused();
    fill_rect(dl, {x_code, top}, {x_copy, bottom}, p::kHoverFill);
    if (hovered) fill_rect(dl, {x_copy, top}, {x_copy + c, bottom}, p::kHoverFill);
    fill_rect(dl, {x_copy, top}, {x_copy + 1, bottom}, p::kBorder);
    stroke_rect_inside(dl, min, max, p::kBorder);
    float cy = (min.y + max.y) / 2;
    text_at(dl, {min.x + 1 + (a - label.size.x) / 2, cy - label.size.y / 2}, label);
    text_at(dl, {x_code + (b - value.size.x) / 2, cy - value.size.y / 2}, value);
    text_at(dl, {x_copy + (c - copy.size.x) / 2, cy - copy.size.y / 2}, copy);
    if (focused)
        stroke_rect_inside(dl, {x_copy - 2, top - 2}, {x_copy + c + 2, bottom + 2}, p::kTeal);
    if (hovered) ImGui::SetTooltip("Copier le code d'invitation");
    if (clicked) ImGui::SetClipboardText(code.c_str());
}

void session_label(const std::string& code, bool locked) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The pieces are laid out first, so that a single Dummy can reserve their whole width and
    // track() sees one item; each is then centred on the taller of the first two.
    Galley a = layout_text("Session ", font_for(FontFace::Regular, 13), p::kWeak);
    Galley b = layout_text(code, font_for(FontFace::Mono, 13, 1.5f), p::kText);
    std::optional<Galley> c;
    if (locked)
        c = layout_text(" · verrouillée pendant l'enregistrement", font_for(FontFace::Regular, 13),
                        p::kWeak);
    float h = std::max(a.size.y, b.size.y);
    float w = a.size.x + b.size.x + (c ? c->size.x : 0);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy({w, h});
    text_at(dl, {pos.x, pos.y + (h - a.size.y) / 2}, a);
    text_at(dl, {pos.x + a.size.x, pos.y + (h - b.size.y) / 2}, b);
    if (c) text_at(dl, {pos.x + a.size.x + b.size.x, pos.y + (h - c->size.y) / 2}, *c);
}

void send_cloud(App& app, recorder_cloud::CloudCommand command) {
    if (app.cloud) app.cloud->send(std::move(command));  // a stopped worker drops it
}

}  // namespace

// Width and height are those of the bar, whose top is taken to be the window's: centre_next sets Y
// from the window, while X starts at the cursor.
void top_bar(App& app, float width, float height) {
    ImVec2 origin = ImGui::GetCursorPos();
    bool take = app.take_in_progress();

    // Brand.
    if (app.logo && app.logo->height() > 0) {
        // Scales the width to a height of 20: a 600 × 100 logo becomes 120 wide. The test above
        // keeps a zero height out of the division.
        float w = std::round(static_cast<float>(app.logo->width()) * 20 /
                             static_cast<float>(app.logo->height()));
        centre_next(height, 20);
        ImGui::SetCursorPosX(origin.x);
        ImGui::Image(app.logo->id(), {w, 20});
    } else {
        Galley g = layout_text("Morwick", font_for(FontFace::SemiBold, 16), p::kText);
        centre_next(height, g.size.y);
        ImGui::SetCursorPosX(origin.x);
        display_text("Morwick", 16);
    }
    ImGui::SameLine(0, 8);
    Galley companion = caps_text("Companion", 14, p::kWeak);
    centre_next(height, companion.size.y);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(companion.size);
    paint_galley(ImGui::GetWindowDrawList(), pos, companion);

    // The right-hand group, drawn left to right from where last frame's width puts it.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    ImGuiID key = ImGui::GetID("##top-right-width");
    // Zero on the very first frame, so the group then starts at the bar's right edge; the check at
    // the end corrects it on the next.
    float group_w = storage->GetFloat(key, 0);
    ImGui::SameLine();
    // With a bar 1000 wide and a group of 300, the group starts 700 from the origin.
    float start_x = origin.x + width - group_w;
    ImGui::SetCursorPosX(start_x);
    float left = ImGui::GetCursorScreenPos().x;
    float right = left;
    // Goes before each item, with the height that item will have. The first one gets no gap, as
    // the SameLine above has already put it on the line.
    auto next = [&](float item_h, bool first) {
        if (!first) ImGui::SameLine(0, kGap);
        centre_next(height, item_h);
    };
    // Must directly follow the item it measures, since it reads the rectangle of ImGui's last
    // item.
    auto track = [&] { right = std::max(right, ImGui::GetItemRectMax().x); };
    bool first = true;

    const auto& session = app.session.session;
    if (session) {
        // The same condition as the one that picks the item below: 34 is the height of the
        // invitation chip, 18 that of the plain label. Change both together.
        next(session->status == CaptureSessionState::Lobby && !take ? 34 : 18, first);
        first = false;
        if (!take && session->status == CaptureSessionState::Lobby)
            invite_chip(session->invite_code);
        else
            session_label(session->invite_code, take);
        track();
    }

    // Left to right here: the Part's right-to-left order reversed.
    if (const auto& account = app.session.account) {
        next(18, first);
        first = false;
        Galley name = layout_text(account->username, font_for(FontFace::Regular, 13), p::kWeak);
        ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(name.size);
        paint_galley(ImGui::GetWindowDrawList(), at, name);
        track();
        if (!take) {
            // The name is drawn by now, so this can't be the first item. Each of the three account
            // branches draws something, which is why the items after them pass false as well.
            next(16, false);
            if (hint_label("Déconnexion").clicked)
                send_cloud(app, recorder_cloud::command::SignOut{});
            track();
        }
    } else if (app.session.sign_in_pending) {
        next(16, first);
        first = false;
        spinner();
        track();
        next(16, false);
        small_text("Autorisez l'accès dans votre navigateur…", p::kWeak);
        track();
        next(34, false);
        // Sends the same SignIn command as the first sign-in button.
        if (theme_button("Rouvrir la page de connexion", ButtonStyle::SECONDARY).clicked)
            send_cloud(app, recorder_cloud::command::SignIn{});
        track();
    } else {
        next(34, first);
        first = false;
        if (theme_button("Se connecter à Morwick", ButtonStyle::PRIMARY).clicked)
            send_cloud(app, recorder_cloud::command::SignIn{});
        track();
    }

    if (!take) {
        next(16, false);
        if (hint_label("Signaler un bug").clicked) open_bug_report(app.bug_report);
        track();
    }

    StateChipInput in;
    in.take_in_progress = take;
    in.engine = app.engine_state;
    if (app.recording_started_at)
        in.elapsed_seconds = elapsed_seconds(*app.recording_started_at, recorder_support::now());
    in.upload = upload_indicator(app.session);
    if (session) in.session_status = session->status;
    in.has_video_source = app.choices.video_source.has_value();
    StateChip chip = state_chip(in);
    ChipColors colors = chip_colors(chip.style);
    next(30, false);
    status_chip(chip.text,
                chip.detail ? std::optional<std::string_view>(*chip.detail) : std::nullopt,
                colors.text, colors.fill, colors.icon);
    track();
    // A chip with a detail is redrawn about four times a second, even with no input.
    if (chip.detail) request_frame_after(std::chrono::milliseconds(250));

    // Settles in two frames when the content stays the same: the first measures 300 against 0,
    // stores it and asks for a frame; the second measures 300 again and asks for nothing.
    // Requesting without the comparison would redraw for ever.
    float measured = std::ceil(right - left);
    if (measured != group_w) {
        storage->SetFloat(key, measured);
        request_frame();
    }
}

}  // namespace trevalon::ui
