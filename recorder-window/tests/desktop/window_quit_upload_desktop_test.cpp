// Closing the real binary's window while its take uploads, on a private Xvfb under openbox: the
// upload of a session take goes through a proxy that holds it, the close brings up "Quitter
// pendant l'envoi ?", and after "Quitter à la fin" the window waits for the upload to end and
// closes by itself, with the whole file on the tus server. On the way: the take's bottom row
// centred, the active upload row inside its card's border, the dialog's paragraph inside its
// margins and its red strip over its border, and the dialog answered from the keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "fake_morwick/fake_morwick.h"
#include "hosting_window.h"
#include "test_support/files.h"
#include "tus_server/cutting_proxy.h"
#include "tus_server/tus_server.h"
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

const Rgb kRed{255, 59, 92}, kTeal{47, 163, 154};

// A modal dialog dims the whole window: the top bar's corner, (29,18,22), darkens towards
// (12,7,9) as the dimming fades in. Once the take has stopped, the first one is the publish
// dialog.
bool shows_modal(const Screenshot& s) {
    Rgb corner = s.at(5, 5);
    return corner.r <= 24 && corner.r >= 10 && corner.near({20, 12, 15}, 10);
}

// The quit dialog's "Rester", filled (243,233,234) in the middle of the window.
Box stay_button(const Screenshot& s) {
    if (!shows_modal(s)) return Box{};
    Box b = s.find_runs(s.width / 2 - 260, 0, s.width / 2 + 260, s.height, {243, 233, 234}, 40);
    if (b.height() < 30) return Box{};
    return b;
}

// The banner's "Ne pas fermer", bordered (107,84,38), in the lower part of the window.
bool shows_close_banner(const Screenshot& s) {
    return s.count(0, s.height / 2, s.width, s.height, {107, 84, 38}) > 100;
}

// During the take, right of STOP (x 20..320, 18 apart): "Marquer ce moment · F8", bordered
// (61,40,48) and 40 high, then the two-line note; both found once the button shows.
struct TakeRow {
    Box marker, note;
};
TakeRow take_row(const Screenshot& s) {
    TakeRow r;
    const int top = trevalon_test::bottom_panel_top(s);
    r.marker = s.find(338, top + 1, s.width - 20, s.height - 1, {61, 40, 48});
    if (r.marker.height() < 30 || r.marker.width() < 100) return {};
    r.note = trevalon_test::ink_box(s, r.marker.x1 + 2, top + 1, s.width - 20, s.height - 1,
                                    trevalon_test::ink);
    if (r.note.height() < 12) return {};  // two lines
    return r;
}

TEST(WindowQuitUpload, QuitterALaFinClosesTheWindowOnceTheWholeFileIsOnTheServer) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    trevalon_test::WindowRig rig(1280, 800, true);
    REQUIRE_STARTED(!rig.xvfb.display().empty(), "a private Xvfb");
    tus_server::TusServer tus;
    tus_server::CuttingProxy line(tus.port());
    line.throttle_patches(0);  // held until the dialog has been answered
    fake_morwick::Options options;
    options.upload_url = line.files_url();
    fake_morwick::FakeMorwick fake(options);
    fake.add_user({"tok-host", "u-host", "hôte"});
    ASSERT_TRUE(rig.open("quit", fake.base_url(), "tok-host")) << "the window did not appear";
    auto& screen = *rig.screen;
    auto& app = *rig.app;
    const fs::path& home = rig.home;
    const fs::path& log = rig.log;
    const unsigned long w = rig.window;
    auto session = trevalon_test::create_session_by_button(screen, w, fake, "quit-entry");
    ASSERT_TRUE(session) << "no session was created";

    // A take of the host alone, stopped once the window's encoder runs.
    auto host_action = [&](const std::string& action) {
        std::string cmd =
            "curl -sf -X POST -H 'Authorization: Bearer tok-host' -H "
            "'Content-Type: application/json' -d '{}' " +
            fake.base_url() + "/capture-sessions/" + session->id + "/" + action + " >/dev/null";
        return std::system(cmd.c_str()) == 0;
    };
    ASSERT_TRUE(host_action("start"));
    ASSERT_TRUE(eventually(
        [&] { return read_file(log).find("encodage démarré") != std::string::npos; }, 60s))
        << "the take did not start recording";
    // The marker button and the note sit centred on the bottom panel's 76 high row, like
    // STOP: the button within a pixel, the note's ink within two. A text's height is known
    // once drawn: the frame after it settles.
    TakeRow row;
    Screenshot take;
    auto centred = [&](const Screenshot& s) {
        row = take_row(s);
        return !row.marker.empty() &&
               std::abs(trevalon_test::off_bottom_centre(s, row.marker)) <= 2 &&
               std::abs(trevalon_test::off_bottom_centre(s, row.note)) <= 4;
    };
    EXPECT_TRUE(screen.wait_for(w, "quit-take-row", centred, 30s, &take))
        << "the marker button at " << describe(row.marker) << ", the note at " << describe(row.note)
        << ", the panel from y " << trevalon_test::bottom_panel_top(take);
    ASSERT_TRUE(host_action("stop"));
    ASSERT_TRUE(screen.wait_for(w, "quit-publish", shows_modal, 60s)) << "no publish dialog";
    screen.focus(w);
    const std::string publish_path = "/capture-sessions/" + session->id + "/publish";
    // Typed characters queue up; Enter counts only while a frame sees it held, so it is held
    // for a while, and pressed again (with the name typed again) when it was missed.
    bool published = false;
    for (int attempt = 0; attempt < 5 && !published; ++attempt) {
        screen.type("Partie du soir");
        screen.xdotool("keydown Return sleep 0.4 keyup Return");
        published =
            eventually([&] { return !fake.requests_to("POST", publish_path).empty(); }, 10s);
    }
    screen.grab(w, "quit-published");
    ASSERT_TRUE(published) << "the take was not published";
    // The upload begins once the recording is finished.
    ASSERT_TRUE(eventually([&] { return line.patches_seen() > 0; }, 60s)) << "no upload began";
    // The active row's tint and its green bar stay inside the card's 1-pixel border
    // (53,35,42), on its left and on its right.
    const Rgb kTint{26, 34, 33}, kBar{63, 212, 166}, kCardBorder{53, 35, 42};
    Box tint, bar;
    Screenshot uploading;
    ASSERT_TRUE(screen.wait_for(
        w, "quit-upload-row",
        [&](const Screenshot& s) {
            // The card spans the central panel, wider than the preview's copy of it.
            tint = s.find_runs(0, 0, s.width, s.height, kTint, s.width / 2);
            if (tint.height() < 30) return false;
            bar = s.find_runs(tint.x0 - 6, tint.y0, tint.x0 + 1, tint.y1 + 1, kBar, 3);
            return bar.height() >= 30;
        },
        30s, &uploading))
        << "no active upload row";
    for (int y : {tint.y0, tint.cy(), tint.y1}) {
        EXPECT_TRUE(uploading.is(tint.x1 + 1, y, kCardBorder))
            << "right of the tint " << describe(tint) << " at y " << y;
        EXPECT_TRUE(uploading.is(bar.x0 - 1, y, kCardBorder))
            << "left of the bar " << describe(bar) << " at y " << y;
    }
    // The row is the card's last: its bottom border runs under the tint and the bar.
    for (int x : {bar.x0, tint.cx()})
        EXPECT_TRUE(uploading.is(x, tint.y1 + 1, kCardBorder))
            << "below the tint " << describe(tint) << " at x " << x;
    auto files = test_support::mp4_files(home / "Videos");
    ASSERT_EQ(files.size(), 1u);
    const std::string recorded = read_file(files[0]);
    ASSERT_GT(recorded.size(), 1000u);

    // From the keyboard: openbox's Alt+F4, let go Alt first (its grab takes that release),
    // asks; Tab goes to "Quitter quand même", "Quitter à la fin", then "Rester", each with its
    // teal ring; Return on "Rester" keeps the window open.
    bool kept = false;
    for (int attempt = 0; attempt < 3 && !kept; ++attempt) {
        screen.focus(w);
        screen.xdotool("keydown alt sleep 0.1 keydown F4 sleep 0.1 keyup alt sleep 0.1 keyup F4");
        Box stay;
        Screenshot shown;
        ASSERT_TRUE(screen.wait_for(
            w, "quit-keys-dialog",
            [&](const Screenshot& s) { return !(stay = stay_button(s)).empty(); }, 30s, &shown))
            << "no quit dialog on closing during the upload";
        // The red strip: the dialog's whole width, 4 high, over its border's top edge.
        const Box frame = trevalon_test::dialog_frame(shown, 520);
        ASSERT_FALSE(frame.empty()) << "no dialog frame 520 wide";
        Box strip =
            shown.find_runs(frame.x0 - 4, frame.y0 - 8, frame.x1 + 5, frame.y0 + 4, kRed, 480);
        EXPECT_EQ(strip.width(), 520) << "strip " << describe(strip);
        EXPECT_EQ(strip.height(), 4) << "strip " << describe(strip);
        const Box rings[] = {
            {frame.x0 + 18, stay.y0 - 5, stay.x0 - 180, stay.y1 + 6},
            {stay.x0 - 175, stay.y0 - 5, stay.x0 - 4, stay.y1 + 6},
            {stay.x0 - 5, stay.y0 - 5, stay.x1 + 6, stay.y1 + 6},
        };
        bool walked = true;
        for (std::size_t i = 0; i < std::size(rings) && walked; ++i) {
            screen.key("Tab");
            walked = screen.wait_for(
                w, "quit-keys-tab-" + std::to_string(i + 1),
                [&](const Screenshot& s) {
                    for (std::size_t j = 0; j < std::size(rings); ++j) {
                        const Box& r = rings[j];
                        bool ring = s.count(r.x0, r.y0, r.x1, r.y1, kTeal) >= 60;
                        if (ring != (j == i)) return false;
                    }
                    return true;
                },
                10s);
            EXPECT_TRUE(walked) << "Tab " << i + 1 << " did not ring button " << i + 1 << " alone";
        }
        if (!walked) continue;
        screen.xdotool("keydown Return sleep 0.3 keyup Return");
        kept = screen.wait_for(
            w, "quit-keys-kept", [&](const Screenshot& s) { return !shows_modal(s); }, 10s);
    }
    ASSERT_TRUE(kept) << "Return on \"Rester\" did not close the dialog";

    // Closing now asks; "Quitter à la fin" sits left of "Rester".
    bool waiting = false;
    for (int attempt = 0; attempt < 5 && !waiting; ++attempt) {
        screen.close(w);
        Box stay;
        ASSERT_TRUE(screen.wait_for(
            w, "quit-dialog", [&](const Screenshot& s) { return !(stay = stay_button(s)).empty(); },
            30s))
            << "no quit dialog on closing during the upload";
        // "Quitter quand même", at the row's left, is frameless: no border colour there.
        Screenshot shown = screen.grab(w);
        // The paragraph wraps inside the dialog's margins, like the rest of its content.
        const Box frame = trevalon_test::dialog_frame(shown, 520);
        ASSERT_FALSE(frame.empty()) << "no dialog frame 520 wide";
        const Box text = trevalon_test::dialog_ink(shown, frame);
        EXPECT_GE(text.x0, frame.x0 + 24);
        EXPECT_LE(text.x1, frame.x1 - 24)
            << "the dialog's text runs to x " << text.x1 << " in " << describe(frame);
        for (Rgb border : {Rgb{61, 40, 48}, Rgb{74, 50, 58}})
            EXPECT_EQ(
                shown.count(shown.width / 2 - 250, stay.y0, stay.x0 - 160, stay.y1 + 1, border, 2),
                0);
        screen.click(w, stay.x0 - 10 - 40, stay.cy());
        waiting = screen.wait_for(w, "quit-banner", shows_close_banner, 10s);
    }
    ASSERT_TRUE(waiting) << "no \"Fermeture à la fin de l'envoi\" banner";

    // The rest goes on slowly, over about four seconds; a close meanwhile changes nothing.
    line.throttle_patches(std::max<std::uint64_t>(recorded.size() / 4, 16 * 1024));
    screen.close(w);
    EXPECT_EQ(app.wait_exit(120s), 0) << "the window did not close by itself";

    std::vector<std::string> stored;
    for (const auto& r : tus.requests())
        if (r.method == "PATCH" && r.reply_status == 204)
            stored.push_back(read_file(
                tus.stored_file("http://127.0.0.1:" + std::to_string(tus.port()) + r.url)));
    ASSERT_FALSE(stored.empty()) << "no chunk reached the server";
    EXPECT_TRUE(stored.back() == recorded)
        << "the server holds " << stored.back().size() << " of " << recorded.size() << " bytes";
}

}  // namespace
