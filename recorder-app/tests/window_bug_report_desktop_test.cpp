// The real binary on a private Xvfb, signed in on the fake service: "Signaler un bug" in the
// top bar opens the dialog, the typed report is sent and reaches the service without the
// home folder in its log lines, and the window says thanks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "fake_morwick/fake_morwick.h"
#include "run_binary.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the real program from outside: xdotool finds the window, types and clicks, and
// ImageMagick's import turns the window into raw pixels that the test searches for exact colours.
// The program runs inside a blocking run_binary call on a second thread, which leaves the test
// thread free to act on the window and then poll the fake service for the report. The pid read
// from the window ties the two together, because the SIGTERM sent to it ends the program so that
// its output can be collected from the future.
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

struct Pixels {
    int width = 0, height = 0;
    std::string rgb;
    bool is(int x, int y, int r, int g, int b) const {
        // Rows are packed without padding: in a 1200-wide picture (600, 28) is pixel 34200, so its
        // red byte is at 102600. A short or empty grab answers false instead of reading past the
        // end.
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return i + 2 < rgb.size() && static_cast<unsigned char>(rgb[i]) == r &&
               static_cast<unsigned char>(rgb[i + 1]) == g &&
               static_cast<unsigned char>(rgb[i + 2]) == b;
    }
};

class Screen {
  public:
    Screen(std::string display, fs::path dir)
        : display_(std::move(display)), dir_(std::move(dir)) {}
    std::string x(const std::string& args) const {
        return shell("DISPLAY=" + display_ + " " + args + " 2>/dev/null");
    }
    std::string window() const {
        for (int i = 0; i < 300; ++i) {
            std::string id = x("xdotool search --name '^Morwick Companion$'");
            // xdotool prints one id per line and the first is kept; with a single line find gives
            // npos and substr returns it whole.
            if (!id.empty()) return id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }
    // The raw file has no header, so w and h must be the window's real size: nothing here checks
    // them against the bytes read. Callers compare rgb.size() with w * h * 3.
    Pixels grab(const std::string& window, int w, int h) const {
        fs::path raw = dir_ / "shot.rgb";
        x("import -window " + window + " -depth 8 rgb:" + raw.string());
        fs::create_directories(artefacts_);
        x("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
          " -depth 8 rgb:" + raw.string() + " " +
          (artefacts_ / ("bug-report-" + std::to_string(++shots_) + ".png")).string());
        std::ifstream in(raw, std::ios::binary);
        Pixels p{w, h, std::string(std::istreambuf_iterator<char>(in), {})};
        return p;
    }
    void click(const std::string& window, int px, int py) const {
        std::string at = "xdotool mousemove --window " + window + " " + std::to_string(px) + " " +
                         std::to_string(py);
        x(at);
        std::this_thread::sleep_for(300ms);
        x(at + " click 1");
        std::this_thread::sleep_for(500ms);
    }

  private:
    std::string display_;
    fs::path dir_;
    fs::path artefacts_ = fs::path(TREVALON_BUILD_DIR) / "test-artefacts";
    mutable int shots_ = 0;
};

TEST(WindowBugReport, SentFromTheDialogReachesTheServiceWithTheHomeFolderHidden) {
    REQUIRE_DESKTOP(Display);
    desktop_fixtures::PrivateXvfb xvfb{1600, 900};
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb cannot be started";
    fake_morwick::FakeMorwick fake;
    fake.add_user({"tok-bug", "u-bug", "rapporteur"});
    fs::path home = fs::temp_directory_path() / ("trevalon-bug-" + std::to_string(getpid()));
    fs::create_directories(home);

    // The lambda holds xvfb, fake and home by reference, so they are declared before the future.
    // Its destructor waits for run_binary to return, which means an early exit from the test still
    // blocks here until the program has ended.
    auto run = std::async(std::launch::async, [&] {
        return trevalon::testing::run_binary(
            TREVALON_BINARY, {},
            {{"DISPLAY", xvfb.display()},
             {"HOME", home.string()},
             {"MW_SETTINGS_FILE", (home / "settings.txt").string()},
             {"MW_API_URL", fake.base_url()},
             {"MW_WEB_URL", fake.base_url()},
             {"MW_TOKEN", "tok-bug"},
             {"NO_COLOR", "1"}},
            std::chrono::seconds(120));
    });

    Screen screen(xvfb.display(), home);
    std::string w = screen.window();
    ASSERT_FALSE(w.empty()) << "the window did not appear";
    // Ends the program on every way out of the test.
    struct Stop {
        // Declared after the future and so destroyed before it: the signal goes out before that
        // wait begins. The "0" put before xdotool's answer lets stol read an empty one as 0, which
        // the destructor must skip because kill(0) signals the test's own process group.
        pid_t pid;
        ~Stop() {
            if (pid > 0) kill(pid, SIGTERM);
        }
    } stop{static_cast<pid_t>(std::stol("0" + screen.x("xdotool getwindowpid " + w)))};
    std::this_thread::sleep_for(2500ms);  // fonts, the sign-in by token, the source list

    // "Signaler un bug" stands 16 px left of the state chip: "Prêt" (green) once the screen is
    // chosen as the source, "Aucune source" (amber) before. A loaded machine may take seconds
    // to draw the first frames.
    int chip_left = -1;
    for (int tries = 0; tries < 60 && chip_left < 0; ++tries) {
        Pixels s = screen.grab(w, 1200, 760);
        if (s.rgb.size() != 1200u * 760 * 3) continue;
        // Scans one row of the top bar from the left, so the first match is the chip's left edge.
        // With the edge at 900 the click below lands at 859.
        for (int x = 600; x < 1200 && chip_left < 0; ++x)
            if (s.is(x, 28, 19, 40, 38) || s.is(x, 28, 42, 32, 22)) chip_left = x;
        if (chip_left < 0) std::this_thread::sleep_for(250ms);
    }
    ASSERT_GT(chip_left, 0) << "no state chip in the top bar";
    screen.click(w, chip_left - 16 - 25, 28);

    // The title field has the focus; Tab moves on to the description.
    std::this_thread::sleep_for(700ms);
    screen.x("xdotool type --delay 20 'Le bouton plante'");
    screen.x("xdotool key Tab");
    screen.x("xdotool type --delay 20 'Rien ne se passe quand je clique dessus.'");
    std::this_thread::sleep_for(500ms);

    // "Envoyer" is the only red of the window once signed in, outside a take.
    Pixels s = screen.grab(w, 1200, 760);
    int sx = -1, sy = -1;
    // The first red pixel in reading order lies on the button's top edge; the offset moves the
    // click inside, so (700, 500) becomes (720, 515). The break leaves only the inner loop, and sx
    // < 0 ends the outer one.
    for (int y = 80; y < 700 && sx < 0; ++y)
        for (int x = 0; x < 1200; ++x)
            if (s.is(x, y, 255, 59, 92)) {
                sx = x + 20;
                sy = y + 15;
                break;
            }
    ASSERT_GE(sx, 0) << "no enabled send button";
    screen.click(w, sx, sy);

    std::vector<nlohmann::json> reports;
    for (int i = 0; i < 150 && reports.empty(); ++i) {
        reports = fake.bug_reports();
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(reports.size(), 1u);
    const nlohmann::json& r = reports[0];
    EXPECT_EQ(r.value("title", ""), "Le bouton plante");
    EXPECT_EQ(r.value("description", ""), "Rien ne se passe quand je clique dessus.");
    EXPECT_EQ(r.value("appVersion", ""), "0.4.1");
    ASSERT_TRUE(r.contains("context"));
    EXPECT_TRUE(r["context"].value("OS", "").starts_with("linux ")) << r["context"].dump();
    EXPECT_TRUE(r["context"].contains("Engine"));
    // An empty log list would let the loop below pass without checking a single line.
    ASSERT_TRUE(r.contains("logs") && r["logs"].is_array() && !r["logs"].empty()) << r.dump();
    for (const auto& line : r["logs"]) {
        std::string text = line.get<std::string>();
        EXPECT_EQ(text.find(home.string()), std::string::npos) << text;
    }

    kill(stop.pid, SIGTERM);
    // Disarms the destructor, since the pid may belong to another process once the program has
    // been reaped.
    stop.pid = 0;
    auto result = run.get();
    EXPECT_NE((result.out + result.err).find("Merci ! Votre signalement n° 1 est bien arrivé."),
              std::string::npos)
        << result.err;
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
