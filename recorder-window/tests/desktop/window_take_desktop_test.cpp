// A whole local take from the real binary's window on a private Xvfb: REC and STOP clicked
// with xdotool give an MP4 that ffprobe reads; during the take the red border and the preview
// of a known pattern show, a tone in the game sink lights the "Son du jeu" meter, and a
// quality change reaches the next recording.
#include <gtest/gtest.h>

// gtest before Xlib, whose macros (None, Bool) break it.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/child_process.h"
#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "desktop_fixtures/window_driver.h"
#include "test_support/command_output.h"
#include "test_support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_fixtures::ChildProcess;
using desktop_fixtures::eventually;
using desktop_fixtures::Rgb;
using desktop_fixtures::Screenshot;

std::set<fs::path> recordings(const fs::path& dir) {
    auto files = test_support::mp4_files(dir);
    return {files.begin(), files.end()};
}

// The MP4 that appeared since `before`, once the window has logged it as recorded.
fs::path wait_new_recording(const fs::path& dir, const std::set<fs::path>& before,
                            const fs::path& log, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& p : recordings(dir)) {
            if (before.count(p)) continue;
            std::ifstream f(log);
            std::string text((std::istreambuf_iterator<char>(f)), {});
            if (text.find("Enregistré : " + p.string()) != std::string::npos) return p;
        }
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

struct Probe {
    std::string video_codec, audio_codec;
    long frames = 0;
};

Probe probe(const fs::path& mp4) {
    Probe p;
    std::istringstream out(
        test_support::command_output("ffprobe -v error -show_entries stream=codec_type,codec_name,"
                                     "nb_frames -of csv=p=0 '" +
                                     mp4.string() + "'"));
    std::string line;
    while (std::getline(out, line)) {
        // codec_name,codec_type,nb_frames
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
        if (f.size() < 3) continue;
        if (f[1] == "video") {
            p.video_codec = f[0];
            p.frames = std::atol(f[2].c_str());
        } else if (f[1] == "audio") {
            p.audio_codec = f[0];
        }
    }
    return p;
}

// The first rate the H.264 or HEVC encoder wrote into the stream's options, in kbit/s.
long encoded_bitrate(const fs::path& mp4) {
    std::ifstream f(mp4, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    for (const char* key : {"bitrate=", "vbv_maxrate=", "vbv-maxrate="}) {
        auto at = bytes.find(key);
        if (at != std::string::npos) return std::atol(bytes.c_str() + at + std::strlen(key));
    }
    return -1;
}

// A stereo float sine at 48 kHz, loud enough to light most of the meter.
fs::path write_tone(const fs::path& file, int seconds) {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 48000 * seconds; ++i) {
        float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48000.0));
        out.write(reinterpret_cast<const char*>(&v), 4);
        out.write(reinterpret_cast<const char*>(&v), 4);
    }
    return file;
}

// Window geometry of the 1200 × 760 window (layout of the window's panels).
constexpr int kRecX = 170, kRecY = 722;
constexpr int kQualityX = 244, kQualityY = 154;        // the "Qualité" segment
constexpr int kOpenFolderX = 537, kOpenFolderY = 715;  // after a local take
const Rgb kMeterGreen{63, 212, 166};
const Rgb kPatternGreen{0, 255, 0}, kPatternBlue{0, 0, 255};

const Rgb kRed{255, 59, 92}, kSelection{58, 29, 37};

// The window during a take: the red border on both sides, the pattern in the preview, the
// take-time meter lit.
struct TakeView {
    int left_border, right_border, green, blue, meter;
    explicit TakeView(const Screenshot& s)
        : left_border(s.count(0, 300, 1, 500, kRed)),
          right_border(s.count(1199, 300, 1200, 500, kRed)),
          green(s.count(16, 72, 1184, 576, kPatternGreen, 8)),
          blue(s.count(16, 72, 1184, 576, kPatternBlue, 8)),
          meter(s.count(600, 580, 1190, 680, kMeterGreen, 3)) {}
    bool complete() const {
        return left_border == 200 && right_border == 200 && green > 200 && blue > 200 && meter > 20;
    }
};

bool recording_border(const Screenshot& s) {
    return s.count(0, 300, 1, 500, kRed) == 200;
}

TEST(WindowTake, RecStopGivesAnMp4WithPreviewBorderMeterAndQuality) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    desktop_fixtures::PrivateXvfb xvfb(1600, 900);
    REQUIRE_STARTED(!xvfb.display().empty(), "Xvfb");
    desktop_fixtures::WindowDriver screen(xvfb.display(),
                                          fs::path(TREVALON_BUILD_DIR) / "test-artefacts");
    ASSERT_TRUE(screen.connected());
    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(dpy, nullptr);

    // The pattern beside the window: green over blue, in colours the window never uses.
    Window green =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1250, 0, 350, 450, 0, 0, 0x00FF00);
    Window blue =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1250, 450, 350, 450, 0, 0, 0x0000FF);
    XMapWindow(dpy, green);
    XMapWindow(dpy, blue);
    XSync(dpy, False);

    fs::path home = fs::temp_directory_path() / ("trevalon-take-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Videos");
    fs::path log = home / "window.log";
    // The folder button's opener: writes its argument count and arguments.
    fs::path opener = home / "opener.sh";
    {
        std::ofstream o(opener);
        o << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << (home / "opened.txt").string()
          << "'\n";
    }
    fs::permissions(opener, fs::perms::owner_all);
    std::vector<std::string> env{"DISPLAY=" + xvfb.display(),
                                 "MW_SETTINGS_FILE=" + (home / "settings.txt").string(),
                                 "MW_API_URL=http://127.0.0.1:9/api",
                                 "MW_WEB_URL=http://127.0.0.1:9",
                                 "MW_TOKEN=",
                                 "HOME=" + home.string(),
                                 "NO_COLOR=1",
                                 "TREVALON_OPENER=" + opener.string()};
    ChildProcess app({TREVALON_BINARY}, env, log);
    ASSERT_GT(app.pid(), 0);
    unsigned long w = screen.find_window("Morwick Companion", 30s);
    ASSERT_NE(w, 0u) << "the window did not appear";
    // Clicks leave the pointer on the top bar, where no hover colours the checks.
    auto click = [&](int x, int y) {
        screen.click(w, x, y);
        screen.xdotool("mousemove --window " + std::to_string(w) + " 600 30");
    };

    // Sources listed and chosen: REC is enabled. The "Son du jeu" row of the left panel is
    // then unlit, and lit by a tone.
    const int meter_x0 = 16, meter_x1 = 290, meter_y0 = 440, meter_y1 = 480;
    Screenshot silent;
    ASSERT_TRUE(screen.wait_for(
        w, "take-silent", [](const Screenshot& s) { return s.is(200, kRecY, kRed, 2); }, 60s,
        &silent))
        << "REC did not turn enabled";
    ASSERT_EQ(silent.width, 1200);
    EXPECT_EQ(silent.count(meter_x0, meter_y0, meter_x1, meter_y1, kMeterGreen, 3), 0);
    ChildProcess tone({"pacat", "--device=game", "--format=float32le", "--rate=48000",
                       "--channels=2", "--raw", write_tone(home / "tone.raw", 60).string()},
                      {}, home / "pacat.log");
    EXPECT_TRUE(screen.wait_for(
        w, "take-tone",
        [&](const Screenshot& s) {
            return s.count(meter_x0, meter_y0, meter_x1, meter_y1, kMeterGreen, 3) > 20;
        },
        60s))
        << "the tone did not light the game sound meter";

    // Take 1 at the start's quality (Équilibré).
    auto before = recordings(home / "Videos");
    auto clicked = std::chrono::steady_clock::now();
    click(kRecX, kRecY);
    Screenshot take;
    ASSERT_TRUE(screen.wait_for(w, "take-border", recording_border, 60s)) << "no red take border";
    auto border_seen = std::chrono::steady_clock::now();
    screen.wait_for(
        w, "take-recording", [](const Screenshot& s) { return TakeView(s).complete(); }, 30s,
        &take);
    ASSERT_EQ(take.width, 1200);
    TakeView view(take);
    EXPECT_EQ(view.left_border, 200) << "red take border";
    EXPECT_EQ(view.right_border, 200) << "red take border";
    EXPECT_GT(view.green, 200) << "pattern's green";
    EXPECT_GT(view.blue, 200) << "pattern's blue";
    EXPECT_GT(view.meter, 20) << "take-time meter";
    std::this_thread::sleep_until(border_seen + 3s);  // the take's length
    auto stopped = std::chrono::steady_clock::now();
    click(kRecX, kRecY);
    fs::path first = wait_new_recording(home / "Videos", before, log, 60s);
    auto logged = std::chrono::steady_clock::now();
    ASSERT_FALSE(first.empty()) << "no new recording noticed";
    Probe p = probe(first);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_codec, "aac");
    // 30 frames a second: at least from the border shown to STOP clicked, at most from REC
    // clicked to the recording logged.
    auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_GE(static_cast<double>(p.frames), 30 * seconds(stopped - border_seen) * 0.8)
        << "video frames";
    EXPECT_LE(static_cast<double>(p.frames), 30 * seconds(logged - clicked) * 1.2)
        << "video frames";
    long rate1 = encoded_bitrate(first);

    // "Ouvrir le dossier" starts the opener with the recording's folder as its one argument.
    std::string opened;
    for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
        click(kOpenFolderX, kOpenFolderY);
        eventually(
            [&] {
                std::ifstream f(home / "opened.txt");
                opened.assign((std::istreambuf_iterator<char>(f)), {});
                return !opened.empty();
            },
            15s);
    }
    EXPECT_EQ(opened, "1\n" + (home / "Videos").string() + "\n");

    // "Qualité", then take 2: its stream carries the new rate.
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
        click(kQualityX, kQualityY);
        chosen = screen.wait_for(
            w, "take-quality",
            [](const Screenshot& s) {
                return s.count(kQualityX - 30, kQualityY - 8, kQualityX + 30, kQualityY + 8,
                               kSelection) > 100;
            },
            15s);
    }
    ASSERT_TRUE(chosen) << "\"Qualité\" did not show chosen";
    before = recordings(home / "Videos");
    click(kRecX, kRecY);
    ASSERT_TRUE(screen.wait_for(w, "take-second", recording_border, 60s))
        << "the second take did not start";
    std::this_thread::sleep_for(2s);  // the take's length
    click(kRecX, kRecY);
    fs::path second = wait_new_recording(home / "Videos", before, log, 60s);
    ASSERT_FALSE(second.empty()) << "no second recording noticed";
    // The encoder derives its rate limit from the choice: 4500 → 7000 kbit/s scales it.
    long rate2 = encoded_bitrate(second);
    ASSERT_GT(rate1, 0);
    EXPECT_EQ(rate1 * 7000, rate2 * 4500) << rate1 << " then " << rate2;

    fs::copy_file(first, fs::path(TREVALON_BUILD_DIR) / "test-artefacts" / "take-first.mp4",
                  fs::copy_options::overwrite_existing);
    XCloseDisplay(dpy);
    kill(app.pid(), SIGTERM);
    app.wait_exit(30s);
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
