// The painted widgets on a headless ImGui: one click through injected input is exactly one
// click, disabled widgets take none, and the colours land in the draw lists.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "headless_gui.h"
// After imgui.h, which it needs first.
#include <imgui_stdlib.h>
#include "trevalon/ui/ground/toolkit_input.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {
namespace {

using testing::HeadlessGui;
namespace p = palette;

struct Clicks {
    int clicks = 0;
    int changes = 0;
};

// Hover, press, release over the widget's centre, then two idle frames.
Clicks click_once(HeadlessGui& gui, const std::function<Response()>& widget) {
    ImVec2 min, max;
    gui.frame([&] {
        widget();
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
    });
    ImVec2 centre{(min.x + max.x) / 2, (min.y + max.y) / 2};
    Clicks out;
    auto step = [&](ImVec2 pos, bool down) {
        gui.io().MousePos = pos;
        gui.io().MouseDown[0] = down;
        gui.frame([&] {
            Response r = widget();
            out.clicks += r.clicked;
            out.changes += r.changed;
        });
    };
    step(centre, false);
    step(centre, true);
    step(centre, true);
    step(centre, false);
    step(centre, false);
    step({-1000, -1000}, false);
    return out;
}

TEST(PaintedWidgets, EachButtonTakesExactlyOneClick) {
    HeadlessGui gui;
    struct Case {
        std::string name;
        std::function<Response()> widget;
    } cases[] = {
        {"primary", [] { return theme_button("Publier", ButtonStyle::PRIMARY, 140); }},
        {"secondary", [] { return theme_button("Annuler", ButtonStyle::SECONDARY); }},
        {"warning", [] { return theme_button("Quitter", ButtonStyle::WARNING); }},
        {"tall secondary",
         [] { return theme_button("Marqueur", ButtonStyle::SECONDARY.with_height(40)); }},
        {"rec", [] { return rec_button(false, true, 200); }},
        {"stop", [] { return rec_button(true, true, 200); }},
        {"mute", [] { return mute_chip("##mic", false); }},
        {"muted", [] { return mute_chip("##mic", true); }},
        {"hint label", [] { return hint_label("Signaler un bug"); }},
    };
    for (const auto& c : cases) EXPECT_EQ(click_once(gui, c.widget).clicks, 1) << c.name;
}

TEST(PaintedWidgets, DisabledButtonsTakeNoClickAndShowDimmedColours) {
    HeadlessGui gui;
    auto disabled_primary = [] {
        ImGui::BeginDisabled();
        Response r = theme_button("Envoyer", ButtonStyle::PRIMARY, 140);
        ImGui::EndDisabled();
        return r;
    };
    EXPECT_EQ(click_once(gui, disabled_primary).clicks, 0);
    EXPECT_EQ(click_once(gui, [] { return rec_button(false, false, 200); }).clicks, 0);

    // Hovered or not, the disabled fill stays the dimmed red.
    gui.io().MousePos = {60, 55};
    gui.frame([&] { disabled_primary(); });
    EXPECT_TRUE(HeadlessGui::drew(Color{102, 24, 37, 102}));
    EXPECT_FALSE(HeadlessGui::drew(p::kRedHover));
    EXPECT_FALSE(HeadlessGui::drew(p::kRed));
}

TEST(PaintedWidgets, SecondaryButtonGetsHoverFillAndKeepsItsBorder) {
    HeadlessGui gui;
    gui.frame([] { theme_button("Annuler", ButtonStyle::SECONDARY); });
    EXPECT_TRUE(HeadlessGui::drew(p::kBorder));
    EXPECT_FALSE(HeadlessGui::drew(p::kHoverFill));
    gui.io().MousePos = {50, 50};
    for (int i = 0; i < 2; ++i) gui.frame([] { theme_button("Annuler", ButtonStyle::SECONDARY); });
    EXPECT_TRUE(HeadlessGui::drew(p::kHoverFill));
    EXPECT_TRUE(HeadlessGui::drew(p::kBorder));
}

TEST(PaintedWidgets, ButtonWidthIsTextPlusPaddingOrTheMinimum) {
    HeadlessGui gui;
    float narrow = 0, wide = 0;
    std::string long_text(40, 'W');
    gui.frame([&] {
        theme_button("OK", ButtonStyle::PRIMARY, 140);
        narrow = ImGui::GetItemRectSize().x;
        theme_button(long_text, ButtonStyle::PRIMARY, 140);
        wide = ImGui::GetItemRectSize().x;
    });
    EXPECT_EQ(narrow, 140);
    float text =
        font_for(FontFace::SemiBold, 14).font->CalcTextSizeA(14, FLT_MAX, 0, long_text.c_str()).x;
    EXPECT_EQ(wide, std::ceil(text + 32));
}

TEST(PaintedWidgets, GainSliderClickSnapsAndReportsOneChange) {
    HeadlessGui gui;
    float db = 0;
    Clicks c = click_once(gui, [&] { return gain_slider("##gain", db, 202); });
    // The rail runs 198 points; its middle is −9 dB.
    EXPECT_EQ(db, -9);
    EXPECT_EQ(c.changes, 1);

    float outside = 40;
    Response r;
    gui.frame([&] { r = gain_slider("##gain2", outside, 202); });
    EXPECT_EQ(outside, 12);
    EXPECT_TRUE(r.changed);
    gui.frame([&] { r = gain_slider("##gain2", outside, 202); });
    EXPECT_FALSE(r.changed);
}

TEST(PaintedWidgets, ProgressBarClampsItsFraction) {
    HeadlessGui gui;
    gui.frame([] { progress_bar(1.5f, 200, 6); });
    EXPECT_TRUE(HeadlessGui::drew(p::kGreen));
    gui.frame([] { progress_bar(-1.0f, 200, 6); });
    EXPECT_TRUE(HeadlessGui::drew(p::kProgressTrack));
    EXPECT_FALSE(HeadlessGui::drew(p::kGreen));
    gui.frame([] { progress_bar(std::nullopt, 200, 6); });  // stripes
    EXPECT_TRUE(HeadlessGui::drew(p::kGreen));
}

TEST(PaintedWidgets, MuteChipWidensWhenMuted) {
    HeadlessGui gui;
    float muet = 0, coupe = 0;
    gui.frame([&] {
        mute_chip("##a", false);
        muet = ImGui::GetItemRectSize().x;
        mute_chip("##b", true);
        coupe = ImGui::GetItemRectSize().x;
    });
    EXPECT_GT(coupe, muet);
    EXPECT_TRUE(HeadlessGui::drew(p::kAmberTint));
}

}  // namespace
}  // namespace trevalon::ui

namespace trevalon::ui {
namespace {

TEST(PaintedWidgets, GainSliderArrowsStepHalfDecibelsWhileFocused) {
    HeadlessGui gui;
    float db = 0;
    ImVec2 min, max;
    auto draw = [&] {
        Response r = gain_slider("##gain", db, 202);
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
        return r;
    };
    gui.frame(draw);
    // Press at 0 dB on the rail so that the click itself changes nothing.
    float x0 = min.x + 2, x1 = max.x - 2;
    gui.io().MousePos = {x0 + (x1 - x0) * 30 / 42, (min.y + max.y) / 2};
    for (bool down : {false, true, false, false}) {
        gui.io().MouseDown[0] = down;
        gui.frame(draw);
    }
    ASSERT_EQ(db, 0);
    auto press = [&](int key) {
        gui.io().KeysDown[key] = true;
        gui.frame(draw);
        gui.io().KeysDown[key] = false;
        gui.frame(draw);
    };
    for (int i = 0; i < 3; ++i) press(testing::kRightKey);
    EXPECT_EQ(db, 1.5f);
    press(testing::kLeftKey);
    EXPECT_EQ(db, 1.0f);
    db = 12;
    press(testing::kRightKey);
    EXPECT_EQ(db, 12);
}

}  // namespace
}  // namespace trevalon::ui

namespace trevalon::ui {
namespace {

float advance(FontChoice f, ImWchar c) {
    const ImFontGlyph* g = f.font->FindGlyphNoFallback(c);
    return g ? g->AdvanceX : -1;
}

TEST(Fonts, InstancesDifferAndFallbackFillsMissingGlyphs) {
    HeadlessGui gui;
    FontChoice semibold = font_for(FontFace::SemiBold, 20);
    FontChoice condensed = font_for(FontFace::CondensedBold, 20);
    // The condensed cut is narrower than the normal width, the semibold wider than regular.
    EXPECT_LT(advance(condensed, 'M'), advance(semibold, 'M'));
    FontChoice regular14 = font_for(FontFace::Regular, 14);
    FontChoice semibold14 = font_for(FontFace::SemiBold, 14);
    EXPECT_LT(advance(regular14, 'W'), advance(semibold14, 'W'));
    // Letter spacing is baked into the advance.
    EXPECT_FLOAT_EQ(advance(font_for(FontFace::CondensedBold, 13, 2), 'A'),
                    advance(font_for(FontFace::CondensedBold, 13, 0), 'A') + 2);
    // The texts' characters exist in every face, from the face itself or from DejaVu
    // (Saira has no U+2192, so its arrow is the fallback's).
    for (FontFace face :
         {FontFace::Regular, FontFace::SemiBold, FontFace::CondensedBold, FontFace::Mono}) {
        FontChoice f = font_for(face, face == FontFace::Mono ? 12.0f : 14.0f);
        for (ImWchar c : {0x00E9, 0x00AB, 0x00BB, 0x00B7, 0x2026, 0x2212, 0x00D7, 0x0153, 0x2192})
            EXPECT_NE(f.font->FindGlyphNoFallback(c), nullptr)
                << static_cast<int>(face) << " U+" << std::hex << c;
    }
    // A size with no baked variant is drawn from the nearest one, at the size asked.
    FontChoice odd = font_for(FontFace::SemiBold, 18);
    EXPECT_EQ(odd.size, 18);
    EXPECT_NE(odd.font, nullptr);
}

}  // namespace
}  // namespace trevalon::ui

namespace trevalon::ui {
namespace {

// A dialog's widgets in the keyboard's hands: Tab goes from the text fields through the check
// box and each enabled button in turn and back round (a multi-line field's own scrolling area
// is no stop), the ring shows where the focus is,
// Space ticks the box and Return acts on the button.
TEST(PaintedWidgets, TabReachesEveryButtonAndTheCheckBoxThenReturnAndSpaceAct) {
    HeadlessGui gui;
    ImGuiIO& io = gui.io();
    std::string text, text2;
    bool ticked = true;
    int cancels = 0, sends = 0;
    std::string focused;
    auto draw = [&](bool first = false) {
        gui.frame([&] {
            tab_from_focused_item();
            focused.clear();
            if (first) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##title", &text);
            if (ImGui::IsItemActive()) focused += "title ";
            ImGui::InputTextMultiline("##desc", &text2, {300, 100});
            if (ImGui::IsItemActive()) focused += "desc ";
            check_box("Joindre", ticked);
            if (ImGui::IsItemFocused()) focused += "box ";
            ImGui::BeginDisabled();
            if (theme_button("Plus tard", ButtonStyle::SECONDARY).focused) focused += "disabled ";
            ImGui::EndDisabled();
            Response cancel = theme_button("Annuler", ButtonStyle::SECONDARY);
            if (cancel.focused) focused += "cancel ";
            cancels += cancel.clicked;
            Response send = theme_button("Envoyer", ButtonStyle::PRIMARY);
            if (send.focused) focused += "send ";
            sends += send.clicked;
        });
    };
    auto press = [&](ImGuiKey_ key) {
        io.KeysDown[io.KeyMap[key]] = true;
        draw();
        io.KeysDown[io.KeyMap[key]] = false;
        draw();
        draw();
    };
    draw(true);
    draw();
    ASSERT_EQ(focused, "title ");
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i) {
        press(ImGuiKey_Tab);
        order.push_back(focused);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"desc ", "box ", "cancel ", "send ", "title "}));
    press(ImGuiKey_Tab);
    press(ImGuiKey_Tab);
    ASSERT_EQ(focused, "box ");
    press(ImGuiKey_Space);
    EXPECT_FALSE(ticked);
    press(ImGuiKey_Tab);
    press(ImGuiKey_Tab);
    ASSERT_EQ(focused, "send ");
    EXPECT_EQ(sends, 0);
    press(ImGuiKey_Enter);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(cancels, 0);
}

}  // namespace
}  // namespace trevalon::ui
