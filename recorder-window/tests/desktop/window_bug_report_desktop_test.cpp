// The real binary on a private Xvfb, signed in on the fake service: "Signaler un bug" in the
// top bar opens the dialog, the typed report is sent and reaches the service without the
// home folder in its log lines, and the window says thanks. Signed out, the dialog's backdrop
// covers the window in its own colour with no input to drive the frames, and the window then
// rests. A notice that comes while the dialog is open shows above it.
// gtest (through the fixtures) before Xlib, whose macros break it.
#include "desktop_fixtures/painting_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "fake_morwick/fake_morwick.h"
#include "test_support/files.h"
#include "window_probes.h"
#include "window_rig.h"

namespace {

using test_support::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::Box;
using desktop_fixtures::eventually;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;
using trevalon_test::describe;

const Rgb kRed{255, 59, 92}, kRedHover{255, 87, 115};
const Rgb kFieldFill{22, 13, 16}, kText{243, 233, 234};
const Rgb kGreen{63, 212, 166}, kTeal{47, 163, 154};
// Typed glyphs are smoothed below the text colour; the hint, that colour at 60 % over the
// field, stays darker.
constexpr int kInkTolerance = 70;

// What the open dialog shows: its two fields, the first two bands of rows in the field colour,
// and below them its send button, the only full red there while the dialog dims the window
// (the dialog's red strip is above them).
struct Dialog {
    Box send, title, description;
    bool shown() const {
        return send.width() >= 130 && send.height() >= 35 && title.height() >= 30 &&
               description.height() > title.height();
    }
};

Dialog read_dialog(const Screenshot& s) {
    Dialog d;
    Box* field = &d.title;
    for (int y = 80; y < 700 && y < s.height; ++y) {
        // Rows across a hint or typed text keep only a part of the field colour.
        if (s.count(0, y, s.width, y + 1, kFieldFill) >= 40) {
            Box row = s.find(0, y, s.width, y + 1, kFieldFill);
            field->add(row.x0, y);
            field->add(row.x1, y);
        } else if (!field->empty()) {
            if (field == &d.description) break;
            field = &d.description;
        }
    }
    const int below = d.description.empty() ? 80 : d.description.y1 + 1;
    d.send = s.find(0, below, s.width, 700, kRed);
    if (d.send.empty()) d.send = s.find(0, below, s.width, 700, kRedHover);
    return d;
}

bool same(const Box& a, const Box& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
bool same(const Dialog& a, const Dialog& b) {
    return same(a.send, b.send) && same(a.title, b.title) && same(a.description, b.description);
}

std::string describe(const Dialog& d) {
    return "send " + describe(d.send) + ", title " + describe(d.title) + ", description " +
           describe(d.description);
}

TEST(WindowBugReport, SentFromTheDialogReachesTheServiceWithTheHomeFolderHidden) {
    REQUIRE_DESKTOP(Display);
    fake_morwick::FakeMorwick fake;
    fake.add_user({"tok-bug", "u-bug", "rapporteur"});
    trevalon_test::WindowRig rig{1600, 900};
    ASSERT_TRUE(rig.open("bug", fake.base_url(), "tok-bug")) << "no window on a private screen";
    auto& screen = *rig.screen;
    auto& app = *rig.app;
    const unsigned long w = rig.window;
    const fs::path& home = rig.home;
    const fs::path& log = rig.log;

    // Signed in by the token: no red "Se connecter à Morwick" in the top bar, and the chip
    // holding its place.
    int chip = -1;
    ASSERT_TRUE(
        screen.wait_for(w, "bug-report-top-bar", trevalon_test::signed_in_chip_settled(chip), 60s))
        << "no signed-in top bar with its state chip";

    // A click on a frame not drawn yet is clicked again, once the dialog surely did not open.
    Dialog dialog;
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        screen.click(w, chip - 16 - 25, 28);
        shown = screen.wait_for(
            w, "bug-report-dialog",
            [&](const Screenshot& s) {
                // A dialog sizing itself moves on its first frames: it must hold its place.
                Dialog now = read_dialog(s);
                bool settled = now.shown() && same(now, dialog);
                dialog = now;
                return settled;
            },
            20s);
    }
    ASSERT_TRUE(shown) << "the dialog did not open with an enabled send button: "
                       << describe(dialog);

    ASSERT_TRUE(screen.type_into(w, dialog.title, "Brouillon", kText, kInkTolerance))
        << "the title field took no keys";
    // Typing, Ctrl+A let go Ctrl first, and typing again, all faster than frames: the new
    // text replaces the whole title.
    ASSERT_TRUE(screen.xdotool(
        "key --delay 0 space d e keydown --delay 0 ctrl keydown --delay 0 a keyup --delay 0 ctrl "
        "keyup --delay 0 a key --delay 0 shift+l e space b o u t o n space p l a n t e"));
    ASSERT_TRUE(screen.type_into(w, dialog.description, "Rien ne se passe quand je clique dessus.",
                                 kText, kInkTolerance))
        << "the description field took no keys";
    // Being edited, the multi-line field shows the teal border around its fill and the 2 px
    // green caret on the line of its text, just after it (blinking: grabbed until it shows).
    const Box& field = dialog.description;
    auto caret_of = [&](const Screenshot& s) {
        return s.find(field.x0, field.y0, field.x1 + 1, field.y1 + 1, kGreen);
    };
    auto ink_before = [&](const Screenshot& s, const Box& caret) {
        return s.find(field.x0, field.y0, caret.x0, field.y1 + 1, kText, kInkTolerance);
    };
    Screenshot edited;
    EXPECT_TRUE(screen.wait_for(
        w, "bug-report-description-caret",
        [&](const Screenshot& s) {
            Box caret = caret_of(s);
            if (caret.width() != 2 || caret.height() < 12) return false;
            Box ink = ink_before(s, caret);
            return !ink.empty() && caret.y0 <= ink.y0 + 4 && caret.y1 >= ink.y1 - 4 &&
                   caret.x0 - ink.x1 <= 10 &&
                   s.count(field.x0, field.y0 - 1, field.x1 + 1, field.y0, kTeal) >=
                       field.width() &&
                   s.count(field.x0, field.y1 + 1, field.x1 + 1, field.y1 + 2, kTeal) >=
                       field.width();
        },
        10s, &edited))
        << "no teal border, or no wide caret after the text: caret " << describe(caret_of(edited))
        << ", text " << describe(ink_before(edited, caret_of(edited)));
    screen.grab(w, "bug-report-typed");
    screen.click(w, dialog.send.cx(), dialog.send.cy());

    std::vector<nlohmann::json> reports;
    ASSERT_TRUE(eventually([&] { return !(reports = fake.bug_reports()).empty(); }, 60s))
        << "no report reached the service";
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json& r = reports[0];
    EXPECT_EQ(r.value("title", ""), "Le bouton plante");
    EXPECT_EQ(r.value("description", ""), "Rien ne se passe quand je clique dessus.");
    EXPECT_EQ(r.value("appVersion", ""), "0.4.1");
    ASSERT_TRUE(r.contains("context"));
    EXPECT_TRUE(r["context"].value("OS", "").starts_with("linux ")) << r["context"].dump();
    EXPECT_TRUE(r["context"].contains("Engine"));
    ASSERT_TRUE(r.contains("logs") && r["logs"].is_array() && !r["logs"].empty()) << r.dump();
    for (const auto& line : r["logs"]) {
        std::string text = line.get<std::string>();
        EXPECT_EQ(text.find(home.string()), std::string::npos) << text;
    }

    const std::string thanks = "Merci ! Votre signalement n° 1 est bien arrivé.";
    EXPECT_TRUE(eventually([&] { return read_file(log).find(thanks) != std::string::npos; }, 30s))
        << read_file(log);
    screen.grab(w, "bug-report-thanks");
    screen.close(w);
    EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(WindowBugReport, TheBackdropDimsWithoutInputAndThenTheWindowRests) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig{1600, 900};
    ASSERT_TRUE(rig.open("bug-backdrop")) << "no window on a private screen";
    auto& screen = *rig.screen;
    auto& app = *rig.app;
    const unsigned long w = rig.window;

    // Signed out: the red "Se connecter à Morwick" in the bar, the brightest thing the
    // backdrop will cover.
    int chip = -1;
    Box button;
    ASSERT_TRUE(screen.wait_for(
        w, "bug-report-backdrop-bar",
        [&](const Screenshot& s) {
            int now = trevalon_test::ready_chip_left(s);
            Box b = s.find_runs(600, 0, s.width, 56, kRed, 20);
            bool settled = now > 0 && now == chip && !b.empty() && same(b, button);
            chip = now;
            button = b;
            return settled;
        },
        60s))
        << "no signed-out top bar with its sign-in button and state chip";
    const int area = button.width() * button.height();
    // The button's red under the backdrop: (7,4,4) premultiplied at alpha 184 over it.
    const Rgb kDimmedRed{78, 20, 30};
    auto red_left = [&](const Screenshot& s) {
        return s.count(button.x0, button.y0, button.x1 + 1, button.y1 + 1, kRed);
    };
    auto dimmed = [&](const Screenshot& s) {
        return s.count(button.x0, button.y0, button.x1 + 1, button.y1 + 1, kDimmedRed, 4);
    };
    ASSERT_GT(red_left(screen.grab(w)), area / 3);

    // In the background the preview's capture stops: no picture of the window drives its
    // frames.
    capture_test::PaintingWindow other(1250, 20, 300, 300, 0x202020);
    ASSERT_TRUE(screen.focus(other.id()));
    ASSERT_TRUE(eventually([&] { return !app.has_thread("capture-video"); }, 30s))
        << "the preview kept capturing in the background";

    // A click on a frame not drawn yet is clicked again, once the dialog surely did not open.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        screen.click(w, chip - 16 - 25, 28);
        started = screen.wait_for(
            w, "bug-report-backdrop-start",
            [&](const Screenshot& s) { return red_left(s) < area / 10; }, 20s);
    }
    ASSERT_TRUE(started) << "the dialog did not open";

    // No input from here on: the backdrop shows whole by itself.
    Screenshot last;
    EXPECT_TRUE(screen.wait_for(
        w, "bug-report-backdrop-done", [&](const Screenshot& s) { return dimmed(s) > area / 3; },
        30s, &last))
        << "the backdrop is not the dialog's: the button shows "
        << last.at(button.x0 + 3, button.cy()).r << "," << last.at(button.x0 + 3, button.cy()).g
        << "," << last.at(button.x0 + 3, button.cy()).b;

    // Main-thread CPU seconds over `d`: the frame loop's. A loop repainting the finished dim
    // would use 0.2 s a second and more.
    auto frame_loop_cpu = [&](std::chrono::milliseconds d) {
        return app.cpu_seconds_over(d, true);
    };
    EXPECT_TRUE(eventually([&] { return frame_loop_cpu(1s) < 0.05; }, 30s, 0ms))
        << "the window kept drawing once dimmed";
    EXPECT_LT(frame_loop_cpu(3s), 0.15) << "main-thread CPU seconds over 3 s, dimmed";

    screen.close(w);
    EXPECT_EQ(app.wait_exit(30s), 0);
}

// The top of the quality control: the third run of the rest border (61,40,48) down the left
// panel's column at x, after the source picker's top and bottom edges; -1 when not found.
int quality_top(const Screenshot& s, int x) {
    int runs = 0;
    for (int y = 60; y < 420; ++y) {
        if (!s.is(x, y, {61, 40, 48}) || s.is(x, y - 1, {61, 40, 48})) continue;
        if (++runs == 3) return y;
    }
    return -1;
}

// A notice that comes while the dialog is open shows above its backdrop, in its own colours.
TEST(WindowBugReport, ANoticeOfTheOpenDialogsTimeShowsAboveItsBackdrop) {
    REQUIRE_DESKTOP(Display);
    trevalon_test::WindowRig rig{1600, 900};
    ASSERT_TRUE(rig.open("bug-notice")) << "no window on a private screen";
    auto& screen = *rig.screen;
    const unsigned long w = rig.window;

    int chip = -1, quality = -1;
    ASSERT_TRUE(screen.wait_for(
        w, "bug-notice-idle",
        [&](const Screenshot& s) {
            int now = trevalon_test::ready_chip_left(s);
            bool settled = now > 0 && now == chip;
            chip = now;
            quality = quality_top(s, 30);
            return settled && quality > 0;
        },
        60s))
        << "no settled top bar and quality control";
    // The recordings folder goes: each configuration sent from now on gives the engine's
    // error as a notice.
    fs::remove_all(rig.home / "Videos");

    const Rgb kNoticeStroke{74, 50, 58};
    // The notice stack's corner: 16 left of the window's right edge, 92 above its bottom;
    // right of the dialog, whose border has the same colour.
    auto notice_stroke = [&](const Screenshot& s) {
        return s.count(s.width / 2 + 300, s.height - 92 - 160, s.width - 16, s.height - 92,
                       kNoticeStroke);
    };
    auto dialog_strip = [&](const Screenshot& s) {
        return s.count(s.width / 2 - 300, 0, s.width / 2 + 300, s.height, kRed);
    };
    // Another quality each time (the engine is told again), then the dialog at once, within
    // the notice's 6 seconds; a dialog still open from a missed attempt is closed first.
    bool seen = false;
    Screenshot last;
    for (int attempt = 0; attempt < 4 && !seen; ++attempt) {
        if (attempt > 0) screen.key("Escape");
        screen.click(w, attempt % 2 == 0 ? 30 : 260, quality + 16);
        screen.click(w, chip - 16 - 25, 28);
        seen = screen.wait_for(
            w, "bug-report-dialog-with-notice",
            [&](const Screenshot& s) { return dialog_strip(s) >= 1500 && notice_stroke(s) >= 300; },
            4s, &last);
    }
    EXPECT_TRUE(seen) << "no undimmed notice over the open dialog: strip " << dialog_strip(last)
                      << ", notice stroke " << notice_stroke(last);
    EXPECT_NE(read_file(rig.log).find("le dossier de sortie n'existe pas"), std::string::npos)
        << "no engine error in the log";
    screen.key("Escape");
    screen.close(w);
    EXPECT_EQ(rig.app->wait_exit(30s), 0);
}

}  // namespace
