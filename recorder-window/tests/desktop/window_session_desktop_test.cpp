// Two signed-in windows of the real binary on one private Xvfb, driven with xdotool through a
// whole capture session: the host creates it with its button, the joiner types the invite code
// and declares itself ready, the host's REC starts both recordings, the joiner's own hotkey
// places a marker, the host's STOP ends the take and the host publishes it with a title and a
// free game name typed in the catalogue search. The fake service sees each step, both videos
// reach the real tus server byte for byte, and both windows link to the review, whose address a
// click hands to the desktop's opener. Screenshots of every state are kept as artefacts. The
// session card's code field shows its border by state and the wide caret.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/private_pulse.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "fake_morwick/fake_morwick.h"
#include "test_support/command_output.h"
#include "test_support/files.h"
#include "tus_server/tus_server.h"
#include "window_rig.h"

namespace {

using test_support::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::Box;
using desktop_fixtures::ChildProcess;
using desktop_fixtures::eventually;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;

const Rgb kRed{255, 59, 92};
const Rgb kText{243, 233, 234};
const Rgb kDialogFill{29, 18, 22};
const Rgb kFieldFill{22, 13, 16};

// The REC / STOP button of the 1200 × 760 window, bottom left.
const Box kRecArea{20, 698, 320, 745};
constexpr int kRecX = 170, kRecY = 722;

// The bounding box of the primary-button red in the session panel's area (below the preview),
// keeping only the lowest cluster: the button of the controls row, not the host's tile bar.
Box lowest_red_button(const Screenshot& s) {
    Box all = s.find(336, 400, s.width - 16, 684, kRed);
    if (all.empty()) return all;
    Box b = s.find(336, std::max(all.y1 - 40, 400), s.width - 16, all.y1 + 1, kRed);
    if (b.height() < 20) return Box{};  // a tile bar alone is no button
    return b;
}

int count_in(const Screenshot& s, const Box& b, Rgb colour, int tolerance = 0) {
    return s.count(b.x0, b.y0, b.x1 + 1, b.y1 + 1, colour, tolerance);
}

// The red border that runs along the window's edge during a take.
bool shows_take_border(const Screenshot& s) {
    return s.count(0, 300, 1, 500, kRed) == 200;
}

// The publish dialog's red accent strip, 520 wide and centred: its top row and horizontal
// extent, empty when the dialog is not shown.
Box publish_strip(const Screenshot& s) {
    for (int y = 0; y < s.height; ++y) {
        int run = 0;
        for (int x = 300; x < 900; ++x) {
            run = s.is(x, y, kRed) ? run + 1 : 0;
            if (run >= 500) {
                Box b;
                int x0 = x;
                while (s.is(x0 - 1, y, kRed)) --x0;
                int x1 = x;
                while (s.is(x1 + 1, y, kRed)) ++x1;
                b.add(x0, y);
                b.add(x1, y + 3);
                return b;
            }
        }
    }
    return {};
}

// The text fields of the dialog, top to bottom: rows of their fill down the dialog's middle.
std::vector<Box> dialog_fields(const Screenshot& s, const Box& strip) {
    std::vector<Box> fields;
    const int x = strip.cx();
    int start = -1;
    for (int y = strip.y1; y <= s.height; ++y) {
        bool in = y < s.height && s.is(x, y, kFieldFill);
        if (in && start < 0) start = y;
        if (!in && start >= 0) {
            if (y - start >= 28) {
                Box b;
                b.add(strip.x0 + 24, start);
                b.add(strip.x1 - 24, y - 1);
                fields.push_back(b);
            }
            start = -1;
        }
    }
    return fields;
}

// "Publier" once it is enabled: the red (or its hover) below the strip, at the dialog's right.
Box publish_button(const Screenshot& s, const Box& strip) {
    Box b = s.find(strip.cx(), strip.y1 + 40, strip.x1, s.height, kRed, 30);
    return b.height() >= 30 ? b : Box{};
}

struct DialogView {
    Box strip;
    std::vector<Box> fields;
};

DialogView dialog_view(const Screenshot& s) {
    DialogView v;
    v.strip = publish_strip(s);
    if (!v.strip.empty()) v.fields = dialog_fields(s, v.strip);
    return v;
}

bool same_box(const Box& a, const Box& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

bool same_view(const DialogView& a, const DialogView& b) {
    return same_box(a.strip, b.strip) &&
           std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(), b.fields.end(), same_box);
}

// The glyphs of a small text inside `area` of the dialog: antialiased, they never reach their
// colour, so this is what stands out of the dialog's fill.
Box dialog_text(const Screenshot& s, const Box& area) {
    Box b;
    for (int y = area.y0; y <= area.y1; ++y)
        for (int x = area.x0; x <= area.x1; ++x)
            if (!s.is(x, y, kDialogFill, 40)) b.add(x, y);
    return b.width() >= 20 ? b : Box{};
}

// Light text: the bright text colour once antialiased, which no dim, weak, mint or red text
// reaches.
bool light(Rgb c) {
    return c.r > 160 && c.g > 150 && c.b > 150;
}

int light_pixels(const Screenshot& s, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += light(s.at(x, y));
    return n;
}

// "Ouvrir la review ›" at the right end of the take's row, the last row of the session panel
// (found from the bottom by its "Prise 1" label): the only light text there, where an upload in
// progress shows mint text and a bar. Empty when it is not shown.
Box review_link(const Screenshot& s) {
    for (int y = 680; y > 420; --y) {
        if (light_pixels(s, 346, y, 410, y + 1) == 0) continue;
        if (light_pixels(s, 1080, y - 8, 1180, y + 8) < 15) return {};
        Box b;
        for (int yy = y - 8; yy < y + 8; ++yy)
            for (int x = 1080; x < 1180; ++x)
                if (light(s.at(x, yy))) b.add(x, yy);
        return b;
    }
    return {};
}

// The codec names of the file's streams, as ffprobe reads them, one a line.
std::string stream_codecs(const fs::path& file) {
    return test_support::command_output(
        "ffprobe -v error -show_entries stream=codec_name -of "
        "csv=p=0 '" +
        file.string() + "' 2>/dev/null");
}

nlohmann::json participant(const nlohmann::json& view, const std::string& user_id) {
    for (const auto& p : view["participants"])
        if (p["userId"] == user_id) return p;
    return nullptr;
}

TEST(WindowSession, TwoWindowsRecordMarkStopPublishAndUploadATake) {
    REQUIRE_DESKTOP(Display);
    // Side by side, so that neither window covers the other in the screenshots.
    desktop_fixtures::PrivateXvfb wide{2440, 800};
    REQUIRE_STARTED(!wide.display().empty(), "a private Xvfb");
    // Sound of the test's own: no other test's default sink reaches the recordings.
    trevalon_test::PrivatePulse pulse;
    REQUIRE_STARTED(!pulse.server().empty(), "a private PulseAudio");
    desktop_fixtures::WindowDriver screen(wide.display(),
                                          fs::path(TREVALON_BUILD_DIR) / "test-artefacts");
    ASSERT_TRUE(screen.connected());
    tus_server::TusServer tus;
    fake_morwick::FakeMorwick fake{[&] {
        fake_morwick::Options o;
        o.upload_url = tus.files_url();
        return o;
    }()};
    fake.add_user({"tok-host", "u-host", "hôte"});
    fake.add_user({"tok-join", "u-join", "invité"});
    fs::path top = fs::temp_directory_path() / ("trevalon-session-" + std::to_string(getpid()));
    fs::remove_all(top);
    // Each window grabs its own marker key on the shared display: the host F8, the joiner F9.
    auto env_for = [&](const std::string& who, const std::string& token,
                       const std::string& marker_key) {
        fs::path home = top / who;
        fs::create_directories(home / "Videos");
        // The desktop's opener: writes its argument count and arguments.
        const fs::path opener = home / "opener.sh";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '"
                              << (home / "opened.txt").string() << ".part' && mv '"
                              << (home / "opened.txt").string() << ".part' '"
                              << (home / "opened.txt").string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        return std::vector<std::string>{"DISPLAY=" + wide.display(),
                                        "PULSE_SERVER=" + pulse.server(),
                                        "MW_SETTINGS_FILE=" + (home / "settings.txt").string(),
                                        "MW_API_URL=" + fake.base_url(),
                                        "MW_WEB_URL=" + fake.base_url(),
                                        "MW_TOKEN=" + token,
                                        "MW_MARKER_KEY=" + marker_key,
                                        "TREVALON_OPENER=" + opener.string(),
                                        "HOME=" + home.string(),
                                        "NO_COLOR=1"};
    };
    ChildProcess host({TREVALON_BINARY}, env_for("host", "tok-host", "F8"), top / "host.log");
    unsigned long hw = screen.find_window("Morwick Companion", 30s);
    ASSERT_NE(hw, 0u);
    ChildProcess joiner({TREVALON_BINARY}, env_for("join", "tok-join", "F9"), top / "join.log");
    unsigned long jw = screen.find_window("Morwick Companion", 30s, hw);
    ASSERT_NE(jw, 0u);
    screen.move(jw, 1220, 0);

    // Signed in: the entry card's red "Créer une session" button.
    Box create;
    ASSERT_TRUE(screen.wait_for(
        hw, "session-host-entry",
        [&](const Screenshot& s) { return !(create = lowest_red_button(s)).empty(); }, 60s))
        << "the host's entry card did not show";
    screen.click(hw, create.cx(), create.cy());

    std::string session_id;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& r : fake.requests()) {
                auto at = r.path.find("/capture-sessions/");
                if (at == std::string::npos) continue;
                std::string rest = r.path.substr(at + 18);
                std::string id = rest.substr(0, rest.find('/'));
                if (!id.empty() && id != "join") session_id = id;
            }
            return !session_id.empty();
        },
        30s))
        << "no session was created";
    auto view = [&] { return fake.session_view(session_id); };
    std::string code = view()["inviteCode"].get<std::string>();
    ASSERT_FALSE(code.empty());

    // The code field sits left of "Rejoindre", which sits left of "Créer une session".
    Box join_create;
    ASSERT_TRUE(screen.wait_for(
        jw, "session-joiner-entry",
        [&](const Screenshot& s) { return !(join_create = lowest_red_button(s)).empty(); }, 60s));
    // Typed keys reach the field only once a frame has taken the click: the code is typed
    // again until the service sees the join.
    const int field_x = join_create.x0 - 170, field_y = join_create.cy();
    bool joined = false;
    // Without a window manager keys go to the window that took the X focus last.
    screen.focus(jw);
    for (int attempt = 0; attempt < 5 && !joined; ++attempt) {
        screen.click(jw, field_x, field_y);
        screen.key("ctrl+a BackSpace");
        screen.type(code);
        screen.key("Return");
        joined = eventually([&] { return view()["participants"].size() == 2; }, 10s);
    }
    screen.grab(jw, "session-joiner-code");
    ASSERT_TRUE(joined) << "the joiner did not join with " << code;

    // The joiner's lobby: "Je suis prêt" is the lowest red button.
    Box ready;
    ASSERT_TRUE(screen.wait_for(
        jw, "session-joiner-lobby",
        [&](const Screenshot& s) { return !(ready = lowest_red_button(s)).empty(); }, 60s));
    screen.click(jw, ready.cx(), ready.cy());
    ASSERT_TRUE(eventually(
        [&] {
            auto p = participant(view(), "u-join");
            return !p.is_null() && p["isReady"].get<bool>();
        },
        30s))
        << "the joiner is not ready: " << view().dump();
    // The host's lobby now reads "Tous prêts" in mint at the right of the players card's
    // header (small text: its glyphs are blended with the card, so only the hue is sure).
    EXPECT_TRUE(screen.wait_for(
        hw, "session-host-lobby",
        [](const Screenshot& s) {
            for (int y = 300; y < 684 && y < s.height; ++y)
                for (int x = 1000; x < s.width; ++x) {
                    Rgb c = s.at(x, y);
                    if (c.g > c.r + 40 && c.b > c.r + 30) return true;
                }
            return false;
        },
        30s))
        << "no mint header on the host's window";

    // REC on the host's window starts the take for both players.
    ASSERT_TRUE(screen.wait_for(
        hw, "session-host-rec",
        [](const Screenshot& s) { return count_in(s, kRecArea, kRed) > 5000; }, 60s))
        << "REC is not enabled on the host's window";
    screen.click(hw, kRecX, kRecY);
    ASSERT_TRUE(eventually([&] { return view()["status"] == "recording"; }, 30s))
        << "REC did not start the session's take: " << view().dump();
    // Both engines started at the fixed instant and told the service.
    ASSERT_TRUE(eventually(
        [&] {
            auto v = view();
            return participant(v, "u-host").contains("captureOriginMs") &&
                   participant(v, "u-join").contains("captureOriginMs");
        },
        60s))
        << "the recordings did not start: " << view().dump();
    EXPECT_TRUE(screen.wait_for(hw, "session-host-recording", shows_take_border, 30s));
    EXPECT_TRUE(screen.wait_for(jw, "session-joiner-recording", shows_take_border, 30s));

    // The joiner's hotkey: a global grab, whatever window has the focus.
    bool marked = false;
    for (int attempt = 0; attempt < 3 && !marked; ++attempt) {
        screen.key("F9");
        marked = eventually([&] { return !fake.markers(session_id).empty(); }, 10s);
    }
    ASSERT_TRUE(marked) << "no marker from the joiner's F9";
    auto marker_posts = fake.requests_to("POST", "/capture-sessions/" + session_id + "/markers");
    ASSERT_FALSE(marker_posts.empty());
    EXPECT_EQ(marker_posts[0].header("Authorization"), "Bearer tok-join");

    // STOP on the host's window (the button turns light during the take, white when hovered).
    ASSERT_TRUE(screen.wait_for(
        hw, "session-host-stop",
        [](const Screenshot& s) { return count_in(s, kRecArea, kText, 24) > 5000; }, 30s))
        << "no STOP on the host's window";
    screen.click(hw, kRecX, kRecY);
    nlohmann::json stopped;
    ASSERT_TRUE(eventually(
        [&] {
            stopped = view();
            return stopped["status"] == "stopped";
        },
        30s))
        << "STOP did not stop the take: " << view().dump();
    const double start_ms = stopped["startAtMs"].get<double>();
    const double stop_ms = stopped["stopAtMs"].get<double>();
    for (double at : fake.markers(session_id)) {
        EXPECT_GE(at, start_ms);
        EXPECT_LE(at, stop_ms);
    }

    // The dialog grows and centres itself again a frame after a change, and a window without
    // input draws no further frame: the pointer moves onto the backdrop (input makes frames)
    // and the geometry is read once two grabs agree.
    Screenshot shot;
    auto settled_dialog = [&](const std::string& artefact) {
        DialogView before, now;
        screen.xdotool("mousemove --window " + std::to_string(hw) + " 600 40");
        screen.wait_for(
            hw, artefact,
            [&](const Screenshot& s) {
                before = std::exchange(now, dialog_view(s));
                return !now.strip.empty() && same_view(now, before);
            },
            10s, &shot);
        return now;
    };

    // The publish dialog: the title first; "Publier" lights up once the field has it.
    ASSERT_TRUE(screen.wait_for(
        hw, "session-host-publish", [](const Screenshot& s) { return !publish_strip(s).empty(); },
        60s))
        << "no publish dialog on the host's window";
    DialogView dialog = settled_dialog("session-host-publish");
    ASSERT_EQ(dialog.fields.size(), 1u);
    bool titled = false;
    for (int attempt = 0; attempt < 5 && !titled; ++attempt) {
        screen.focus(hw);
        screen.click(hw, dialog.fields[0].cx(), dialog.fields[0].cy());
        screen.key("ctrl+a BackSpace");
        screen.type("Scrim du mardi");
        titled = screen.wait_for(
            hw, "session-host-title",
            [&](const Screenshot& s) {
                Box strip = publish_strip(s);
                return !strip.empty() && !publish_button(s, strip).empty();
            },
            10s);
    }
    ASSERT_TRUE(titled) << "the title did not enable Publier";

    // "Changer" at the right of the game line opens the search field below it.
    dialog = settled_dialog("session-host-title");
    for (int attempt = 0; attempt < 3 && dialog.fields.size() < 2; ++attempt) {
        Box title = dialog.fields[0];
        Box link = dialog_text(shot, {title.x1 - 80, title.y1 + 30, title.x1, title.y1 + 64});
        ASSERT_FALSE(link.empty()) << "no Changer link";
        screen.click(hw, link.cx(), link.cy());
        dialog = settled_dialog("session-host-search");
    }
    ASSERT_EQ(dialog.fields.size(), 2u) << "the search did not open";

    // A free name: the search lists "Utiliser « … » comme nom de jeu" under the field.
    auto free_name_entry = [](const Screenshot& s, const DialogView& v) {
        if (v.fields.size() != 2) return Box{};
        Box q = v.fields[1];
        Box entry = dialog_text(s, {q.x0, q.y1 + 6, q.x1, q.y1 + 40});
        // Wider than the "Aucun jeu" link that sits there while the list is empty.
        return entry.width() > 150 ? entry : Box{};
    };
    Box entry;
    for (int attempt = 0; attempt < 5 && entry.empty(); ++attempt) {
        screen.focus(hw);
        screen.click(hw, dialog.fields[1].cx(), dialog.fields[1].cy());
        screen.key("ctrl+a BackSpace");
        screen.type("Jeu maison");
        dialog = settled_dialog("session-host-free-name");
        entry = free_name_entry(shot, dialog);
    }
    ASSERT_FALSE(entry.empty()) << "no free-name entry";
    for (int attempt = 0; attempt < 3 && dialog.fields.size() == 2; ++attempt) {
        screen.click(hw, entry.x0 + 40, entry.cy());
        dialog = settled_dialog("session-host-game-chosen");
        if (dialog.fields.size() == 2) entry = free_name_entry(shot, dialog);
    }
    ASSERT_EQ(dialog.fields.size(), 1u) << "the free name was not chosen";

    const std::string publish_path = "/capture-sessions/" + session_id + "/publish";
    auto publish_seen = [&] { return !fake.requests_to("POST", publish_path).empty(); };
    // A click the window missed leaves "Publier" lit; once taken it waits for the answer.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Screenshot s = screen.grab(hw);
        dialog = dialog_view(s);
        if (dialog.strip.empty()) break;  // published, the dialog went
        Box publish = publish_button(s, dialog.strip);
        if (publish.empty()) break;
        screen.click(hw, publish.cx(), publish.cy());
        if (eventually(publish_seen, 10s)) break;
    }
    ASSERT_TRUE(eventually(publish_seen, 30s)) << "no publish";
    auto publishes = fake.requests_to("POST", publish_path);
    EXPECT_EQ(publishes.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(publishes[0].body),
              (nlohmann::json{
                  {"title", "Scrim du mardi"}, {"gameId", nullptr}, {"gameName", "Jeu maison"}}));

    // Each player's own recording, as it is on disk, reaches the tus server.
    ASSERT_TRUE(eventually(
        [&] {
            auto v = view();
            if (v["takes"].size() != 1) return false;
            for (const auto& u : v["takes"][0]["uploads"])
                if (u["status"] != "uploaded") return false;
            return true;
        },
        120s))
        << "the uploads did not finish: " << view().dump();
    auto host_files = test_support::mp4_files(top / "host" / "Videos");
    auto join_files = test_support::mp4_files(top / "join" / "Videos");
    ASSERT_EQ(host_files.size(), 1u);
    ASSERT_EQ(join_files.size(), 1u);
    const std::string host_mp4 = read_file(host_files[0]), join_mp4 = read_file(join_files[0]);
    EXPECT_EQ(stream_codecs(host_files[0]), "h264\naac\n");
    EXPECT_EQ(stream_codecs(join_files[0]), "h264\naac\n");
    const auto stored = tus.stored_uploads();
    EXPECT_TRUE(std::multiset<std::string>(stored.begin(), stored.end()) ==
                (std::multiset<std::string>{host_mp4, join_mp4}))
        << "the stored uploads differ from the players' files";

    // Both windows link to the review; a click hands its address to the desktop's opener.
    const std::string review_address =
        fake.base_url() + "/reviews/" + view()["takes"][0]["reviewId"].get<std::string>();
    for (auto [window, who] : {std::pair{hw, "host"}, std::pair{jw, "join"}}) {
        SCOPED_TRACE(who);
        Box link;
        ASSERT_TRUE(screen.wait_for(
            window, std::string("session-") + who + "-review",
            [&](const Screenshot& s) { return !(link = review_link(s)).empty(); }, 30s))
            << "no review link";
        const fs::path opened = top / who / "opened.txt";
        bool open = false;
        for (int attempt = 0; attempt < 3 && !open; ++attempt) {
            screen.click(window, link.cx(), link.cy());
            open = eventually([&] { return fs::exists(opened); }, 10s);
        }
        ASSERT_TRUE(open) << "the link opened nothing";
        EXPECT_TRUE(
            eventually([&] { return read_file(opened) == "1\n" + review_address + "\n"; }, 10s))
            << read_file(opened);
    }

    screen.close(jw);
    screen.close(hw);
    EXPECT_EQ(joiner.wait_exit(30s), 0);
    EXPECT_EQ(host.wait_exit(30s), 0);
    std::error_code ec;
    fs::remove_all(top, ec);
}

// The code field left of "Rejoindre" and "Créer une session": its fill, inside its 1 px border.
Box code_field(const Screenshot& s, const Box& create) {
    return s.find_runs(create.x0 - 300, create.y0 - 8, create.x0 - 60, create.y1 + 8, kFieldFill,
                       60);
}

// Pixels of the field's border rows above and below its fill in that colour.
int border_pixels(const Screenshot& s, const Box& fill, Rgb colour) {
    return s.count(fill.x0, fill.y0 - 1, fill.x1 + 1, fill.y0, colour) +
           s.count(fill.x0, fill.y1 + 1, fill.x1 + 1, fill.y1 + 2, colour);
}

TEST(WindowSession, TheCodeFieldsBorderFollowsHoverAndEditingWithTheWideCaret) {
    REQUIRE_DESKTOP(Display);
    fake_morwick::FakeMorwick fake;
    fake.add_user({"tok-code", "u-code", "joueur"});
    trevalon_test::WindowRig rig{1600, 900};
    ASSERT_TRUE(rig.open("code-field", fake.base_url(), "tok-code")) << "the window did not appear";
    auto& screen = *rig.screen;
    const auto w = rig.window;
    const std::string away = "mousemove --window " + std::to_string(w) + " 700 30";
    const Rgb kRest{61, 40, 48}, kHover{184, 162, 168}, kTeal{47, 163, 154}, kGreen{63, 212, 166};

    Box create, field;
    Screenshot shot;
    ASSERT_TRUE(screen.wait_for(
        w, "session-code-field-rest",
        [&](const Screenshot& s) {
            create = lowest_red_button(s);
            if (create.empty()) return false;
            field = code_field(s, create);
            return field.width() >= 100 && border_pixels(s, field, kRest) >= 2 * field.width();
        },
        60s, &shot))
        << "no code field with its border at rest: fill " << field.x0 << "," << field.y0 << " "
        << field.width() << "×" << field.height() << ", above it "
        << shot.at(field.cx(), field.y0 - 1).r << "," << shot.at(field.cx(), field.y0 - 1).g << ","
        << shot.at(field.cx(), field.y0 - 1).b;

    ASSERT_TRUE(screen.xdotool("mousemove --window " + std::to_string(w) + " " +
                               std::to_string(field.cx()) + " " + std::to_string(field.cy())));
    EXPECT_TRUE(screen.wait_for(
        w, "session-code-field-hover",
        [&](const Screenshot& s) { return border_pixels(s, field, kHover) >= 2 * field.width(); },
        10s))
        << "no light border on hover";

    bool edited = false;
    for (int attempt = 0; attempt < 3 && !edited; ++attempt) {
        screen.click(w, field.cx(), field.cy());
        screen.xdotool(away);
        // Blinking: grabbed until the caret shows.
        edited = screen.wait_for(
            w, "session-code-field-edited",
            [&](const Screenshot& s) {
                Box caret = s.find(field.x0, field.y0, field.x1 + 1, field.y1 + 1, kGreen);
                return border_pixels(s, field, kTeal) >= 2 * field.width() && caret.width() == 2 &&
                       caret.height() >= 12;
            },
            10s);
    }
    EXPECT_TRUE(edited) << "no teal border with the 2 px green caret while edited";
}

}  // namespace
