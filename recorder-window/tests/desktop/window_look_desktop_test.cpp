// The real binary's window on a private Xvfb: titles in other scripts show their own glyphs in
// the source picker, a long source list stops at 320 and scrolls, and a click leaves no
// keyboard-focus ring while Tab does.
#include <gtest/gtest.h>

// gtest before Xlib, whose macros (None, Bool) break it.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/test_desktop.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using desktop_fixtures::Box;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;

const Rgb kRed{255, 59, 92}, kTeal{47, 163, 154}, kBorder{61, 40, 48}, kFrame{74, 50, 58};
const Rgb kSelection{58, 29, 37}, kTrack{58, 35, 41};
constexpr int kRecX = 200, kRecY = 722;
constexpr int kQualityX = 244, kQualityY = 154;  // the "Qualité" segment
constexpr int kPanelRight = 319;

// The first row of the left panel, from `from` down, with a run of that colour as wide as a
// control of the panel; -1 when none.
int first_line(const Screenshot& s, Rgb colour, int from) {
    for (int y = from; y < s.height; ++y)
        if (s.find_runs(0, y, kPanelRight, y + 1, colour, 250).width() > 0) return y;
    return -1;
}

// The text rows between two heights: runs of rows holding light pixels.
struct Band {
    int y0, y1;
};
std::vector<Band> text_bands(const Screenshot& s, int x0, int x1, int y0, int y1) {
    std::vector<Band> bands;
    int start = -1;
    for (int y = y0; y < y1; ++y) {
        bool ink = false;
        for (int x = x0; x < x1 && !ink; ++x) ink = s.at(x, y).r > 120;
        if (ink && start < 0) start = y;
        if (!ink && start >= 0) {
            bands.push_back({start, y});
            start = -1;
        }
    }
    return bands;
}

bool same_pixels(const Screenshot& s, int x0, int x1, Band a, Band b) {
    if (a.y1 - a.y0 != b.y1 - b.y0) return false;
    for (int dy = 0; dy < a.y1 - a.y0; ++dy)
        for (int x = x0; x < x1; ++x) {
            Rgb p = s.at(x, a.y0 + dy), q = s.at(x, b.y0 + dy);
            if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
        }
    return true;
}

int teal_pixels(const Screenshot& s) {
    return s.count(0, 0, s.width, s.height, kTeal);
}

// Clicks the source picker, the pointer then moved away, until `ready` holds for the list
// (its rows come a frame or two after its frame); up to three clicks, a click the window did
// not take being clicked again. The last grab is kept as `artefact` and in `list`.
bool open_source_list(const desktop_fixtures::WindowDriver& screen, unsigned long w, int picker_top,
                      const std::string& artefact,
                      const std::function<bool(const Screenshot&)>& ready, Screenshot& list) {
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        screen.click(w, 150, picker_top + 18);
        screen.xdotool("mousemove --window " + std::to_string(w) + " 700 30");
        shown = screen.wait_for(w, artefact, ready, 20s, &list);
    }
    return shown;
}

TEST(WindowLook, PickerShowsCyrillicGreekAndCjkTitlesInTheirOwnGlyphs) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig(1600, 900);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    Display* dpy = XOpenDisplay(rig.xvfb.display().c_str());
    ASSERT_NE(dpy, nullptr);
    // Beside the program's window: a title in three scripts, then one character of each
    // script and the replacement character itself, in windows of one size so that their
    // rows in the list differ only by that character.
    const std::vector<std::string> titles{"Ведьмак 3 — 原神 Ελληνικά", "Ж", "λ", "原", "\uFFFD"};
    for (std::size_t i = 0; i < titles.size(); ++i)
        trevalon_test::make_window(dpy, 1250, 10 + static_cast<int>(i) * 110, i == 0 ? 300 : 100,
                                   100, titles[i]);
    ASSERT_TRUE(rig.open("look-scripts")) << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;

    Screenshot idle;
    ASSERT_TRUE(screen.wait_for(
        w, "look-idle", [](const Screenshot& s) { return s.is(kRecX, kRecY, kRed, 2); }, 60s,
        &idle))
        << "REC did not turn enabled: no sources";
    int picker_top = first_line(idle, kBorder, 60);
    ASSERT_GT(picker_top, 0) << "no source picker in the left panel";

    // The list opens under the picker, framed; its rows come a frame or two later, and the
    // glyphs they lack within a second.
    int list_bottom = -1;
    std::vector<Band> rows;
    Screenshot list;
    open_source_list(
        screen, w, picker_top, "look-picker-scripts",
        [&](const Screenshot& s) {
            list_bottom = first_line(s, kFrame, picker_top + 40);
            if (list_bottom < 0) return false;
            rows = text_bands(s, 20, kPanelRight - 20, picker_top + 37, list_bottom);
            if (rows.size() < titles.size() + 1) return false;
            for (std::size_t i = 0; i < rows.size(); ++i)
                for (std::size_t j = i + 1; j < rows.size(); ++j)
                    if (same_pixels(s, 20, kPanelRight - 20, rows[i], rows[j])) return false;
            return true;
        },
        list);
    ASSERT_GT(list_bottom, 0) << "the list did not open";
    ASSERT_GE(rows.size(), titles.size() + 1) << "the list shows fewer rows than sources";
    // One character each, in windows of one size: rows alike pixel for pixel would be one
    // glyph for different characters, the replacement glyph.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            EXPECT_FALSE(same_pixels(list, 20, kPanelRight - 20, rows[i], rows[j]))
                << "rows at y " << rows[i].y0 << " and " << rows[j].y0 << " look the same";
    // The click that opened the list left no keyboard-focus ring on the picker.
    EXPECT_EQ(teal_pixels(list), 0);
    XCloseDisplay(dpy);
}

TEST(WindowLook, ALongSourceListStopsAt320WithRowsOfAtLeast32AndScrolls) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig(1600, 900);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    Display* dpy = XOpenDisplay(rig.xvfb.display().c_str());
    ASSERT_NE(dpy, nullptr);
    // With the screen, 17 rows: taller than 320 at any row height the list could have.
    constexpr int kWindows = 16;
    for (int i = 0; i < kWindows; ++i)
        trevalon_test::make_window(dpy, 1250 + (i % 2) * 160, 10 + (i / 2) * 105, 150, 100,
                                   "Fenêtre longue " + std::to_string(i + 1));
    ASSERT_TRUE(rig.open("look-long-list")) << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;
    Screenshot idle;
    ASSERT_TRUE(screen.wait_for(
        w, "look-long-list-idle", [](const Screenshot& s) { return s.is(kRecX, kRecY, kRed, 2); },
        60s, &idle))
        << "REC did not turn enabled: no sources";
    int picker_top = first_line(idle, kBorder, 60);
    ASSERT_GT(picker_top, 0) << "no source picker in the left panel";
    const int list_top = picker_top + 36;  // below the 36 high picker

    int list_bottom = -1;
    std::vector<Band> rows;
    Screenshot list;
    const bool shown = open_source_list(
        screen, w, picker_top, "look-long-list",
        [&](const Screenshot& s) {
            list_bottom = first_line(s, kFrame, list_top + 4);
            if (list_bottom < 0) return false;
            rows = text_bands(s, 20, kPanelRight - 40, list_top + 1, list_bottom);
            return rows.size() >= 6;
        },
        list);
    ASSERT_TRUE(shown) << "the list did not open with its rows";
    EXPECT_LE(list_bottom - list_top + 1, 320) << "the list's height";
    EXPECT_LT(rows.size(), static_cast<std::size_t>(kWindows + 1)) << "every row shows";
    for (std::size_t i = 1; i + 1 < rows.size(); ++i)
        EXPECT_GE(rows[i + 1].y0 - rows[i].y0, 32) << "rows at y " << rows[i].y0;

    // Its scroll bar's grab, in the track colour at the list's right edge, moves down with the
    // wheel; the list keeps its place and height.
    const int list_right =
        list.find_runs(0, list_bottom, kPanelRight, list_bottom + 1, kFrame, 250).x1;
    auto grab_of = [&](const Screenshot& s) {
        return s.find(list_right - 30, list_top, list_right, list_bottom, kTrack);
    };
    const Box grab = grab_of(list);
    ASSERT_FALSE(grab.empty()) << "the list has no scroll bar";
    Screenshot scrolled;
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        screen.xdotool("mousemove --window " + std::to_string(w) + " 150 " +
                       std::to_string(list_top + 100) + " click 5 click 5 click 5");
        moved = screen.wait_for(
            w, "look-long-list-scrolled",
            [&](const Screenshot& s) {
                return first_line(s, kFrame, list_top + 4) == list_bottom &&
                       grab_of(s).y0 > grab.y0 + 10;
            },
            10s, &scrolled);
    }
    EXPECT_TRUE(moved) << "the list did not scroll";
    XCloseDisplay(dpy);
}

TEST(WindowLook, AClickLeavesNoFocusRingAndTabShowsOne) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig(1600, 900);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    ASSERT_TRUE(rig.open("look-focus")) << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;
    ASSERT_TRUE(screen.wait_for(
        w, "look-focus-idle", [](const Screenshot& s) { return s.is(kRecX, kRecY, kRed, 2); }, 60s))
        << "REC did not turn enabled";

    Screenshot clicked;
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
        screen.click(w, kQualityX, kQualityY);
        screen.xdotool("mousemove --window " + std::to_string(w) + " 700 30");
        chosen = screen.wait_for(
            w, "look-focus-clicked",
            [](const Screenshot& s) {
                return s.count(kQualityX - 30, kQualityY - 8, kQualityX + 30, kQualityY + 8,
                               kSelection) > 100;
            },
            15s, &clicked);
    }
    ASSERT_TRUE(chosen) << "\"Qualité\" did not show chosen";
    EXPECT_EQ(teal_pixels(clicked), 0) << "a click left a focus ring";

    Screenshot tabbed;
    bool ring = false;
    for (int attempt = 0; attempt < 3 && !ring; ++attempt) {
        screen.key("Tab");
        ring = screen.wait_for(
            w, "look-focus-tab", [](const Screenshot& s) { return teal_pixels(s) > 20; }, 10s,
            &tabbed);
    }
    EXPECT_TRUE(ring) << "Tab showed no focus ring";
}

}  // namespace
