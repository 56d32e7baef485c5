// The real binary's window on a private Xvfb with Mesa's software OpenGL: it opens with its
// title and sizes, its idle screenshot shows the palette where the layout puts it, closing
// it ends the process cleanly, and it does not spin while idle. Without a display it fails
// with a French error.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "fake_morwick/fake_morwick.h"
#include "run_binary.h"

// Starts the real programs on a private X server and checks them from outside, through the X
// protocol, screenshots and /proc. Child launches a program with an edited copy of this process's
// environment and later reports its CPU time and exit status. A window test finds the window by
// title, waits until a chosen pixel is no longer black, compares single pixels with the palette,
// then sends a close request and expects status 0. The fixture owns the display, the connection
// and a temporary home folder. The tests that expect a start-up failure go through run_binary, as
// they need the error text.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};

// Owns the process it starts: unless wait_exit has already collected it, the destructor kills and
// reaps it, so a failed ASSERT leaves no program running on the display.
class Child {
  public:
    Child(const std::string& path, const std::vector<std::string>& env_extra) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            bool replaced = false;
            // The names are compared with their '=' included, so an override of HOME does not also
            // drop a variable whose name merely starts with HOME. Inherited entries that are
            // overridden must go, or the program would receive the same name twice.
            for (const auto& x : env_extra)
                if (kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
            if (!replaced) env.push_back(kv);
        }
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        std::vector<char*> envp;
        // These are pointers into the strings of env, which must not change or go away before the
        // spawn. The null entry added next marks the end of the array.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = path;
        char* argv[] = {arg0.data(), nullptr};
        // posix_spawn returns its error instead of setting errno. The -1 makes the tests' pid
        // check fail and the destructor do nothing.
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status, or -1 when still running after `limit` or killed by a signal.
    int wait_exit(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // WNOHANG makes waitpid return 0 while the program still runs, so the loop can watch
            // the deadline. Once it returns the pid the process is reaped, and reaped_ keeps the
            // destructor from signalling a number that may have been reused.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    // User + system CPU seconds so far, of the whole process or of its main thread only.
    double cpu_seconds(bool main_thread = false) const {
        std::string dir = "/proc/" + std::to_string(pid_);
        // On Linux the main thread's id equals the process id, so this directory holds that
        // thread's own counters.
        if (main_thread) dir += "/task/" + std::to_string(pid_);
        std::ifstream f(dir + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), {});
        // The program name stands in parentheses and may itself contain spaces or ')', so only the
        // last ')' is a sure place to start splitting. The +2 below skips it and the space after
        // it.
        auto close = stat.rfind(')');
        std::vector<std::string> fields;
        std::string field;
        // The first piece is field 3, so field 14 lands at index 11 and field 15 at index 12. A
        // last piece without a space after it is not stored, which does not matter as those two
        // come well before the end.
        for (char c : stat.substr(close + 2)) {
            if (c == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field.push_back(c);
            }
        }
        // Fields after the name start at "state" (field 3): utime is 14, stime 15.
        double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
        // The kernel counts in clock ticks: at 100 ticks a second, 25 ticks are 0.25 s.
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::string window_name(Display* dpy, Window w) {
    Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    // The length of 256 is in 32-bit units, so up to 1024 bytes of the title are read. A window
    // without this property gives an empty name, which matches no title searched for here.
    if (XGetWindowProperty(dpy, w, net_name, 0, 256, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return out;
}

// Polls every 100 ms and returns 0 at the deadline. Only direct children of the root window are
// examined, so a window placed inside a window manager's frame would not be found.
Window find_window(Display* dpy, const std::string& title, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        Window root_ret, parent;
        Window* children = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes a;
                if (window_name(dpy, children[i]) == title &&
                    XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) {
                    Window w = children[i];
                    // Xlib allocated the child list, so it must be freed on this early return as
                    // well as after a pass without a match.
                    XFree(children);
                    return w;
                }
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(100ms);
    }
    return 0;
}

struct Screenshot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Nothing checks the bounds, so callers compare the picture's size first. In a 1200-wide
    // picture (319, 400) starts at byte 1440957.
    Rgb at(int x, int y) const {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

fs::path artefact_dir() {
    fs::path dir = fs::path(TREVALON_BUILD_DIR) / "test-artefacts";
    fs::create_directories(dir);
    return dir;
}

// A failed import gives a 0×0 picture, which grab_painted takes as "not ready yet" and tries
// again.
Screenshot grab(const std::string& display, Window w, const fs::path& png) {
    std::string cmd = "import -display " + display + " -window " + std::to_string(w) + " " +
                      png.string() + " 2>/dev/null";
    Screenshot s;
    if (std::system(cmd.c_str()) != 0) return s;
    int channels = 0;
    // The final 3 asks for three channels whatever the PNG holds, which is why the copy below can
    // count on width * height * 3 bytes.
    unsigned char* data = stbi_load(png.c_str(), &s.width, &s.height, &channels, 3);
    if (!data) return s;
    s.rgb.assign(data, data + static_cast<std::size_t>(s.width) * s.height * 3);
    stbi_image_free(data);
    return s;
}

// The window once it has drawn itself: until then a grab is black, and a loaded machine may
// take seconds to start the software renderer and bake the fonts.
Screenshot grab_painted(const std::string& display, Window w, const fs::path& png, int x, int y) {
    Screenshot s;
    // The pixel (x, y) is the signal, so it must be one that the finished window does not paint
    // pure black. After 100 tries the function goes on anyway and leaves it to the caller's size
    // and colour checks to fail.
    for (int i = 0; i < 100; ++i) {
        s = grab(display, w, png);
        if (s.width > x && s.height > y) {
            Rgb c = s.at(x, y);
            if (c.r != 0 || c.g != 0 || c.b != 0) break;
        }
        std::this_thread::sleep_for(200ms);
    }
    std::this_thread::sleep_for(500ms);  // a few more frames: the logo, the settled layout
    return grab(display, w, png);
}

// The tolerance applies to each channel separately. As an EXPECT, a wrong colour is reported and
// the remaining pixels are still checked.
void expect_colour(const Screenshot& s, int x, int y, Rgb want, const char* what, int tol = 0) {
    Rgb got = s.at(x, y);
    EXPECT_TRUE(std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol &&
                std::abs(got.b - want.b) <= tol)
        << what << " at (" << x << ", " << y << "): got (" << got.r << ", " << got.g << ", "
        << got.b << ") want (" << want.r << ", " << want.g << ", " << want.b << ")";
}

// Sends the message a window manager sends for its close button, so the program shuts down by its
// own path and its exit status means something. The flush is needed because Xlib buffers requests
// and the caller next waits on the process, not on the X connection.
void send_close(Display* dpy, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
}

class WindowDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_STARTED(!xvfb_.display().empty(), "a private Xvfb");
        dpy_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(dpy_, nullptr);
        home_ = fs::temp_directory_path() / ("trevalon-window-" + std::to_string(getpid()));
        fs::create_directories(home_);
    }
    // Runs even when SetUp stopped at a failed ASSERT, hence the null check. The connection is
    // closed here, while the server held by xvfb_ still exists.
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    // Child drops the inherited value of each name listed here, so the settings, home folder and
    // token of whoever runs the tests do not reach the program.
    std::vector<std::string> env() const {
        return {"DISPLAY=" + xvfb_.display(),
                "MW_SETTINGS_FILE=" + (home_ / "settings.txt").string(),
                "MW_API_URL=http://127.0.0.1:9/api",
                "MW_WEB_URL=http://127.0.0.1:9",
                "MW_TOKEN=",
                "HOME=" + home_.string(),
                "NO_COLOR=1"};
    }

    desktop_fixtures::PrivateXvfb xvfb_{1600, 900};
    Display* dpy_ = nullptr;
    fs::path home_;
};

TEST_F(WindowDesktop, OpensWithItsLayoutColoursAndClosesCleanly) {
    Child app(TREVALON_BINARY, env());
    ASSERT_GT(app.pid(), 0);
    Window w = find_window(dpy_, "Morwick Companion", 30s);
    ASSERT_NE(w, 0u) << "the window did not appear";

    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy_, w, &a));
    EXPECT_EQ(a.width, 1200);
    EXPECT_EQ(a.height, 760);
    XSizeHints hints{};
    long supplied = 0;
    // The minimum size is set just after the window appears: a loaded machine shows the gap.
    for (int i = 0; i < 100; ++i) {
        if (XGetWMNormalHints(dpy_, w, &hints, &supplied) && (hints.flags & PMinSize)) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 960);
    EXPECT_EQ(hints.min_height, 640);

    // The pixel (700, 20) belongs to the top bar, whose colour is dark but not black, so it can
    // tell a drawn window from an empty one.
    Screenshot s = grab_painted(xvfb_.display(), w, artefact_dir() / "window-idle.png", 700, 20);
    // The size checks are ASSERTs because the pixel reads below would run past the end of a
    // smaller picture.
    ASSERT_EQ(s.width, 1200);
    ASSERT_EQ(s.height, 760);
    const Rgb card{29, 18, 22}, deep{22, 13, 16}, line{53, 35, 42};
    expect_colour(s, 700, 20, card, "top bar");
    expect_colour(s, 700, 55, line, "line under the top bar");
    expect_colour(s, 8, 300, card, "left panel's margin");
    expect_colour(s, 319, 400, line, "line right of the left panel");
    expect_colour(s, 328, 400, deep, "central panel's margin");
    expect_colour(s, 700, 684, line, "line over the bottom bar");
    expect_colour(s, 700, 730, card, "bottom bar");
    // REC is enabled once the first source list has chosen a source.
    expect_colour(s, 200, 722, {255, 59, 92}, "enabled REC", 2);
    // No red border outside a take.
    expect_colour(s, 0, 400, card, "left edge");

    // In the background the preview pauses and the capture stops waking the window: the loop
    // sleeps, far below a spinning core. (In front, every new picture of the screen is shown.)
    Window other = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 1300, 0, 100, 100, 0, 0, 0);
    XMapWindow(dpy_, other);
    XSync(dpy_, False);
    std::this_thread::sleep_for(200ms);
    // Focus can only go to a viewable window; otherwise the server answers with an error, and
    // Xlib's default handler ends the process. The map request is therefore synced and given time
    // first.
    XSetInputFocus(dpy_, other, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(1s);
    // The engine's threads keep capturing for the preview; the frame loop is the main thread.
    double before = app.cpu_seconds(true);
    std::this_thread::sleep_for(3s);
    double used = app.cpu_seconds(true) - before;
    // The limit is a tenth of one core: 0.3 s used in 3 s.
    EXPECT_LT(used, 0.3) << "main-thread CPU seconds over 3 s in the background";

    send_close(dpy_, w);
    EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(WindowNoDisplay, FailsWithAFrenchErrorAndStatusOne) {
    auto r = trevalon::testing::run_binary(TREVALON_BINARY, {},
                                           {{"DISPLAY", std::nullopt},
                                            {"WAYLAND_DISPLAY", std::nullopt},
                                            {"NO_COLOR", "1"},
                                            {"MW_API_URL", "http://127.0.0.1:9/api"}},
                                           std::chrono::seconds(60));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Error: glfw : aucun affichage graphique disponible"), std::string::npos)
        << r.err;
}

// The display works here, so the failure comes from the OpenGL context and must carry a different
// message from the one for a missing display.
TEST_F(WindowDesktop, WithoutOpenGl33ItFailsWithAFrenchErrorAndStatusOne) {
    // Mesa then offers no 3.3 core context.
    auto r = trevalon::testing::run_binary(TREVALON_BINARY, {},
                                           {{"DISPLAY", xvfb_.display()},
                                            {"MESA_GL_VERSION_OVERRIDE", "3.0"},
                                            {"MW_SETTINGS_FILE", (home_ / "s.txt").string()},
                                            {"MW_API_URL", "http://127.0.0.1:9/api"},
                                            {"NO_COLOR", "1"}},
                                           std::chrono::seconds(60));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("Error: glfw : impossible de créer une fenêtre OpenGL 3.3"),
              std::string::npos)
        << r.err;
}

}  // namespace

namespace {

TEST_F(WindowDesktop, GalleryShowsEachWidgetInItsPaletteColours) {
    std::string path = TREVALON_GALLERY;
    Child gallery(path, env());
    ASSERT_GT(gallery.pid(), 0);
    Window w = find_window(dpy_, "Galerie", 30s);
    ASSERT_NE(w, 0u) << "the gallery did not appear";
    // The waiting pixel (60, 45) is also the first probe, inside the primary button, so the
    // picture is taken after that button has been drawn.
    Screenshot s = grab_painted(xvfb_.display(), w, artefact_dir() / "widget-gallery.png", 60, 45);
    ASSERT_EQ(s.width, 1200);
    // The tolerance comes last with a default of 0, so a row must match exactly unless it ends
    // with a number of its own, as the blended peak mark does.
    struct Probe {
        int x, y;
        Rgb colour;
        const char* what;
        int tolerance = 0;
    } probes[] = {
        {60, 45, {255, 59, 92}, "primary button fill"},
        {250, 40, {61, 40, 48}, "secondary button border"},
        {250, 45, {29, 18, 22}, "secondary button without fill"},
        {400, 40, {107, 84, 38}, "warning button border"},
        {60, 105, {255, 59, 92}, "REC fill"},
        {270, 105, {243, 233, 234}, "STOP fill"},
        {100, 190, {255, 59, 92}, "gain slider fill"},
        {320, 190, {58, 35, 41}, "gain slider rail"},
        {255, 184, {243, 233, 234}, "gain slider handle at 0 dB"},
        {60, 228, {63, 212, 166}, "lit meter segment"},
        {360, 228, {58, 35, 41}, "unlit meter segment"},
        {415, 228, {68, 22, 31}, "peak mark: dimmed red at alpha 115", 2},
        {50, 260, {255, 209, 102}, "muted chip border"},
        {42, 282, {42, 32, 22}, "muted chip fill"},
        {240, 286, {255, 59, 92}, "status chip fill"},
        {100, 324, {63, 212, 166}, "progress fill"},
        {400, 324, {42, 59, 57}, "progress track"},
    };
    for (const auto& p : probes) expect_colour(s, p.x, p.y, p.colour, p.what, p.tolerance);
    send_close(dpy_, w);
    EXPECT_EQ(gallery.wait_exit(30s), 0);
}

}  // namespace
