// The window's look on a headless ImGui: fonts baked at their sizes and spacings, the
// scripts the embedded fonts have, characters added from the desktop's fonts between frames,
// the ordinary widgets' borders, caret, check box and menu margin, and focus rings only after
// keyboard navigation.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "headless_gui.h"
#include "trevalon/ui/look/paint.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"
#include "trevalon/ui/widgets/widgets.h"

namespace trevalon::ui {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessGui;
namespace p = palette;

bool has_glyph(FontChoice f, ImWchar c) {
    return f.font->FindGlyphNoFallback(c) != nullptr;
}

// The bounding box of the last frame's vertices of that colour left of `right`.
ImRect vertices_of(Color c, float right = FLT_MAX) {
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == c.packed() && v.pos.x < right) box.Add(v.pos);
    return box;
}

// First in this file: the desktop's fonts are hidden while it runs, before any test has
// chosen one of them.
TEST(Fonts, EmbeddedScriptsAreBakedAndTheirSymbolsComeWithoutTheDesktop) {
    HeadlessGui gui;
    const std::vector<FontFace> faces{FontFace::Regular, FontFace::SemiBold,
                                      FontFace::CondensedBold, FontFace::Mono};
    // Cyrillic, Greek, Latin Extended, ™ ®, € − ×, an arrow: there from the start.
    for (FontFace face : faces)
        for (ImWchar c : {0x0416, 0x0439, 0x04D8, 0x03BB, 0x03A9, 0x0151, 0x1EA1, 0x2122, 0x00AE,
                          0x20AC, 0x2212, 0x00D7, 0x2192, 0xFFFD})
            EXPECT_TRUE(has_glyph(font_for(face, 14), c))
                << static_cast<int>(face) << " U+" << std::hex << c;
    // The embedded DejaVu's other symbols join at the next rebuild, with no desktop font.
    ASSERT_TRUE(FcInit());
    FcConfig* desktop = FcConfigReference(nullptr);
    FcConfig* nothing = FcConfigCreate();
    FcConfigSetCurrent(nothing);
    const char* symbols = "\u26A0 \u2713 \u221E \u2318";
    EXPECT_FALSE(has_glyph(font_for(FontFace::Regular, 14), 0x26A0));
    gui.frame([&] { body_paragraph(symbols); });
    EXPECT_TRUE(refresh_fonts(gui.io(), recorder_support::now()));
    FcConfigSetCurrent(desktop);
    FcConfigDestroy(desktop);
    FcConfigDestroy(nothing);
    for (FontFace face : faces)
        for (ImWchar c : {0x26A0, 0x2713, 0x221E, 0x2318})
            EXPECT_TRUE(has_glyph(font_for(face, 14), c))
                << static_cast<int>(face) << " U+" << std::hex << c;
}

TEST(Fonts, LetterSpacedTextsAreBakedAtTheirOwnSizes) {
    HeadlessGui gui;
    struct Case {
        FontFace face;
        float size, spacing;
        const char* what;
    } cases[] = {
        {FontFace::Mono, 16, 3, "invite code"},
        {FontFace::Mono, 13, 1.5f, "\"Session \" code"},
        {FontFace::CondensedBold, 14, 2.8f, "COMPANION"},
        {FontFace::CondensedBold, 20, 3, "REC"},
        {FontFace::CondensedBold, 13, 2, "section heading"},
    };
    for (const Case& c : cases) {
        FontChoice f = font_for(c.face, c.size, c.spacing);
        ASSERT_NE(f.font, nullptr) << c.what;
        // Not a smaller variant scaled up: its spacing would grow with it.
        EXPECT_EQ(f.font->FontSize, c.size) << c.what;
        EXPECT_EQ(f.font->ConfigData->GlyphExtraSpacing.x, c.spacing) << c.what;
    }
    // The text styles.
    EXPECT_EQ(text_style(TextStyle::Small).font, font_for(FontFace::Regular, 12).font);
    EXPECT_EQ(text_style(TextStyle::Body).font, font_for(FontFace::Regular, 14).font);
    EXPECT_EQ(text_style(TextStyle::Button).font, font_for(FontFace::SemiBold, 14).font);
    EXPECT_EQ(text_style(TextStyle::Heading).font, font_for(FontFace::CondensedBold, 20).font);
    EXPECT_EQ(text_style(TextStyle::Monospace).font, font_for(FontFace::Mono, 12).font);
    EXPECT_EQ(text_style(TextStyle::Button).font->FontSize, 14);
}

TEST(Fonts, ASizeNotBakedIsBakedAtTheNextRebuild) {
    HeadlessGui gui;
    FontChoice first = font_for(FontFace::SemiBold, 18);
    EXPECT_EQ(first.size, 18);
    EXPECT_NE(first.font->FontSize, 18);  // the nearest, scaled for now
    auto now = recorder_support::now();
    ASSERT_TRUE(refresh_fonts(gui.io(), now));
    EXPECT_EQ(font_for(FontFace::SemiBold, 18).font->FontSize, 18);
    EXPECT_FALSE(refresh_fonts(gui.io(), now + 5s));  // nothing more to add
}

TEST(Fonts, OtherCharactersComeFromTheDesktopBetweenFramesAtMostOnceASecond) {
    HeadlessGui gui;
    FontChoice regular = font_for(FontFace::Regular, 14);
    FontChoice mono = font_for(FontFace::Mono, 12);
    ASSERT_FALSE(has_glyph(regular, 0x539F));  // 原
    gui.frame([] { body_paragraph("原神"); });
    auto now = recorder_support::now();
    ASSERT_TRUE(refresh_fonts(gui.io(), now)) << "no desktop font has 原 (fonts-wqy-microhei)";
    EXPECT_TRUE(has_glyph(regular, 0x539F));
    EXPECT_TRUE(has_glyph(regular, 0x795E));  // 神
    EXPECT_TRUE(has_glyph(mono, 0x539F));
    EXPECT_TRUE(has_glyph(font_for(FontFace::CondensedBold, 20, 3), 0x795E));
    // The embedded fonts keep their own glyphs: the fallback only fills gaps.
    EXPECT_TRUE(has_glyph(regular, 'A'));

    // The next text within the second waits for the second to pass.
    gui.frame([] { body_paragraph("天"); });
    EXPECT_FALSE(refresh_fonts(gui.io(), now + 500ms));
    EXPECT_FALSE(has_glyph(regular, 0x5929));
    EXPECT_TRUE(refresh_fonts(gui.io(), now + 1100ms));
    EXPECT_TRUE(has_glyph(regular, 0x5929));

    // Above U+FFFF the toolkit's 16-bit characters hold only the replacement glyph: no rebuild.
    gui.frame([] { body_paragraph("\xF0\x9F\x98\x80"); });
    EXPECT_FALSE(refresh_fonts(gui.io(), now + 5s));
    // Characters seen before cost no second look-up.
    gui.frame([] { body_paragraph("原神天"); });
    EXPECT_FALSE(refresh_fonts(gui.io(), now + 10s));
}

TEST(Fonts, TextTypedIntoAFieldIsAddedToo) {
    HeadlessGui gui;
    static char buffer[64] = "";
    auto field = [&] { ImGui::InputText("##field", buffer, sizeof buffer); };
    gui.frame(field);
    gui.click({60, 50}, [&] { gui.frame(field); });
    gui.io().AddInputCharactersUTF8("東");
    gui.frame(field);
    ASSERT_TRUE(ImGui::GetCurrentContext()->InputTextState.ID != 0) << "the field took no focus";
    EXPECT_TRUE(refresh_fonts(gui.io(), recorder_support::now()));
    EXPECT_TRUE(has_glyph(font_for(FontFace::Regular, 14), 0x6771));
}

TEST(OrdinaryWidgets, TextFieldBorderFollowsItsStateWithAWideGreenCaret) {
    HeadlessGui gui;
    static char buffer[64] = "abc";
    auto field = [&] {
        ImGui::SetNextItemWidth(300);
        ImGui::InputText("##field", buffer, sizeof buffer);
        state_border();
    };
    gui.frame(field);
    EXPECT_TRUE(HeadlessGui::drew(p::kBorder));
    EXPECT_FALSE(HeadlessGui::drew(p::kWeak));
    gui.io().MousePos = {100, 50};
    gui.frame(field);
    gui.frame(field);
    EXPECT_TRUE(HeadlessGui::drew(p::kWeak)) << "hovered";
    EXPECT_FALSE(HeadlessGui::drew(p::kBorder));
    gui.click({100, 50}, [&] { gui.frame(field); });
    gui.frame(field);
    EXPECT_TRUE(HeadlessGui::drew(p::kTeal)) << "active";
    ImRect caret = vertices_of(p::kGreen);
    EXPECT_EQ(caret.GetWidth(), 2) << "the caret";
    EXPECT_GT(caret.GetHeight(), 10);
}

bool same(const ImRect& a, const ImRect& b) {
    return a.Min.x == b.Min.x && a.Min.y == b.Min.y && a.Max.x == b.Max.x && a.Max.y == b.Max.y;
}

void press(HeadlessGui& gui, ImGuiKey_ key, const std::function<void()>& draw, bool ctrl = false) {
    int k = gui.io().KeyMap[key];
    gui.io().KeyCtrl = ctrl;
    gui.io().KeysDown[k] = true;
    draw();
    gui.io().KeysDown[k] = false;
    draw();
    gui.io().KeyCtrl = false;
    draw();
}

// A multi-line field draws its lines in a child window that scrolls them: the caret follows
// the cursor's line there, and it and the border are painted after that window's fill.
TEST(OrdinaryWidgets, AMultiLineFieldShowsItsBorderPerStateAndTheWideCaretOnTheCursorsLine) {
    HeadlessGui gui;
    static char buffer[1024] = "abc\ndefghij";
    ImRect frame;
    auto field = [&] {
        ImGui::InputTextMultiline("##notes", buffer, sizeof buffer, {300, 120});
        state_border();
        frame = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    };
    gui.frame(field);
    gui.frame(field);
    const ImRect area(frame.Min.x - 1, frame.Min.y - 1, frame.Max.x + 1, frame.Max.y + 1);
    auto shows_border = [&](Color c) {
        return same(HeadlessGui::box_of(c, area), frame) &&
               HeadlessGui::last_painted(c, area) > HeadlessGui::last_painted(p::kDeep, area);
    };
    EXPECT_TRUE(shows_border(p::kBorder)) << "at rest";
    gui.io().MousePos = {frame.Min.x + 250, frame.Min.y + 90};
    gui.frame(field);
    gui.frame(field);
    EXPECT_TRUE(shows_border(p::kWeak)) << "hovered";
    gui.click(gui.io().MousePos, [&] { gui.frame(field); });
    gui.frame(field);
    EXPECT_TRUE(shows_border(p::kTeal)) << "being edited";

    // The caret at the end of each line, where that line's glyphs end.
    const float line = ImGui::GetFontSize();
    auto caret_after_glyphs = [&](const char* what) {
        ImRect caret = HeadlessGui::box_of(p::kGreen, area);
        EXPECT_EQ(caret.GetWidth(), 2) << what;
        EXPECT_EQ(caret.GetHeight(), line) << what;
        EXPECT_GT(HeadlessGui::last_painted(p::kGreen, area),
                  HeadlessGui::last_painted(p::kDeep, area))
            << what;
        ImRect glyphs = HeadlessGui::box_of(
            p::kText, {frame.Min.x, caret.Min.y + 1, caret.Min.x + 4, caret.Max.y - 1});
        EXPECT_NEAR(caret.Min.x, glyphs.Max.x, 2) << what;
        return caret;
    };
    auto draw = [&] { gui.frame(field); };
    press(gui, ImGuiKey_Home, draw, true);
    press(gui, ImGuiKey_End, draw);
    ImRect first = caret_after_glyphs("end of \"abc\"");
    press(gui, ImGuiKey_DownArrow, draw);
    press(gui, ImGuiKey_End, draw);
    ImRect second = caret_after_glyphs("end of \"defghij\"");
    EXPECT_EQ(second.Min.y - first.Min.y, line);
    EXPECT_GT(second.Min.x, first.Min.x + 10);

    // More lines than the field shows: scrolled to the cursor, the caret stays inside.
    std::string many;
    for (int i = 1; i <= 20; ++i) many += "ligne " + std::to_string(i) + "\n";
    many += "fin";
    gui.click({1000, 700}, draw);  // left, the field reads its buffer again
    std::snprintf(buffer, sizeof buffer, "%s", many.c_str());
    gui.click({frame.Min.x + 250, frame.Min.y + 20}, draw);
    press(gui, ImGuiKey_End, draw, true);
    ImRect last = caret_after_glyphs("end of the last line");
    EXPECT_GE(last.Min.y, frame.Max.y - line - 20);
    EXPECT_LE(last.Max.y, frame.Max.y);
}

TEST(OrdinaryWidgets, CheckBoxIconIsSixteenWithAnEightPointMark) {
    HeadlessGui gui;
    bool ticked = false;
    ImVec2 size;
    auto box = [&] {
        check_box("Joindre les informations techniques", ticked);
        size = ImGui::GetItemRectSize();
    };
    gui.frame(box);
    ImRect icon = vertices_of(p::kTrack);
    EXPECT_EQ(icon.GetWidth(), 16);
    EXPECT_EQ(icon.GetHeight(), 16);
    EXPECT_GE(size.y, kMinInteractive);
    gui.click({48, 56}, [&] { gui.frame(box); });
    EXPECT_TRUE(ticked);
    gui.io().MousePos = {-1000, -1000};
    gui.frame(box);
    ImRect mark = vertices_of(p::kText, icon.Max.x);  // not the label's
    EXPECT_LE(mark.GetWidth(), 8 + 3);                // its 8 points, the stroke and its soft edge
    EXPECT_GE(mark.GetWidth(), 8);
}

TEST(OrdinaryWidgets, MenusAndTooltipsHaveAFourPointMargin) {
    HeadlessGui gui;
    ImVec2 menu_padding, tip_padding;
    gui.frame([&] {
        ImGui::OpenPopup("##menu");
        if (begin_menu("##menu")) {
            menu_padding = ImGui::GetCurrentWindow()->WindowPadding;
            ImGui::TextUnformatted("Micro");
            ImGui::EndPopup();
        }
        show_tooltip("Couper");
        tip_padding = ImGui::GetCurrentContext()->Windows.back()->WindowPadding;
    });
    EXPECT_EQ(menu_padding.x, 4);
    EXPECT_EQ(menu_padding.y, 4);
    EXPECT_EQ(tip_padding.x, 4);
    // The scroll bar's grab keeps the toolkit's minimum.
    EXPECT_GE(ImGui::GetStyle().GrabMinSize, ImGuiStyle().GrabMinSize);
}

TEST(FocusRing, AClickLeavesNoRingAndTabShowsIt) {
    HeadlessGui gui;
    auto widgets = [] {
        theme_button("Publier", ButtonStyle::SECONDARY, 140);
        ImGui::SameLine();
        ImGui::InvisibleButton("##segment", {100, 32});
        if (keyboard_focused())
            focus_outline(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(),
                          ImGui::GetItemRectMax());
    };
    gui.frame(widgets);
    for (ImVec2 at : {ImVec2{60, 55}, ImVec2{250, 55}}) {
        gui.click(at, [&] { gui.frame(widgets); });
        gui.io().MousePos = {-1000, -1000};
        gui.frame(widgets);
        EXPECT_FALSE(HeadlessGui::drew(p::kTeal)) << "after a click at " << at.x;
    }
    const int tab = 300 + ImGuiKey_Tab;
    gui.io().KeysDown[tab] = true;
    gui.frame(widgets);
    gui.io().KeysDown[tab] = false;
    gui.frame(widgets);
    gui.frame(widgets);
    EXPECT_TRUE(HeadlessGui::drew(p::kTeal)) << "after Tab";
    // A click ends keyboard navigation again.
    gui.click({60, 55}, [&] { gui.frame(widgets); });
    gui.frame(widgets);
    EXPECT_FALSE(HeadlessGui::drew(p::kTeal));
}

}  // namespace
}  // namespace trevalon::ui
