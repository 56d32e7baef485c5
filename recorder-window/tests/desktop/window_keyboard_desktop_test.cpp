// The real binary's window under openbox, driven by xdotool as a keyboard user and a touchpad
// would: letters typed after the marker hotkey rolled off Ctrl first arrive as letters, Tab
// walks the bug report dialog's fields, check box and buttons with the focus ring (Space ticks,
// Return sends), and a tap on a mute chip shows in the next screenshots without the pointer
// moving. On the way, the dialog's red strip and its title field are measured.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "fake_morwick/fake_morwick.h"
#include "window_probes.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using desktop_fixtures::Box;
using desktop_fixtures::eventually;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;
using trevalon_test::describe;

const Rgb kRed{255, 59, 92}, kTeal{47, 163, 154}, kText{243, 233, 234};
const Rgb kFieldFill{22, 13, 16};
constexpr int kInkTolerance = 70;

// The entry card's "Créer une session": the lowest red button between the preview and the
// recording card.
Box create_button(const Screenshot& s) {
    Box all = s.find(336, 400, s.width - 16, 684, kRed);
    if (all.empty()) return all;
    Box b = s.find(336, std::max(all.y1 - 40, 400), s.width - 16, all.y1 + 1, kRed);
    if (b.height() < 20) return Box{};
    return b;
}

// The invite codes the window sent to the service, in order.
std::vector<std::string> joins(const fake_morwick::FakeMorwick& fake) {
    std::vector<std::string> codes;
    for (const auto& r : fake.requests_to("POST", "/capture-sessions/join")) {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (body.is_object() && body["inviteCode"].is_string())
            codes.push_back(body["inviteCode"].get<std::string>());
    }
    return codes;
}

TEST(WindowKeyboard, LettersTypedAfterTheMarkerHotkeyLetGoCtrlFirstArriveAsLetters) {
    REQUIRE_DESKTOP(Display);
    fake_morwick::FakeMorwick fake;
    fake.add_user({"tok-keys", "u-keys", "clavier"});
    trevalon_test::WindowRig rig(1600, 900, true);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    ASSERT_TRUE(rig.open("keys-hotkey", fake.base_url(), "tok-keys", {"MW_MARKER_KEY=control+F9"}))
        << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;
    Box create;
    ASSERT_TRUE(screen.wait_for(
        w, "keys-hotkey-entry",
        [&](const Screenshot& s) { return !(create = create_button(s)).empty(); }, 60s))
        << "the entry card did not show";
    // The code field sits left of "Rejoindre", which sits left of "Créer une session".
    const int field_x = create.x0 - 170, field_y = create.cy();
    screen.focus(w);
    // Ctrl goes up before F9, as xdotool or a rolling hand lets go: the root window's grab of
    // Ctrl+F9 takes that release. The letters typed next are letters; Return joins with them.
    // A click missed by a frame not drawn yet is tried again.
    std::vector<std::string> sent;
    for (int attempt = 0; attempt < 4 && sent.empty(); ++attempt) {
        screen.click(w, field_x, field_y);
        screen.key("ctrl+a BackSpace");
        screen.xdotool("keydown ctrl sleep 0.1 keydown F9 sleep 0.1 keyup ctrl sleep 0.1 keyup F9");
        screen.type("vazk");
        screen.xdotool("sleep 0.3 keydown Return sleep 0.3 keyup Return");
        eventually([&] { return !(sent = joins(fake)).empty(); }, 10s);
    }
    screen.grab(w, "keys-hotkey-typed");
    ASSERT_FALSE(sent.empty()) << "no join was sent: the letters did not reach the field";
    EXPECT_EQ(sent.front(), "vazk");
}

// The bands of rows in the fields' fill inside the dialog's frame: the title, then the
// description.
std::vector<Box> field_bands(const Screenshot& s, const Box& frame) {
    std::vector<Box> bands;
    bool inside = false;
    for (int y = frame.y0; y < frame.y1; ++y) {
        bool row = s.count(frame.x0, y, frame.x1, y + 1, kFieldFill) >= 40;
        if (row && !inside) bands.emplace_back();
        if (row) {
            Box r = s.find(frame.x0, y, frame.x1, y + 1, kFieldFill);
            bands.back().add(r.x0, y);
            bands.back().add(r.x1, y);
        }
        inside = row;
    }
    return bands;
}

int teal_in(const Screenshot& s, int x0, int y0, int x1, int y1) {
    return s.count(x0, y0, x1, y1, kTeal);
}

TEST(WindowKeyboard, TabWalksTheBugReportDialogAndReturnSendsIt) {
    REQUIRE_DESKTOP(Display);
    fake_morwick::FakeMorwick fake;
    fake.add_user({"tok-tab", "u-tab", "clavier"});
    trevalon_test::WindowRig rig(1600, 900, true);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    ASSERT_TRUE(rig.open("keys-bug-report", fake.base_url(), "tok-tab"))
        << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;
    int chip = -1;
    ASSERT_TRUE(
        screen.wait_for(w, "keys-bug-report-bar", trevalon_test::signed_in_chip_settled(chip), 60s))
        << "no signed-in top bar with its state chip";

    Screenshot shown;
    Box frame;
    for (int attempt = 0; attempt < 3 && frame.empty(); ++attempt) {
        screen.click(w, chip - 16 - 25, 28);
        screen.wait_for(
            w, "keys-bug-report-dialog",
            [&](const Screenshot& s) {
                frame = trevalon_test::dialog_frame(s, 560);
                return !frame.empty() && field_bands(s, frame).size() >= 2;
            },
            20s, &shown);
    }
    ASSERT_FALSE(frame.empty()) << "the bug report dialog did not open";

    // The red strip: the dialog's whole width, 4 high, its border's top edge under it.
    Box strip = shown.find_runs(frame.x0 - 4, frame.y0 - 8, frame.x1 + 5, frame.y0 + 4, kRed, 500);
    EXPECT_EQ(strip.width(), 560) << "strip " << describe(strip) << ", frame " << describe(frame);
    EXPECT_EQ(strip.height(), 4) << "strip " << describe(strip);
    EXPECT_EQ(strip.x0, frame.x0);
    // The title field: 36 high with its 1-pixel border around the fill.
    std::vector<Box> bands = field_bands(shown, frame);
    ASSERT_GE(bands.size(), 2u);
    EXPECT_GE(bands[0].height() + 2, 36) << "title field fill " << describe(bands[0]);

    ASSERT_TRUE(screen.type_into(w, bands[0], "Le bouton plante", kText, kInkTolerance))
        << "the title field took no keys";
    ASSERT_TRUE(screen.type_into(w, bands[1], "Rien ne se passe quand je clique dessus.", kText,
                                 kInkTolerance))
        << "the description field took no keys";
    Box send = shown.find(frame.x0, bands[1].y1 + 1, frame.x1, frame.y1, kRed);
    ASSERT_GT(send.width(), 100) << "no \"Envoyer\" below the description";
    // From the description, Tab goes to the check box, "Annuler", then "Envoyer", each with
    // its teal ring (2 px outside its shape) and no ring elsewhere.
    struct Stop {
        const char* what;
        int x0, y0, x1, y1;
    };
    const Stop stops[] = {
        {"the check box", frame.x0 + 18, bands[1].y1 + 4, frame.x0 + 48, send.y0 - 8},
        {"Annuler", frame.x0 + 18, send.y0 - 5, frame.x0 + 200, send.y1 + 6},
        {"Envoyer", send.x0 - 5, send.y0 - 5, send.x1 + 6, send.y1 + 6},
    };
    for (std::size_t i = 0; i < std::size(stops); ++i) {
        screen.key("Tab");
        Screenshot s;
        bool ringed = screen.wait_for(
            w, std::string("keys-bug-report-tab-") + std::to_string(i + 1),
            [&](const Screenshot& shot) {
                for (std::size_t j = 0; j < std::size(stops); ++j) {
                    const Stop& o = stops[j];
                    bool ring = teal_in(shot, o.x0, o.y0, o.x1, o.y1) >= 40;
                    if (ring != (j == i)) return false;
                }
                return true;
            },
            10s, &s);
        EXPECT_TRUE(ringed) << "Tab " << i + 1 << " did not ring " << stops[i].what << " alone";
        if (!ringed) break;
        // Space unticks the box: the report goes without its technical information.
        if (i == 0) screen.key("space");
    }
    screen.key("Return");
    std::vector<nlohmann::json> reports;
    ASSERT_TRUE(eventually([&] { return !(reports = fake.bug_reports()).empty(); }, 30s))
        << "Return on \"Envoyer\" sent no report";
    EXPECT_EQ(reports[0].value("title", ""), "Le bouton plante");
    EXPECT_FALSE(reports[0]["context"].contains("Engine")) << "the box was still ticked";
    EXPECT_FALSE(reports[0].contains("logs")) << "the box was still ticked";
}

// The settings panel's first mute chip (the microphone's), at rest: its 1-pixel border
// (61,40,48), 24 high, at the right end of its row; empty while none shows.
Box mute_chip(const Screenshot& s) {
    const Rgb border{61, 40, 48};
    for (int y = 60; y + 24 < s.height - 80; ++y)
        for (int x = 100; x < 400; ++x) {
            if (!s.is(x, y, border) || s.is(x - 1, y, border) || s.is(x, y - 1, border)) continue;
            int right = x;
            while (s.is(right + 1, y, border)) ++right;
            if (right - x + 1 < 30 || right - x + 1 > 80) continue;
            bool sides = true;
            for (int dy = 0; dy < 24 && sides; ++dy)
                sides = s.is(x, y + dy, border) && s.is(right, y + dy, border);
            if (!sides || s.count(x, y + 23, right + 1, y + 24, border) < right - x) continue;
            Box b;
            b.add(x, y);
            b.add(right, y + 23);
            return b;
        }
    return Box{};
}

// A tap (press and release together, as a touchpad or xdotool sends them) toggles the chip,
// and the next screenshots show the new look while the pointer stays where it is: the amber
// tint muted, the hover fill unmuted.
TEST(WindowKeyboard, ATapOnTheMuteChipShowsAtOnceWithoutThePointerMoving) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig(1600, 900, true);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    ASSERT_TRUE(rig.open("keys-tap")) << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;
    // Once the sources are listed ("Prêt") and the panel has settled (its scroll bar moves
    // the chip when it comes), the chip holds its place.
    Box chip;
    ASSERT_TRUE(screen.wait_for(
        w, "keys-tap-idle",
        [&](const Screenshot& s) {
            Box now = mute_chip(s);
            bool settled = !now.empty() && now.x0 == chip.x0 && now.y0 == chip.y0 &&
                           trevalon_test::ready_chip_left(s) > 0;
            chip = now;
            return settled;
        },
        60s))
        << "no mute chip";
    // Right-aligned, the chip widens to the left when muted: its right end stays under the
    // pointer, clear of its text.
    const int x = chip.x1 - 5, y = chip.y0 + 5;
    const Rgb kMuted{42, 32, 22}, kHovered{42, 26, 31};
    screen.focus(w);
    ASSERT_TRUE(screen.xdotool("mousemove --window " + std::to_string(w) + " " +
                               std::to_string(x + 1) + " " + std::to_string(y + 1)));
    ASSERT_TRUE(screen.wait_for(
        w, "keys-tap-hovered", [&](const Screenshot& s) { return s.is(x, y, kHovered); }, 10s))
        << "the chip at " << describe(chip) << " shows no hover under the pointer";
    int stale = 0;
    for (int tap = 0; tap < 10; ++tap) {
        const bool muted = tap % 2 == 0;
        ASSERT_TRUE(screen.xdotool("click 1"));
        Screenshot s;
        if (!screen.wait_for(
                w, "keys-tap-" + std::to_string(tap + 1),
                [&](const Screenshot& shot) { return shot.is(x, y, muted ? kMuted : kHovered); },
                3s, &s)) {
            ++stale;
            // The pointer moved a pixel and back brings the frame that was owed.
            screen.xdotool("mousemove_relative 1 0 mousemove_relative -- -1 0");
            screen.wait_for(
                w, "keys-tap-moved",
                [&](const Screenshot& shot) { return shot.is(x, y, muted ? kMuted : kHovered); },
                10s);
        }
    }
    EXPECT_EQ(stale, 0) << stale << " of 10 taps showed the old look until the pointer moved";
}

}  // namespace
