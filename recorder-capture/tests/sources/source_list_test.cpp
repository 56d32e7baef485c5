// list_sources against a private Xvfb and a private PulseAudio: monitor labels, which windows
// are kept and how they are labelled, a Steam game run from its library, and audio devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../src/sources/monitor_label.h"
#include "desktop_fixtures/private_pulse.h"
#include "desktop_fixtures/test_desktop.h"
#include "recorder_capture/source_list.h"
#include "test_support/log_recorder.h"

#include <X11/extensions/Xrandr.h>

using namespace recorder_capture;
using namespace trevalon_test;
namespace fs = std::filesystem;

namespace {

// Run as a child (a copy of this executable): show a window owned by this process, say
// "ready" on stdout, and stay until stdin closes.
constexpr const char* kHelperTitleVariable = "TREVALON_TEST_WINDOW_TITLE";

// Body of the child process. It leaves through _exit because it runs during static initialization,
// before main, and must not go on into the tests or run exit handlers.
[[noreturn]] void run_window_helper(const char* title) {
    ::Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) _exit(2);
    ::Window w = make_window(dpy, 10, 10, 320, 240, title, /*map=*/false);
    set_class(dpy, w, "mygame", "MyGame");
    set_cardinals(dpy, w, "_NET_WM_PID", XA_CARDINAL, {long(getpid())});
    XMapWindow(dpy, w);
    // Xlib buffers requests. Waiting here makes sure that the server has handled them before the
    // parent reads "ready" and lists the windows.
    XSync(dpy, False);
    if (write(STDOUT_FILENO, "ready\n", 6) != 6) _exit(3);
    char c;
    // read returns 0 once the parent closes its end of the pipe, and that is the signal to leave.
    // The server then drops the window with the connection.
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    _exit(0);
}

// Its initializer runs before main. With the variable set the process becomes the helper and never
// returns from here; without it the value is false and the tests run as usual.
[[maybe_unused]] const bool helper_mode = [] {
    if (const char* title = std::getenv(kHelperTitleVariable)) run_window_helper(title);
    return false;
}();

// A copy of this executable running as the window helper.
class WindowHelper {
  public:
    // Starts the copy with two pipes and returns after its first line of output, or at the end of
    // that output if the child dies early. A failure leaves ready() false, which the caller has to
    // check.
    WindowHelper(const fs::path& exe, const std::string& display, const std::string& title) {
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        const std::string display_var = "DISPLAY=" + display;
        const std::string title_var = std::string(kHelperTitleVariable) + "=" + title;
        // The inherited DISPLAY is left out below, so that the child does not get two entries with
        // that name.
        std::vector<std::string> env_text{display_var, title_var};
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string_view(*e).starts_with("DISPLAY=")) env_text.emplace_back(*e);
        std::vector<char*> env;
        // The pointers refer to the strings in env_text, so that vector must be complete first:
        // growing it later would move the strings.
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string path = exe.string();
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        // The child must not keep the parent's ends. If it held the write end of its own stdin, it
        // would never see that pipe close and would wait for ever.
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        // The parent gives up its copy of the child's output end. Otherwise the read below would
        // not end if the child died without a line.
        close(from_child[1]);
        stdin_ = to_child[1];
        if (rc != 0) {
            // No child exists, so the destructor must not wait for one. It still closes stdin_,
            // which is already set.
            pid_ = -1;
            close(from_child[0]);
            return;
        }
        std::string line;
        char c = 0;
        while (read(from_child[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(from_child[0]);
        ready_ = line == "ready";
    }
    ~WindowHelper() {
        // Closing the pipe is what lets the child leave, so it comes before the wait; in the other
        // order both would wait for each other.
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
};

class SourceListing : public PrivateDisplayTest {
  protected:
    void SetUp() override {
        PrivateDisplayTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be tested here before the display is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // list_sources opens $DISPLAY: point it at the private server for this process.
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
    }

    // Uses EXPECT because ASSERT needs a function returning void. After a failure the caller gets
    // an empty list.
    SourceList listed() {
        auto list = list_sources();
        EXPECT_TRUE(list.ok()) << (list.ok() ? "" : list.error().message());
        return list.ok() ? std::move(list).value() : SourceList{};
    }

    // Xlib's Window is an unsigned long, while a source holds 32 bits, hence the cast. X
    // identifiers fit in that width.
    std::optional<VideoSourceInfo> entry_for(const SourceList& list, ::Window w) {
        for (const auto& v : list.video_sources)
            if (v.source == CaptureSource::window(static_cast<std::uint32_t>(w))) return v;
        return std::nullopt;
    }
};

}  // namespace

TEST_F(SourceListing, TheMonitorComesFirstWithXvfbsNameAndSize) {
    make_window(dpy(), 0, 0, 200, 200, "fenêtre");
    auto list = listed();
    ASSERT_GE(list.video_sources.size(), 2u);
    const auto& monitor = list.video_sources.front();
    EXPECT_EQ(monitor.label, "screen");
    EXPECT_EQ(monitor.source.kind, CaptureSource::Kind::Monitor);
    // The monitor's identifier is the atom of its name. Atoms belong to the server, so this
    // connection gets the same number as the one list_sources opened.
    EXPECT_EQ(monitor.source.id, static_cast<std::uint32_t>(XInternAtom(dpy(), "screen", False)));
    EXPECT_EQ(monitor.width, 1920u);
    EXPECT_EQ(monitor.height, 1080u);
    EXPECT_FALSE(monitor.game_hint.has_value());
    EXPECT_EQ(list.video_sources[1].source.kind, CaptureSource::Kind::Window);

    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy(), DefaultRootWindow(dpy()));
    ASSERT_NE(resources, nullptr);
    XRRSetOutputPrimary(dpy(), DefaultRootWindow(dpy()), resources->outputs[0]);
    XRRFreeScreenResources(resources);
    // list_sources uses a connection of its own. Without this wait it could ask the server before
    // the new primary output is set.
    XSync(dpy(), False);
    EXPECT_EQ(listed().video_sources.front().label, "screen (principal)");
}

TEST_F(SourceListing, KeepsTitledWindowsOfAtLeast64PixelsAndLabelsThem) {
    struct Case {
        const char* what;
        unsigned width, height;
        std::string title;
        const char* app;  // nullptr: no WM_CLASS
        bool minimised;
        std::optional<std::string> label;  // nullopt: not listed
        unsigned listed_width = 0, listed_height = 0;
    };
    // Both sides must reach 64 pixels, so 63 on either one drops the window. A minimised window is
    // exempt: its 10 x 10 is not used, and it is listed at 1920 x 1080, the size of the screen. A
    // title of Unicode blanks counts as none. A label keeps the title as it is, so " Espacé "
    // leaves two spaces after the dash.
    const Case cases[] = {
        {"64 x 64 with an app", 64, 64, "Partie", "Jeu", false, "Jeu — Partie", 64, 64},
        {"63 wide", 63, 64, "Partie", "Jeu", false, std::nullopt},
        {"63 high", 64, 63, "Partie", "Jeu", false, std::nullopt},
        {"blank title", 300, 200, " \u00a0 ", "Jeu", false, std::nullopt},
        {"no title", 300, 200, "", "Jeu", false, std::nullopt},
        {"no app name", 300, 200, "Seul", nullptr, false, "Seul", 300, 200},
        {"title kept untrimmed", 300, 200, " Espacé ", "Jeu", false, "Jeu —  Espacé ", 300, 200},
        {"minimised, tiny", 10, 10, "Réduite", "Jeu", true, "Jeu — Réduite (réduite)", 1920, 1080},
    };
    std::vector<::Window> windows;
    for (const auto& c : cases) {
        ::Window w = make_window(dpy(), 5, 5, c.width, c.height, c.title, !c.minimised);
        if (c.app) set_class(dpy(), w, "instance", c.app);
        if (c.minimised) set_wm_state(dpy(), w, IconicState);
        // Kept in the order of the table, so windows[i] belongs to cases[i] in the loop below.
        windows.push_back(w);
    }
    const auto list = listed();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto entry = entry_for(list, windows[i]);
        // Stops the test if the entry's presence is wrong, so past this line a missing entry also
        // means that no label was expected and the case is done.
        ASSERT_EQ(entry.has_value(), c.label.has_value()) << c.what;
        if (!entry) continue;
        EXPECT_EQ(entry->label, *c.label) << c.what;
        EXPECT_EQ(entry->width, c.listed_width) << c.what;
        EXPECT_EQ(entry->height, c.listed_height) << c.what;
        ASSERT_TRUE(entry->game_hint.has_value()) << c.what;
        // Unlike the label, the hint holds the cleaned title: " Espacé " becomes "Espacé".
        EXPECT_EQ(entry->game_hint->window_title, clip_name(c.title)) << c.what;
        EXPECT_EQ(entry->game_hint->app_name,
                  c.app ? std::optional<std::string>(c.app) : std::nullopt)
            << c.what;
        EXPECT_EQ(entry->game_hint->exe_name, std::nullopt) << c.what << ": no pid";
    }
}

TEST_F(SourceListing, WindowsFollowTheWindowManagersClientListInItsOrder) {
    ::Window a = make_window(dpy(), 0, 0, 100, 100, "A");
    ::Window b = make_window(dpy(), 0, 0, 100, 100, "B");
    make_window(dpy(), 0, 0, 100, 100, "unmanaged");
    // The list names the windows against their order of creation and leaves the third one out. The
    // result is the monitor, then B, then A: once the property exists, it decides both which
    // windows appear and their order.
    set_cardinals(dpy(), DefaultRootWindow(dpy()), "_NET_CLIENT_LIST", XA_WINDOW,
                  {long(b), long(a)});
    const auto list = listed();
    ASSERT_EQ(list.video_sources.size(), 3u);
    EXPECT_EQ(list.video_sources[1].label, "B");
    EXPECT_EQ(list.video_sources[2].label, "A");
}

TEST_F(SourceListing, AGameRunFromItsSteamLibraryIsNamedWithItsAppId) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string tmpl = (fs::temp_directory_path() / "trevalon-steam.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    const fs::path steamapps = root / "Library" / "SteamApps";
    const fs::path exe = steamapps / "common" / "My Game" / "bin" / "mygame";
    fs::create_directories(exe.parent_path());
    // The helper has to run from inside the library, because the game is found through the path of
    // the process's executable. A copy of the test program does the job, since the environment
    // variable turns it into the helper.
    fs::copy_file(self, exe);
    fs::permissions(exe, fs::perms::owner_all);
    // The manifest writes "my game" for the folder "My Game", so this also covers the match
    // without case. The second manifest belongs to another folder and must be passed over.
    std::ofstream(steamapps / "appmanifest_480.acf") << "\"AppState\"\n{\n\t\"appid\"\t\t\"480\"\n"
                                                        "\t\"installdir\"\t\t\"my game\"\n}\n";
    std::ofstream(steamapps / "appmanifest_7.acf") << "\"AppState\"\n{\n\t\"appid\"\t\t\"7\"\n"
                                                      "\t\"installdir\"\t\t\"Other\"\n}\n";
    {
        // The block ends the helper and waits for it before the folder holding its executable is
        // removed.
        WindowHelper helper(exe, xvfb_.display(), "Partie en cours");
        ASSERT_TRUE(helper.ready());
        const auto list = listed();
        const VideoSourceInfo* game = nullptr;
        for (const auto& v : list.video_sources)
            if (v.label == "MyGame — Partie en cours") game = &v;
        ASSERT_NE(game, nullptr);
        ASSERT_TRUE(game->game_hint.has_value());
        // The number 480 comes from the manifest, the executable's name from the process, and the
        // other two texts from the window itself.
        EXPECT_EQ(*game->game_hint,
                  (GameHint{"Partie en cours", "MyGame", "mygame", std::uint32_t{480}}));
        EXPECT_EQ(game->width, 320u);
        EXPECT_EQ(game->height, 240u);
    }
    fs::remove_all(root);
}

TEST_F(SourceListing, AudioDevicesComeFromTheServerWithItsDefaults) {
    PrivatePulse server;
    REQUIRE_STARTED(!server.server().empty(), "a private PulseAudio");
    ASSERT_EQ(server.pactl({"set-default-sink", "game"}), 0);
    ASSERT_EQ(server.pactl({"set-default-source", "mic"}), 0);
    // list_sources finds the server through this variable, so it has to be set before the listing.
    setenv("PULSE_SERVER", server.server().c_str(), 1);

    const auto list = listed();
    using K = AudioSourceKind;
    // The server also offers a monitor source for each sink, but those are not listed as
    // microphones: one entry is left.
    EXPECT_EQ(list.microphones,
              (std::vector<AudioDeviceInfo>{{{"pulse:mic"}, "Micro", K::Microphone, true}}));
    // Each output once, by the sink's own name; its sound is read through its monitor.
    EXPECT_EQ(list.system_outputs,
              (std::vector<AudioDeviceInfo>{{{"pulse:game"}, "Jeu", K::System, true},
                                            {{"pulse:other"}, "Autre", K::System, false}}));

    // The flags follow the server's defaults from one listing to the next.
    ASSERT_EQ(server.pactl({"set-default-sink", "other"}), 0);
    // The default source is now the monitor of a sink. It is not in the list of microphones, so
    // none of them may carry the flag.
    ASSERT_EQ(server.pactl({"set-default-source", "game.monitor"}), 0);
    const auto again = list_audio_devices();
    ASSERT_EQ(again.microphones.size(), 1u);
    EXPECT_FALSE(again.microphones[0].is_default) << "a monitor default marks no microphone";
    ASSERT_EQ(again.system_outputs.size(), 2u);
    EXPECT_FALSE(again.system_outputs[0].is_default);
    EXPECT_TRUE(again.system_outputs[1].is_default);
}

TEST_F(SourceListing, WithoutAnAudioServerTheVideoSourcesAreStillListed) {
    setenv("PULSE_SERVER", "unix:/nonexistent/trevalon/native", 1);
    make_window(dpy(), 0, 0, 100, 100, "fenêtre");
    // Installed before the listing so that it catches the warnings written during it.
    test_support::LogRecorder logs;
    const auto list = listed();
    // The monitor and the one window. A failure of the audio side leaves its two lists empty and
    // does not turn the whole listing into an error.
    EXPECT_EQ(list.video_sources.size(), 2u);
    EXPECT_TRUE(list.microphones.empty());
    EXPECT_TRUE(list.system_outputs.empty());
    const auto lines = logs.lines(recorder_support::log::Level::Warn);
    // Inputs and outputs are listed separately and each reports its own failure, inputs first.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(
        "recorder_capture::audio::device énumération des entrées audio : connexion à PulseAudio"))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with(
        "recorder_capture::audio::device énumération des sorties audio : connexion à PulseAudio"))
        << lines[1];
}

// A window can vanish between the moment it is listed and the moment its properties are read. The
// server then answers with an error, and Xlib's default handler for such errors ends the process.
TEST_F(SourceListing, WindowsDestroyedWhileListingNeverEndTheProcess) {
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // The thread has a connection of its own, so its requests reach the server independently
        // of the listings.
        auto other = platform::x11::DisplayConnection::open(xvfb_.display());
        if (!other) return;
        while (!done) {
            std::vector<::Window> batch;
            for (int i = 0; i < 20; ++i) {
                ::Window w = make_window(*other, 0, 0, 80, 80, "éphémère", /*map=*/false);
                set_class(*other, w, "e", "Éphémère");
                XMapWindow(*other, w);
                batch.push_back(w);
            }
            // Makes the 20 windows exist on the server before they are destroyed, which gives a
            // listing in progress the chance to see them.
            XSync(*other, False);
            for (::Window w : batch) XDestroyWindow(*other, w);
            XSync(*other, False);
        }
    });
    for (int round = 0; round < 20; ++round) {
        auto list = list_sources();
        ASSERT_TRUE(list.ok());
        ASSERT_FALSE(list->video_sources.empty());
        // Whatever happens to the windows, the monitor keeps its place at the head of the list.
        EXPECT_EQ(list->video_sources.front().label, "screen");
    }
    done = true;
    churn.join();
}

TEST(ListSources, WithoutAnXServerFailsWithAScreenError) {
    const char* saved = std::getenv("DISPLAY");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    std::string keep = saved ? saved : "";
    setenv("DISPLAY", ":4243", 1);
    auto list = list_sources();
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
    // A display that is named but cannot be opened is an error, unlike an unset DISPLAY, which
    // gives an empty list in the next test.
    ASSERT_FALSE(list.ok());
    EXPECT_TRUE(list.error().is<CaptureError::Screen>());
    EXPECT_EQ(list.error().message(),
              "capture d'écran : impossible d'ouvrir l'affichage X11 « :4243 »");
}

TEST(ListSources, WithoutAnyDisplayListsNoVideoSource) {
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    auto list = list_sources();
    // Put back before the assertions, which can leave the test early. If the variable was not set
    // at the start, there is nothing to restore.
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
    ASSERT_TRUE(list.ok());
    EXPECT_TRUE(list->video_sources.empty());
}

TEST(MonitorLabel, FallsBackFromTheMonitorNameToTheOutputNameToItsNumber) {
    struct Case {
        std::optional<std::string> name, output;
        bool primary;
        const char* label;
    };
    // An empty name counts as a missing one, so "" with the output "DP-1" gives "DP-1". With
    // neither, the label is built from the number 77. The suffix for the primary monitor is added
    // to any of the three forms.
    const Case cases[] = {
        {"screen", "VGA-0", false, "screen"},
        {"screen", std::nullopt, true, "screen (principal)"},
        {std::nullopt, "DP-1", false, "DP-1"},
        {"", "DP-1", true, "DP-1 (principal)"},
        {std::nullopt, std::nullopt, false, "Écran 77"},
        {std::nullopt, "", true, "Écran 77 (principal)"},
    };
    for (const auto& c : cases) {
        platform::x11::MonitorInfo m{77, c.name, c.output, {0, 0, 800, 600}, c.primary};
        EXPECT_EQ(monitor_label(m), c.label);
    }
}

TEST(AudioDeviceIds, TheHostPartMustBeOursAndIsCutAtTheFirstColon) {
    struct Case {
        const char* id;
        std::optional<std::string> device;
    };
    // The host part is compared without case and must match in full, so "pulsex" is refused. Only
    // the first colon separates: "pulse:a:b" names the device "a:b", and "pulse:" is accepted with
    // an empty name.
    const Case cases[] = {
        {"pulse:mic", "mic"},         {"PuLsE:game.monitor", "game.monitor"},
        {"pulse:a:b", "a:b"},         {"pulse:", ""},
        {"mic", std::nullopt},        {"wasapi:{0.0.1}", std::nullopt},
        {"pulsex:mic", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto part = audio_device_part(AudioDeviceId{c.id});
        ASSERT_EQ(part.ok(), c.device.has_value()) << c.id;
        if (part.ok()) {
            EXPECT_EQ(*part, *c.device) << c.id;
        } else {
            // The error repeats the whole identifier, host part included.
            EXPECT_EQ(part.error().message(),
                      std::string("périphérique audio introuvable : ") + c.id);
        }
    }
    // The way back: the prefix is written in lower case and the device name is kept as it is.
    EXPECT_EQ(make_audio_device_id("game.monitor").text, "pulse:game.monitor");
}
