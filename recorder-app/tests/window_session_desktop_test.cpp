// Two signed-in windows of the real binary on one private Xvfb, driven with xdotool: the host
// creates a session with its button, the joiner types the invite code and declares itself
// ready, and once a take is stopped the host names it in the publish dialog; the service sees
// each step. Screenshots of every state are kept as artefacts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "fake_morwick/fake_morwick.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::Box;
using desktop_fixtures::ChildProcess;
using desktop_fixtures::eventually;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;

const Rgb kRed{255, 59, 92};

// The bounding box of the primary-button red in the session panel's area (below the preview),
// keeping only the lowest cluster: the button of the controls row, not the host's tile bar.
Box lowest_red_button(const Screenshot& s) {
    Box all = s.find(336, 400, s.width - 16, 684, kRed);
    if (all.empty()) return all;
    Box b = s.find(336, std::max(all.y1 - 40, 400), s.width - 16, all.y1 + 1, kRed);
    if (b.height() < 20) return Box{};  // a tile bar alone is no button
    return b;
}

// The publish dialog's red accent strip, 520 wide, centred.
bool shows_publish_dialog(const Screenshot& s) {
    for (int y = 0; y < s.height; ++y) {
        int run = 0;
        for (int x = 300; x < 900; ++x) {
            run = s.is(x, y, kRed) ? run + 1 : 0;
            if (run >= 500) return true;
        }
    }
    return false;
}

TEST(WindowSession, HostCreatesJoinerJoinsWithTheCodeGetsReadyAndTheTakeIsPublished) {
    REQUIRE_DESKTOP(Display);
    // Side by side, so that neither window covers the other in the screenshots.
    desktop_fixtures::PrivateXvfb wide{2440, 800};
    REQUIRE_STARTED(!wide.display().empty(), "a private Xvfb");
    desktop_fixtures::WindowDriver screen(wide.display(),
                                          fs::path(TREVALON_BUILD_DIR) / "test-artefacts");
    ASSERT_TRUE(screen.connected());
    fake_morwick::FakeMorwick fake;
    fake.add_user({"tok-host", "u-host", "hôte"});
    fake.add_user({"tok-join", "u-join", "invité"});
    fs::path top = fs::temp_directory_path() / ("trevalon-session-" + std::to_string(getpid()));
    auto env_for = [&](const std::string& who, const std::string& token) {
        fs::path home = top / who;
        fs::create_directories(home / "Videos");
        return std::vector<std::string>{"DISPLAY=" + wide.display(),
                                        "MW_SETTINGS_FILE=" + (home / "settings.txt").string(),
                                        "MW_API_URL=" + fake.base_url(),
                                        "MW_WEB_URL=" + fake.base_url(),
                                        "MW_TOKEN=" + token,
                                        "HOME=" + home.string(),
                                        "NO_COLOR=1"};
    };
    ChildProcess host({TREVALON_BINARY}, env_for("host", "tok-host"));
    unsigned long hw = screen.find_window("Morwick Companion", 30s);
    ASSERT_NE(hw, 0u);
    ChildProcess joiner({TREVALON_BINARY}, env_for("join", "tok-join"));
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
    std::string code = fake.session_view(session_id)["inviteCode"].get<std::string>();
    ASSERT_FALSE(code.empty());

    // The code field sits left of "Rejoindre", which sits left of "Créer une session".
    Box join_create;
    ASSERT_TRUE(screen.wait_for(
        jw, "session-joiner-entry",
        [&](const Screenshot& s) { return !(join_create = lowest_red_button(s)).empty(); }, 60s));
    // Typed keys reach the field only once a frame has taken the click: the code is typed
    // again until the "Rejoindre" button lights up with a full code in the field.
    const int field_x = join_create.x0 - 170, field_y = join_create.cy();
    bool joined = false;
    for (int attempt = 0; attempt < 5 && !joined; ++attempt) {
        screen.click(jw, field_x, field_y);
        screen.key("ctrl+a BackSpace");
        screen.type(code);
        screen.key("Return");
        joined = eventually(
            [&] { return fake.session_view(session_id)["participants"].size() == 2; }, 10s);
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
            nlohmann::json view = fake.session_view(session_id);
            for (const auto& p : view["participants"])
                if (p["userId"] == "u-join") return p["isReady"].get<bool>();
            return false;
        },
        30s))
        << "the joiner is not ready: " << fake.session_view(session_id).dump();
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

    // A take started and stopped by the host's service calls: the host's window asks to
    // publish it; the name typed and Enter publish it.
    auto host_action = [&](const std::string& action) {
        std::string cmd =
            "curl -sf -X POST -H 'Authorization: Bearer tok-host' -H "
            "'Content-Type: application/json' -d '{}' " +
            fake.base_url() + "/capture-sessions/" + session_id + "/" + action + " >/dev/null";
        return std::system(cmd.c_str()) == 0;
    };
    ASSERT_TRUE(host_action("start"));
    ASSERT_TRUE(host_action("stop"));
    ASSERT_TRUE(screen.wait_for(hw, "session-host-publish", shows_publish_dialog, 60s))
        << "no publish dialog on the host's window";
    screen.focus(hw);
    const std::string publish_path = "/capture-sessions/" + session_id + "/publish";
    bool published = false;
    for (int attempt = 0; attempt < 5 && !published; ++attempt) {
        screen.key("ctrl+a BackSpace");
        screen.type("Scrim du mardi");
        screen.key("Return");
        published =
            eventually([&] { return !fake.requests_to("POST", publish_path).empty(); }, 10s);
    }
    ASSERT_TRUE(published) << "no publish";
    auto publish = fake.requests_to("POST", publish_path);
    EXPECT_EQ(nlohmann::json::parse(publish[0].body)["title"], "Scrim du mardi");
    EXPECT_EQ(publish.size(), 1u);
    screen.grab(hw, "session-host-published");
    screen.grab(jw, "session-joiner-published");

    screen.close(jw);
    screen.close(hw);
    EXPECT_EQ(joiner.wait_exit(30s), 0);
    EXPECT_EQ(host.wait_exit(30s), 0);
    std::error_code ec;
    fs::remove_all(top, ec);
}

}  // namespace
