// The real binary's window under openbox, read pixel by pixel: the bottom panel's status line
// sits centred on its row, the shortcut capture's prompt shows whole, and the modal backdrop
// adds its own premultiplied colour to what lies under it while the dialog's paragraph wraps
// inside its content width.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "window_probes.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using desktop_fixtures::Box;
using desktop_fixtures::eventually;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;
using trevalon_test::describe;

const Rgb kRed{255, 59, 92}, kBorder{61, 40, 48};
const Rgb kTopBar{29, 18, 22};
constexpr int kRecX = 200;
constexpr int kAfterRec = 20 + 300 + 18;  // the bottom row's items right of REC

// REC, enabled: the source chosen and configured.
bool rec_enabled(const Screenshot& s) {
    return s.is(kRecX, trevalon_test::bottom_panel_top(s) + 38, kRed, 2);
}

bool started(trevalon_test::WindowRig& rig, const std::string& name, Screenshot* idle) {
    if (!rig.open(name)) return false;
    return rig.screen->wait_for(rig.window, name + "-idle", rec_enabled, 60s, idle);
}

TEST(WindowDrawing, TheBottomRowsItemsSitCentredOnIt) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig(1600, 900, true);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    Screenshot idle;
    ASSERT_TRUE(started(rig, "drawing-bottom-row", &idle)) << "REC did not turn enabled";

    // REC (48 high) and the status line beside it: their middles at the panel's, REC's
    // within a pixel, the line's ink within two (its accents above, its descenders below).
    // A text's height is known once drawn: the frame after it settles.
    Box rec, line;
    auto centred = [&](const Screenshot& s) {
        const int top = trevalon_test::bottom_panel_top(s);
        rec = s.find_runs(20, top + 1, kAfterRec, s.height, kRed, 100);
        line = trevalon_test::ink_box(s, kAfterRec, top + 1, s.width - 20, s.height - 1,
                                      trevalon_test::ink);
        return !line.empty() && std::abs(trevalon_test::off_bottom_centre(s, rec)) <= 2 &&
               std::abs(trevalon_test::off_bottom_centre(s, line)) <= 4;
    };
    EXPECT_TRUE(rig.screen->wait_for(rig.window, "drawing-bottom-row", centred, 20s, &idle))
        << "REC at " << describe(rec) << ", the status line at " << describe(line)
        << ", the panel from y " << trevalon_test::bottom_panel_top(idle);
}

// "Modifier": the lowest bordered (61,40,48) button at the right of the settings panel.
Box modify_button(const Screenshot& s) {
    Box b = s.find(150, 560, 300, s.height - 80, kBorder);
    if (b.height() < 28 || b.width() < 50) return Box{};
    return b;
}

bool mint(Rgb c) {
    return c.g > c.r + 60 && c.b > c.r + 40;
}

// The words of mint text rows left of `right`: ink runs apart by more than a blank's width
// of glyph-free columns; one list per text row.
std::vector<std::vector<Box>> mint_words(const Screenshot& s, int y0, int y1, int right) {
    std::vector<std::vector<Box>> rows;
    Box band;
    auto close_band = [&] {
        if (band.empty()) return;
        std::vector<Box> words;
        int gap = 1 << 20;
        for (int x = 0; x < right; ++x) {
            bool any = false;
            for (int y = band.y0; y <= band.y1 && !any; ++y) any = mint(s.at(x, y));
            if (!any) {
                ++gap;
                continue;
            }
            if (gap > 5 || words.empty()) words.push_back(Box{});
            words.back().add(x, band.y0);
            words.back().add(x, band.y1);
            gap = 0;
        }
        rows.push_back(words);
        band = Box{};
    };
    for (int y = y0; y < y1; ++y) {
        bool any = false;
        for (int x = 0; x < right && !any; ++x) any = mint(s.at(x, y));
        if (any)
            band.add(0, y);
        else if (!band.empty() && y > band.y1 + 2)
            close_band();  // accents sit a row or two above their letters
    }
    close_band();
    return rows;
}

TEST(WindowDrawing, TheShortcutPromptShowsWholeLeftOfItsButton) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig(1600, 900, true);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    ASSERT_TRUE(rig.open("drawing-shortcut")) << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;
    // Tall enough for the whole settings panel without scrolling.
    ASSERT_TRUE(screen.xdotool("windowsize " + std::to_string(w) + " 1200 860"));
    ASSERT_TRUE(eventually([&] { return screen.size(w).second == 860; }, 10s));
    Box button;
    ASSERT_TRUE(screen.wait_for(
        w, "drawing-shortcut-idle",
        [&](const Screenshot& s) { return !(button = modify_button(s)).empty(); }, 60s))
        << "no \"Modifier\" button";

    Screenshot shot;
    std::vector<std::vector<Box>> rows;
    auto prompt = [&](const Screenshot& s) {
        rows = mint_words(s, button.y0 - 20, button.y1 + 40, button.x0);
        return !rows.empty();
    };
    bool capturing = false;
    for (int attempt = 0; attempt < 5 && !capturing; ++attempt) {
        screen.click(w, button.cx(), button.cy());
        screen.xdotool("mousemove --window " + std::to_string(w) + " 700 30");
        capturing = screen.wait_for(w, "drawing-shortcut-prompt", prompt, 10s, &shot);
    }
    ASSERT_TRUE(capturing) << "\"Modifier\" did not start the capture";
    // "Appuie sur la touche ou la combinaison…": seven words, the last ("combinaison…",
    // twelve characters of a fixed width) about twice as wide as the first ("Appuie", six).
    // Cut, it ends in "combin…", hardly wider than the first.
    std::vector<Box> words;
    for (const auto& row : rows) words.insert(words.end(), row.begin(), row.end());
    ASSERT_EQ(words.size(), 7u) << rows.size() << " rows of words";
    const double ratio = static_cast<double>(words.back().width()) / words.front().width();
    EXPECT_GT(ratio, 1.7) << "the last word is " << words.back().width() << " wide, the first "
                          << words.front().width();
    EXPECT_LT(ratio, 2.4);
    for (const Box& word : words) EXPECT_LT(word.x1, button.x0) << "under the button";
}

TEST(WindowDrawing, TheBackdropAddsItsOwnColourAndTheDialogTextWrapsInside) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig(1600, 900, true);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    ASSERT_TRUE(rig.open("drawing-backdrop")) << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;
    int chip = -1;
    Box sign_in;
    ASSERT_TRUE(screen.wait_for(
        w, "drawing-backdrop-bar",
        [&](const Screenshot& s) {
            int now = trevalon_test::ready_chip_left(s);
            bool settled = now > 0 && now == chip;
            chip = now;
            sign_in = s.find_runs(600, 0, s.width, 56, kRed, 20);
            return settled && !sign_in.empty() && s.is(5, 5, kTopBar);
        },
        60s))
        << "no top bar with its state chip";

    // Over the bar and the red sign-in button: (7,4,4) premultiplied at alpha 184 adds
    // itself to what lies under it, 1 of rounding aside.
    const Rgb kDimmedBar{15, 9, 10}, kDimmedRed{78, 20, 30};
    auto dimmed = [&](const Screenshot& s) {
        return s.is(5, 5, kDimmedBar, 1) && s.is(sign_in.x0 + 3, sign_in.cy(), kDimmedRed, 1);
    };
    Screenshot shown;
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        screen.click(w, chip - 16 - 25, 28);
        screen.xdotool("mousemove --window " + std::to_string(w) + " 700 200");
        opened = screen.wait_for(
            w, "drawing-backdrop-dialog",
            [&](const Screenshot& s) { return !trevalon_test::dialog_frame(s, 560).empty(); }, 20s);
    }
    ASSERT_TRUE(opened) << "the bug report dialog did not open";
    EXPECT_TRUE(screen.wait_for(w, "drawing-backdrop", dimmed, 20s, &shown))
        << "the bar shows " << shown.at(5, 5).r << "," << shown.at(5, 5).g << ","
        << shown.at(5, 5).b << ", the button " << shown.at(sign_in.x0 + 3, sign_in.cy()).r << ","
        << shown.at(sign_in.x0 + 3, sign_in.cy()).g << ","
        << shown.at(sign_in.x0 + 3, sign_in.cy()).b;

    // The paragraph under the title wraps inside the margins, like the rest of the content.
    const Box frame = trevalon_test::dialog_frame(shown, 560);
    ASSERT_FALSE(frame.empty());
    const Box text = trevalon_test::dialog_ink(shown, frame);
    EXPECT_GE(text.x0, frame.x0 + 24);
    EXPECT_LE(text.x1, frame.x1 - 24)
        << "the dialog's text runs to x " << text.x1 << " in " << describe(frame);
}

}  // namespace
