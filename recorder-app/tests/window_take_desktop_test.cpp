// A whole local take from the real binary's window on a private Xvfb: REC and STOP clicked
// with xdotool give an MP4 that ffprobe reads; during the take the red border and the preview
// of a known pattern show, a tone in the game sink lights the "Son du jeu" meter, and a
// quality change reaches the next recording.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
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

#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"

// Drives the recorder's real window from outside, with shell tools for input and screenshots, and
// judges it by pixels, by its log and by the files it leaves. The helpers start processes, take
// screenshots, click and read recordings back; the single test chains them on one private display
// and one temporary home. Order matters: the coloured pattern is mapped before the application
// starts, and the folder is listed before each take so that the new file can be told apart.
// Helpers report failure through empty or sentinel values, which the test checks before it relies
// on them.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};

// A child process with its output in `log`, killed when the object goes.
class Process {
  public:
    // Starts the child with the inherited environment, in which an entry of `env_extra` replaces
    // the variable of the same name. `args` is taken by value because the spawn call needs
    // writable character pointers.
    Process(std::vector<std::string> args, const std::vector<std::string>& env_extra,
            const fs::path& log) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            bool replaced = false;
            // Both sides are cut just after the equals sign, so "HOME=/a" and "HOME=/b" both give
            // "HOME=" and match, while a longer name that merely begins with HOME does not.
            for (const auto& x : env_extra)
                if (kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
            if (!replaced) env.push_back(kv);
        }
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        std::vector<char*> envp, argv;
        // These pointers refer to the strings' own storage, so `env` and `args` must not change
        // until the spawn has returned. Both arrays end with a null pointer, as the call requires.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Comes after the open action: actions run in order, and stderr has to duplicate the
        // descriptor that already points at the log.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // The "p" variant searches PATH, which lets a bare name such as pacat work. On failure
        // `pid_` is -1, and the destructor then sends no signal; kill with -1 would reach every
        // process the user may signal.
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Does nothing once wait_exit has collected the child, since its pid may by then belong to
    // another process. Otherwise the blocking wait after SIGKILL keeps a zombie from staying
    // behind.
    ~Process() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Polls without blocking every 20 ms. Returns the exit code, or -1 both for a child ended by a
    // signal and for a timeout; after a timeout `reaped_` stays false, so the destructor still
    // kills the child.
    int wait_exit(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Returns the command's standard output only. Its exit status is dropped, so a command that fails
// silently looks like one that printed nothing, and callers test for empty text.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Pixels are stored row by row, three bytes each, with no padding. A default-constructed one has
// width 0 and no pixels; `at` does no bounds check, so its coordinates must lie inside the image.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Rgb at(int x, int y) const {
        // The cast comes first so that the product is computed in std::size_t. At width 1200,
        // pixel (2, 1) starts at byte (1200 + 2) * 3 = 3606.
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // Pixels of the region within `tol` of the colour on every channel.
    int count(int x0, int y0, int x1, int y1, Rgb c, int tol) const {
        int n = 0;
        // The upper bounds are exclusive and clipped to the image, but the lower ones are not, so
        // x0 and y0 must not be negative. An empty screenshot yields 0.
        for (int y = y0; y < y1 && y < height; ++y)
            for (int x = x0; x < x1 && x < width; ++x) {
                Rgb p = at(x, y);
                if (std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol &&
                    std::abs(p.b - c.b) <= tol)
                    ++n;
            }
        return n;
    }
};

// Lies in the build tree rather than the test's temporary home, so the images and the copied
// recording outlive the cleanup at the end.
fs::path artefact_dir() {
    fs::path dir = fs::path(TREVALON_BUILD_DIR) / "test-artefacts";
    fs::create_directories(dir);
    return dir;
}

// Lets ImageMagick's import write the window to `png`, then decodes that file. If import fails the
// result has width 0, which is why the test asserts the width before counting pixels.
Screenshot grab(const std::string& display, unsigned long w, const fs::path& png) {
    std::string cmd = "import -display " + display + " -window " + std::to_string(w) + " " +
                      png.string() + " 2>/dev/null";
    Screenshot s;
    if (std::system(cmd.c_str()) != 0) return s;
    int channels = 0;
    // The last argument forces three channels whatever the PNG holds, which matches the stride
    // used by `at`.
    unsigned char* data = stbi_load(png.c_str(), &s.width, &s.height, &channels, 3);
    if (!data) return s;
    s.rgb.assign(data, data + static_cast<std::size_t>(s.width) * s.height * 3);
    stbi_image_free(data);
    return s;
}

std::set<fs::path> recordings(const fs::path& dir) {
    std::set<fs::path> out;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty set instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".mp4") out.insert(e.path());
    return out;
}

// The MP4 that appeared since `before`, once the window has logged it as recorded.
fs::path wait_new_recording(const fs::path& dir, const std::set<fs::path>& before,
                            const fs::path& log, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& p : recordings(dir)) {
            if (before.count(p)) continue;
            // The log is read afresh on each pass because the window is still appending to it.
            // Matching the full path ties the message to this file, so the line of an earlier take
            // cannot satisfy a later wait.
            std::ifstream f(log);
            std::string text((std::istreambuf_iterator<char>(f)), {});
            if (text.find("Enregistré : " + p.string()) != std::string::npos) return p;
        }
        std::this_thread::sleep_for(100ms);
    }
    // An empty path means the limit ran out.
    return {};
}

struct Probe {
    std::string video_codec, audio_codec;
    long frames = 0;
};

// Reads one CSV line per stream: "h264,video,90" sets the video codec and 90 frames. Lines with
// fewer than three fields are skipped, and if ffprobe prints nothing the codecs stay empty and the
// count 0.
Probe probe(const fs::path& mp4) {
    Probe p;
    std::istringstream out(
        run("ffprobe -v error -show_entries stream=codec_type,codec_name,"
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
    // The keys are tried in this order over the whole file, so an earlier key wins even if a later
    // one occurs sooner in the bytes. std::atol stops at the first non-digit: "bitrate=4500 "
    // gives 4500. Without any key the result is -1.
    for (const char* key : {"bitrate=", "vbv_maxrate=", "vbv-maxrate="}) {
        auto at = bytes.find(key);
        if (at != std::string::npos) return std::atol(bytes.c_str() + at + std::strlen(key));
    }
    return -1;
}

// Coordinates are relative to the window. After the click the pointer is parked at (600, 30), so
// it does not rest on the control. A failed ASSERT here only leaves this function; the test itself
// goes on.
void click(const std::string& display, unsigned long w, int x, int y) {
    std::string cmd = "DISPLAY=" + display + " xdotool mousemove --window " + std::to_string(w) +
                      " " + std::to_string(x) + " " + std::to_string(y) +
                      " click 1 mousemove --window " + std::to_string(w) + " 600 30";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The anchored pattern accepts the exact title only. If several ids are printed, std::stoul takes
// the first; 0 stands for a timeout.
unsigned long find_window(const std::string& display, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::string id =
            run("DISPLAY=" + display +
                " xdotool search --onlyvisible --name '^Morwick Companion$' 2>/dev/null");
        if (!id.empty()) return std::stoul(id);
        std::this_thread::sleep_for(200ms);
    }
    return 0;
}

// A stereo float sine at 48 kHz, loud enough to light most of the meter.
fs::path write_tone(const fs::path& file, int seconds) {
    // Raw samples without a header, so the format, rate and channel options given to pacat must
    // match. Each value is written twice, for left and right: 8 bytes a frame, 11,520,000 bytes
    // for 30 seconds.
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

TEST(WindowTake, RecStopGivesAnMp4WithPreviewBorderMeterAndQuality) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    // The width leaves room for the 1200-pixel window and, from x = 1250, the 350-pixel pattern;
    // the two 450-pixel halves fill the height.
    desktop_fixtures::PrivateXvfb xvfb(1600, 900);
    REQUIRE_STARTED(!xvfb.display().empty(), "Xvfb");
    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(dpy, nullptr);

    // The pattern beside the window: green over blue, in colours the window never uses.
    Window green =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1250, 0, 350, 450, 0, 0, 0x00FF00);
    Window blue =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1250, 450, 350, 450, 0, 0, 0x0000FF);
    XMapWindow(dpy, green);
    XMapWindow(dpy, blue);
    // Waits until the server has processed the requests, so the pattern is mapped before the
    // application starts.
    XSync(dpy, False);

    fs::path home = fs::temp_directory_path() / ("trevalon-take-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "Videos");
    fs::path log = home / "window.log";
    // The folder button's opener: writes its argument count and arguments.
    fs::path opener = home / "opener.sh";
    {
        // The enclosing block flushes and closes the script before anything can run it.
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
    // Declared after the display, so on an early return from a failed ASSERT the application is
    // killed before the display goes.
    Process app({TREVALON_BINARY}, env, log);
    ASSERT_GT(app.pid(), 0);
    unsigned long w = find_window(xvfb.display(), 30s);
    ASSERT_NE(w, 0u) << "the window did not appear";
    std::this_thread::sleep_for(2s);  // sources listed, configured

    // Idle: the "Son du jeu" row of the left panel is unlit, then lit by a tone.
    Screenshot silent = grab(xvfb.display(), w, artefact_dir() / "take-silent.png");
    // An empty screenshot would count 0 green pixels and pass the next check, so the size is
    // asserted first. The fixed coordinates below also depend on this width.
    ASSERT_EQ(silent.width, 1200);
    const int meter_x0 = 16, meter_x1 = 290, meter_y0 = 440, meter_y1 = 480;
    EXPECT_EQ(silent.count(meter_x0, meter_y0, meter_x1, meter_y1, kMeterGreen, 3), 0);
    Process tone({"pacat", "--device=game", "--format=float32le", "--rate=48000", "--channels=2",
                  "--raw", write_tone(home / "tone.raw", 30).string()},
                 {}, home / "pacat.log");
    std::this_thread::sleep_for(1500ms);
    Screenshot loud = grab(xvfb.display(), w, artefact_dir() / "take-tone.png");
    EXPECT_GT(loud.count(meter_x0, meter_y0, meter_x1, meter_y1, kMeterGreen, 3), 20)
        << "the tone did not light the game sound meter";

    // Take 1 at the start's quality (Équilibré).
    auto before = recordings(home / "Videos");
    click(xvfb.display(), w, kRecX, kRecY);
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    Screenshot take = grab(xvfb.display(), w, artefact_dir() / "take-recording.png");
    ASSERT_EQ(take.width, 1200);
    // One column, rows 300 to 499, with no tolerance: 200 means that each of those pixels has the
    // border colour. The next check does the same at the right edge.
    EXPECT_EQ(take.count(0, 300, 1, 500, {255, 59, 92}, 0), 200) << "red take border";
    EXPECT_EQ(take.count(1199, 300, 1200, 500, {255, 59, 92}, 0), 200) << "red take border";
    // Asks only for a minimum number of matching pixels anywhere in the area, so the preview's
    // exact scale and position are not pinned down.
    EXPECT_GT(take.count(16, 72, 1184, 576, kPatternGreen, 8), 200) << "pattern's green";
    EXPECT_GT(take.count(16, 72, 1184, 576, kPatternBlue, 8), 200) << "pattern's blue";
    EXPECT_GT(take.count(600, 580, 1190, 680, kMeterGreen, 3), 20) << "take-time meter";
    // Counts from the click rather than from now, so the time spent on the screenshot does not
    // lengthen the take unless it runs past 3 seconds.
    std::this_thread::sleep_until(started + 3s);
    click(xvfb.display(), w, kRecX, kRecY);
    auto stopped = std::chrono::steady_clock::now();
    fs::path first = wait_new_recording(home / "Videos", before, log, 60s);
    ASSERT_FALSE(first.empty()) << "no new recording noticed";
    Probe p = probe(first);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_codec, "aac");
    // Uses the measured time at 30 frames a second: 3.1 seconds expects 93 frames, give or take
    // 18.6.
    double expected = 30 * std::chrono::duration<double>(stopped - started).count();
    EXPECT_NEAR(static_cast<double>(p.frames), expected, expected * 0.2) << "video frames";
    long rate1 = encoded_bitrate(first);

    // "Ouvrir le dossier" starts the opener with the recording's folder as its one argument.
    std::this_thread::sleep_for(500ms);
    click(xvfb.display(), w, kOpenFolderX, kOpenFolderY);
    std::string opened;
    // The opener runs on its own, so its output is polled for about 5 seconds, until the file has
    // content.
    for (int i = 0; i < 50 && opened.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        std::ifstream f(home / "opened.txt");
        opened.assign((std::istreambuf_iterator<char>(f)), {});
    }
    EXPECT_EQ(opened, "1\n" + (home / "Videos").string() + "\n");

    // "Qualité", then take 2: its stream carries the new rate.
    std::this_thread::sleep_for(1s);
    click(xvfb.display(), w, kQualityX, kQualityY);
    std::this_thread::sleep_for(1s);
    // Listed again so that the first take no longer counts as new.
    before = recordings(home / "Videos");
    click(xvfb.display(), w, kRecX, kRecY);
    std::this_thread::sleep_for(2s);
    click(xvfb.display(), w, kRecX, kRecY);
    fs::path second = wait_new_recording(home / "Videos", before, log, 60s);
    ASSERT_FALSE(second.empty()) << "no second recording noticed";
    // The encoder derives its rate limit from the choice: 4500 → 7000 kbit/s scales it.
    long rate2 = encoded_bitrate(second);
    ASSERT_GT(rate1, 0);
    // Cross-multiplied to compare the ratio exactly in integers: 6750 then 10500 passes, since
    // both products are 47,250,000.
    EXPECT_EQ(rate1 * 7000, rate2 * 4500) << rate1 << " then " << rate2;

    fs::copy_file(first, artefact_dir() / "take-first.mp4", fs::copy_options::overwrite_existing);
    XCloseDisplay(dpy);
    // Asks the window to end and reaps it; if it is still running after 30 seconds, the destructor
    // kills it.
    kill(app.pid(), SIGTERM);
    app.wait_exit(30s);
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
