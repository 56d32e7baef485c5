// The application object's frame with the quit state machine, the quit dialog and the
// shortcut capture wired in, on fake workers and a headless GUI.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include "desktop_fixtures/private_xvfb.h"
#include "desktop_fixtures/require_desktop.h"
#include "headless_gui.h"
#include "platform/x11/global_hotkey.h"
#include "test_support/scoped_env.h"
#include "trevalon/ui/app/app.h"
#include "trevalon/ui/dialogs/bug_report.h"
#include "trevalon/ui/dialogs/shortcut_capture.h"
#include "trevalon/ui/ground/repaint.h"

namespace trevalon::ui {
namespace {

// Workers that say only what a test scripts into these queues.
struct Scripted {
    std::deque<recorder_cloud::CloudEvent> cloud;
    std::deque<recorder_engine::EngineEvent> engine;
};

template <typename T>
std::optional<T> pop(std::deque<T>& queue) {
    if (queue.empty()) return std::nullopt;
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
}

class QuietEngine final : public EnginePort {
  public:
    explicit QuietEngine(Scripted* script) : script_(script) {}
    void send(recorder_engine::EngineCommand) override {}
    std::optional<recorder_engine::EngineEvent> try_recv() override { return pop(script_->engine); }
    recorder_engine::PreviewSlot* preview_slot() override { return nullptr; }
    const recorder_capture::AudioLevels* levels() const override { return nullptr; }

  private:
    Scripted* script_;
};

class QuietCloud final : public CloudPort {
  public:
    QuietCloud(std::vector<recorder_cloud::CloudCommand>* sent, Scripted* script)
        : sent_(sent), script_(script) {}
    void send(recorder_cloud::CloudCommand c) override { sent_->push_back(std::move(c)); }
    std::optional<recorder_cloud::CloudEvent> try_recv() override { return pop(script_->cloud); }
    const recorder_cloud::Endpoints& endpoints() const override { return endpoints_; }

  private:
    std::vector<recorder_cloud::CloudCommand>* sent_;
    Scripted* script_;
    recorder_cloud::Endpoints endpoints_{"http://127.0.0.1:9/api", "http://127.0.0.1:9"};
};

class NoTextures final : public TextureApi {
  public:
    ImTextureID create(const RgbaImage&) override { return reinterpret_cast<ImTextureID>(7); }
    void free(ImTextureID) override {}
};

struct Harness {
    test_support::ScopedEnv settings{"MW_SETTINGS_FILE", "/nonexistent/settings.txt"};
    testing::HeadlessGui gui;
    NoTextures textures;
    std::vector<recorder_cloud::CloudCommand> sent;
    Scripted script;
    std::unique_ptr<App> app;

    Harness() {
        AppDeps deps;
        deps.workers.spawn_engine = [this](recorder_support::WakeFn) {
            return std::make_unique<QuietEngine>(&script);
        };
        deps.workers.endpoints = [] { return recorder_cloud::Endpoints{}; };
        deps.workers.spawn_cloud = [this](recorder_cloud::Endpoints, recorder_support::WakeFn) {
            return std::make_unique<QuietCloud>(&sent, &script);
        };
        deps.hotkey = [](const Settings& s, recorder_support::WakeFn) {
            MarkerHotkeyStart start;  // no hotkey manager: every registration fails
            start.state.current = choose_marker_hotkey(s).hotkey;
            return start;
        };
        auto created = App::create(
            &textures, [] {}, std::move(deps));
        EXPECT_TRUE(created.ok());
        app = std::move(created).value();
    }

    // One frame, as the window runner runs it.
    WindowClose frame(bool close_requested, std::function<void(ImGuiIO&)> input = {}) {
        gui.io().DeltaTime = 1.0f / 60;
        if (input) input(gui.io());
        app->window_close = {close_requested};
        ImGui::NewFrame();
        app->update(recorder_support::now());
        ImGui::Render();
        return app->window_close;
    }
};

// Whether one of the window's dialogs was drawn in the last frame.
bool any_dialog_open() {
    for (const char* name : {"##publish", "##bug-report", "##quit"}) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        if (w != nullptr && w->Active) return true;
    }
    return false;
}

void press_escape(ImGuiIO& io) {
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = true;
}
void release_escape(ImGuiIO& io) {
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = false;
}

TEST(AppQuit, CloseDuringAnUploadIsHeldBackUntilTheUploadEnds) {
    Harness h;
    App& app = *h.app;
    h.frame(false);

    // No upload: the close goes through.
    WindowClose c = h.frame(true);
    EXPECT_FALSE(c.cancel);
    EXPECT_EQ(app.quit, QuitState::Running);

    app.session.upload_progress["pov1"] = UploadBytes{40, 100};
    c = h.frame(true);
    EXPECT_TRUE(c.cancel);
    EXPECT_EQ(app.quit, QuitState::AskDuringUpload);
    EXPECT_TRUE(any_dialog_open());
    h.frame(false);

    // Escape while the dialog shows keeps the window open, back in Running.
    h.frame(false, press_escape);
    EXPECT_EQ(app.quit, QuitState::Running);
    h.frame(false, release_escape);

    // Asked again, then the upload ends with the dialog open: the window closes by itself.
    EXPECT_TRUE(h.frame(true).cancel);
    EXPECT_EQ(app.quit, QuitState::AskDuringUpload);
    app.session.upload_progress.clear();
    c = h.frame(false);
    EXPECT_TRUE(c.close);
    EXPECT_EQ(app.quit, QuitState::Closing);
}

TEST(AppQuit, WaitingToCloseEndsOnANewFailureWithANotice) {
    Harness h;
    App& app = *h.app;
    app.session.upload_failures = 1;  // counted before the choice: no effect
    app.session.upload_progress["pov1"] = UploadBytes{10, 100};
    app.quit = QuitState::CloseAfterUpload;
    app.quit_failures_at_choice = 1;
    EXPECT_TRUE(h.frame(true).cancel);  // refused silently, no dialog
    EXPECT_EQ(app.quit, QuitState::CloseAfterUpload);
    EXPECT_FALSE(any_dialog_open());

    app.session.upload_failures = 2;
    WindowClose c = h.frame(false);
    EXPECT_FALSE(c.close);
    EXPECT_EQ(app.quit, QuitState::Running);
    ASSERT_FALSE(app.notices.empty());
    EXPECT_EQ(app.notices.back().text, "Un envoi a échoué : l'application reste ouverte.");
}

TEST(AppBugReport, TheTitleFieldStopsAtItsLimitAndEscapeKeepsTheTexts) {
    Harness h;
    App& app = *h.app;
    h.frame(false);
    std::string full;
    for (int i = 0; i < 119; ++i) full += "é";
    app.bug_report.title = full;
    open_bug_report(app.bug_report);
    h.frame(false);  // opens, asks for the title's focus
    h.frame(false);  // the title field is active, its text selected
    h.frame(false, [](ImGuiIO& io) { io.KeysDown[io.KeyMap[ImGuiKey_End]] = true; });
    h.frame(false, [](ImGuiIO& io) {
        io.KeysDown[io.KeyMap[ImGuiKey_End]] = false;
        io.AddInputCharacter('a');  // the 120th character
        io.AddInputCharacter('b');  // one too many
        io.AddInputCharacter('c');
    });
    h.frame(false);
    EXPECT_EQ(app.bug_report.title, full + "a");
    EXPECT_EQ(count_chars(app.bug_report.title), kBugTitleMaxChars);

    // Escape in the field closes the dialog and keeps what was typed.
    h.frame(false, press_escape);
    EXPECT_FALSE(app.bug_report.open);
    h.frame(false, release_escape);
    EXPECT_EQ(app.bug_report.title, full + "a");
    EXPECT_FALSE(any_dialog_open());
}

// The bounding box of the last frame's vertices of this colour in the top bar.
std::optional<ImVec2> centre_of(Color c) {
    ImVec2 min{1e9f, 1e9f}, max{-1, -1};
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == c.packed() && v.pos.y < 56) {
                min = {std::min(min.x, v.pos.x), std::min(min.y, v.pos.y)};
                max = {std::max(max.x, v.pos.x), std::max(max.y, v.pos.y)};
            }
    if (max.x < 0) return std::nullopt;
    return ImVec2{(min.x + max.x) / 2, (min.y + max.y) / 2};
}

struct Extent {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    bool empty() const { return x1 < x0; }
};

// Where the last frame drew vertices of this colour within [x0, x1) × [y0, y1).
Extent drawn(Color c, float y0, float y1, float x0 = 0, float x1 = 1e9f) {
    Extent e;
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.col != c.packed() || v.pos.y < y0 || v.pos.y >= y1 || v.pos.x < x0 ||
                v.pos.x >= x1)
                continue;
            e.x0 = std::min(e.x0, v.pos.x);
            e.x1 = std::max(e.x1, v.pos.x);
            e.y0 = std::min(e.y0, v.pos.y);
            e.y1 = std::max(e.y1, v.pos.y);
        }
    return e;
}

TEST(AppTopBar, TheSignInButtonSendsSignInAndGoesOnceSignedIn) {
    Harness h;
    App& app = *h.app;
    h.frame(false);
    h.frame(false);
    auto button = centre_of(palette::kRed);
    ASSERT_TRUE(button) << "no sign-in button in the top bar";
    h.frame(false, [&](ImGuiIO& io) { io.MousePos = *button; });
    h.frame(false, [](ImGuiIO& io) { io.MouseDown[0] = true; });
    h.frame(false, [](ImGuiIO& io) { io.MouseDown[0] = false; });
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<recorder_cloud::command::SignIn>(h.sent[0]));

    // Signed in: the name and "Déconnexion" replace the button.
    app.session.account = recorder_cloud::UserInfo{};
    app.session.account->username = "joueur";
    h.frame(false, [](ImGuiIO& io) { io.MousePos = {-1000, -1000}; });
    h.frame(false);
    EXPECT_FALSE(centre_of(palette::kRed)) << "the sign-in button is still shown";
}

TEST(AppTopBar, TheRightHandGroupEndsAtTheRightEdgeFromTheFirstFrameOfEachChange) {
    Harness h;
    App& app = *h.app;
    // The state chip, the group's rightmost item: its fill and its left edge.
    auto chip = [] {
        Extent e = drawn(palette::kAmberTint, 0, 56);
        return e.empty() ? drawn(Color{19, 40, 38}, 0, 56) : e;
    };
    h.frame(false);
    Extent first = chip();
    ASSERT_FALSE(first.empty()) << "no state chip";
    Extent first_button = drawn(palette::kRed, 0, 56);
    h.frame(false);
    h.frame(false);
    const float right = chip().x1;
    EXPECT_EQ(first.x1, right) << "first frame";
    EXPECT_EQ(first_button.x0, drawn(palette::kRed, 0, 56).x0) << "the sign-in button, first frame";

    struct Change {
        const char* what;
        std::function<void()> make;
    } changes[] = {
        {"a sign-in waiting for the browser", [&] { app.session.sign_in_pending = true; }},
        {"signed in",
         [&] {
             app.session.sign_in_pending = false;
             app.session.account = recorder_cloud::UserInfo{};
             app.session.account->username = "un-joueur-au-nom-long";
         }},
        {"the chip's text",
         [&] { app.engine_state = recorder_engine::RecordingState::Configuring; }},
        {"a session's invite code",
         [&] {
             app.engine_state = recorder_engine::RecordingState::Idle;
             recorder_cloud::CaptureSession s;
             s.id = "s-1";
             s.invite_code = "K7Q2";
             app.session.session = s;
         }},
    };
    for (const auto& c : changes) {
        Extent before = chip();
        c.make();
        h.frame(false);
        Extent now = chip();
        ASSERT_FALSE(now.empty()) << c.what;
        EXPECT_EQ(now.x1, right) << c.what << ": the chip went from " << before.x0 << "-"
                                 << before.x1 << " to " << now.x0 << "-" << now.x1;
    }
}

// The host's take stops on the service a moment before the local recording ends: the publish
// dialog opens during the take, and the settings panel shows again when the recording ends.
TEST(AppPublish, TheNameTypedGoesOnIntoTheFieldWhenTheSettingsPanelShowsAgain) {
    Harness h;
    App& app = *h.app;
    h.frame(false);  // the settings panel, before the take
    recorder_cloud::CaptureSession s;
    s.id = "s1";
    s.invite_code = "CODE1";
    s.status = recorder_cloud::CaptureSessionState::Stopped;
    recorder_cloud::Participant me;
    me.user_id = "u1";
    me.username = "hôte";
    me.is_host = me.is_me = true;
    s.participants.push_back(me);
    app.session.session = s;
    app.engine_state = recorder_engine::RecordingState::Recording;
    h.frame(false);  // the dialog opens and focuses its name field
    h.frame(false);
    h.frame(false, [](ImGuiIO& io) { io.AddInputCharacter('P'); });
    ASSERT_EQ(app.session.publish_title, "P");

    app.engine_state = recorder_engine::RecordingState::Idle;
    h.frame(false, [](ImGuiIO& io) { io.AddInputCharacter('a'); });
    h.frame(false, [](ImGuiIO& io) { io.AddInputCharacter('r'); });
    EXPECT_EQ(app.session.publish_title, "Par");
}

TEST(AppDialogs, TheBackdropIsWholeFromTheFirstFrameAndTheWindowThenSleeps) {
    Harness h;
    RepaintScheduler scheduler(nullptr);
    set_current_scheduler(&scheduler);
    recorder_support::Instant t = recorder_support::now();
    // A frame as the runner makes it; whether another frame is due (the level meters' poll is
    // no frame).
    auto frame = [&] {
        scheduler.begin_frame(t);
        h.frame(false);
        auto budget = scheduler.sleep_budget(t);
        return budget && !scheduler.only_poll_due(t + *budget);
    };
    auto sleeps_within = [&](int frames) {
        for (int i = 0; i < frames; ++i, t += std::chrono::milliseconds(16))
            if (!frame()) return true;
        return false;
    };
    ASSERT_TRUE(sleeps_within(10)) << "the window without a dialog never slept";

    // The backdrop's colour, (7,4,4) premultiplied at alpha 184: `drew` compares the packed,
    // straight form the draw lists receive.
    constexpr Color kBackdrop{7, 4, 4, 184};
    open_bug_report(h.app->bug_report);
    frame();
    EXPECT_TRUE(any_dialog_open());
    EXPECT_TRUE(testing::HeadlessGui::drew(kBackdrop)) << "no backdrop in the dialog's first frame";
    // The title field takes the focus on the frame after the opening; then nothing more comes.
    EXPECT_TRUE(sleeps_within(3)) << "frames kept coming once the dialog was drawn";
    EXPECT_TRUE(testing::HeadlessGui::drew(kBackdrop));
    set_current_scheduler(nullptr);
}

TEST(AppSettings, TheShortcutRowLabelIsCutBeforeItsButton) {
    Harness h;
    App& app = *h.app;
    constexpr Color kPrompt{63, 212, 166}, kLabel{243, 233, 234};
    // The row: where the capture's prompt, in a colour of its own below the top bar, shows.
    app.hotkey.capturing = true;
    h.frame(false);
    h.frame(false);
    Extent prompt = drawn(kPrompt, 56, 1e9f);
    ASSERT_FALSE(prompt.empty());
    const float y0 = prompt.y0 - 12, y1 = prompt.y1 + 12;

    struct Case {
        const char* what;
        bool capturing;
        std::string label;
        Color ink;
        float min_width;  // what still shows of the label
    } cases[] = {
        {"the prompt while capturing", true, "F8", kPrompt, 120},
        {"a long shortcut", false, "Ctrl+Alt+Shift+Cmd+NumpadMultiply+NumpadSubtract", kLabel, 120},
        {"a short shortcut", false, "F8", kLabel, 8},
    };
    for (const auto& c : cases) {
        app.hotkey.capturing = c.capturing;
        app.hotkey.current.label = c.label;
        h.frame(false);
        h.frame(false);
        Extent button = drawn(palette::kBorder, y0, y1, prompt.x0 + 1);
        ASSERT_FALSE(button.empty()) << c.what;
        // The button's own text starts 16 px inside it.
        Extent under = drawn(c.ink, y0, y1, button.x0 - 4, button.x0 + 12);
        EXPECT_TRUE(under.empty()) << c.what << " runs under the button from x " << under.x0
                                   << ", the button at " << button.x0;
        Extent label = drawn(c.ink, y0, y1, 0, button.x0);
        EXPECT_GT(label.x1 - label.x0, c.min_width) << c.what << " is cut, not dropped";
    }
}

TEST(AppCapture, KeysGoToTheCaptureNotTheWindowAndEscapeCancels) {
    Harness h;
    App& app = *h.app;
    h.frame(false);
    begin_shortcut_capture(app.hotkey);
    EXPECT_TRUE(app.hotkey.capturing);

    CapturedPress ctrl_f9;
    ctrl_f9.logical = "F9";
    ctrl_f9.physical = "F9";
    ctrl_f9.ctrl = ctrl_f9.platform_command = true;
    record_key_press(ctrl_f9);
    h.frame(false, [](ImGuiIO& io) {
        io.AddInputCharacter('x');
        io.KeyCtrl = true;
    });
    // The system refused (no hotkey manager here): a message, and the capture goes on.
    ASSERT_TRUE(app.shortcut_status);
    EXPECT_TRUE(app.shortcut_status->starts_with("Ctrl+F9 est déjà pris ou refusé par le système"))
        << *app.shortcut_status;
    EXPECT_TRUE(app.hotkey.capturing);
    EXPECT_EQ(h.gui.io().InputQueueCharacters.Size, 0);
    EXPECT_FALSE(h.gui.io().KeyCtrl);

    CapturedPress esc;
    esc.logical = "Escape";
    esc.physical = "Escape";
    record_key_press(esc);
    h.frame(false);
    EXPECT_FALSE(app.hotkey.capturing);
    EXPECT_FALSE(app.shortcut_status);
    EXPECT_TRUE(app.hotkey.error);  // the old shortcut could not be registered again
    EXPECT_EQ(app.hotkey.current.label, "F8");

    // Once the capture ended, presses are no longer collected.
    record_key_press(ctrl_f9);
    EXPECT_TRUE(take_key_presses().empty());
}

// Where the pointer at x hovers the item `id` of the window whose name holds `window`, by
// sweeping down the window.
std::optional<ImVec2> find_item(Harness& h, const char* window, const char* id, float x) {
    h.frame(false);
    for (float y = 60; y < h.gui.io().DisplaySize.y; y += 4) {
        h.frame(false, [&](ImGuiIO& io) { io.MousePos = {x, y}; });
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->WasActive && std::string_view(w->Name).find(window) != std::string_view::npos &&
                GImGui->HoveredId == w->GetID(id))
                return ImVec2{x, y};
    }
    return std::nullopt;
}

TEST(AppBugReport, TheTechnicalInformationNamesTheChosenQualityProfile) {
    Harness h;
    App& app = *h.app;
    for (auto [profile, name] : {std::pair{QualityProfile::Performance, "Performance"},
                                 std::pair{QualityProfile::Balanced, "Balanced"},
                                 std::pair{QualityProfile::Quality, "Quality"}}) {
        app.quality = profile;
        EXPECT_EQ(collect_technical_info(app).at("Profile"), name);
    }
}

TEST(AppCapture, ModifierTakesTheKeysFromTheFrameOfItsClick) {
    Harness h;
    App& app = *h.app;
    h.gui.io().DisplaySize = {1200, 1000};  // the whole settings panel without scrolling
    auto modify = find_item(h, "##left", "Modifier", 290);
    ASSERT_TRUE(modify) << "no \"Modifier\" button";
    h.frame(false, [&](ImGuiIO& io) { io.MousePos = *modify; });
    h.frame(false, [](ImGuiIO& io) { io.MouseDown[0] = true; });
    ASSERT_FALSE(app.hotkey.capturing);
    h.frame(false, [](ImGuiIO& io) { io.MouseDown[0] = false; });
    ASSERT_TRUE(app.hotkey.capturing);
    // A key pressed before the next frame is the capture's, not the window's.
    EXPECT_TRUE(key_capture_active());
    CapturedPress esc;
    esc.logical = esc.physical.emplace("Escape");
    record_key_press(esc);
    h.frame(false);
    EXPECT_FALSE(app.hotkey.capturing) << "the Escape pressed right after the click was lost";
    EXPECT_FALSE(key_capture_active());
}

TEST(AppSettings, ALockedDeviceSelectorDimsItsText) {
    Harness h;
    App& app = *h.app;
    app.engine_state = recorder_engine::RecordingState::Stopping;
    h.frame(false);
    h.frame(false);
    // "Désactivé" in both rows, each glyph four vertices, at the disabled opacity.
    const ImU32 dimmed = dim(palette::kWeak, 0.5f).packed();
    int vertices = 0;
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == dimmed) ++vertices;
    EXPECT_GE(vertices, 60);
}

TEST(AppRecordingCard, TheMarkerButtonIsTheSecondaryButtonFortyHigh) {
    Harness h;
    App& app = *h.app;
    recorder_cloud::CaptureSession s;
    s.id = "s1";
    s.status = recorder_cloud::CaptureSessionState::Recording;
    recorder_cloud::Participant me;
    me.username = "hôte";
    me.is_host = me.is_me = true;
    s.participants.push_back(me);
    app.session.session = s;
    app.session.capture_origin = recorder_support::filetime_now();
    h.frame(false);
    h.frame(false);
    // Right of the 300-wide STOP button in the bottom bar, inside the take's red border.
    const float bar = h.gui.io().DisplaySize.y - 76, inside = h.gui.io().DisplaySize.y - 2;
    Extent border = drawn(palette::kBorder, bar, inside, 330, h.gui.io().DisplaySize.x - 2);
    ASSERT_FALSE(border.empty()) << "no bordered marker button";
    EXPECT_EQ(border.y1 - border.y0, 40);
    EXPECT_TRUE(drawn(palette::kRed, bar, inside, 330, h.gui.io().DisplaySize.x - 2).empty())
        << "a red button beside STOP";
}

// The position of a window's draw list in the last frame's paint order; -1 when not drawn.
int paint_position(const char* window) {
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        if (std::string_view(data->CmdLists[l]->_OwnerName) == window) return l;
    return -1;
}

TEST(AppNotices, ANoticeOfAnOpenDialogsFrameIsPaintedAboveTheDialogAndItsBackdrop) {
    Harness h;
    App& app = *h.app;
    h.frame(false);
    open_bug_report(app.bug_report);
    h.frame(false);
    h.frame(false);
    ASSERT_TRUE(any_dialog_open());
    // The engine's answer to a folder typed before the dialog opened.
    h.script.engine.push_back({recorder_engine::EngineEvent::Error{"le dossier n'existe pas"}});
    h.frame(false);  // the notice area is measured, then shown
    for (int i = 0; i < 3; ++i) {
        h.frame(false);
        const int notices = paint_position("##notices");
        ASSERT_GE(notices, 0) << "frame " << i << ": no notice drawn";
        EXPECT_GT(notices, paint_position("##bug-report")) << "frame " << i;
        EXPECT_GT(notices, paint_position("##bug-report##backdrop")) << "frame " << i;
    }
    // The dialog keeps the keyboard: typing still goes into its title.
    h.frame(false, [](ImGuiIO& io) { io.AddInputCharacter('Z'); });
    EXPECT_EQ(app.bug_report.title, "Z");
}

// A frame with something for every step that gives notices: the shortcut capture, the cloud
// events (a bug report's thanks among them), the engine and the quit state.
TEST(AppNotices, OneFramesNoticesFollowTheStepsOfTheFrame) {
    REQUIRE_DESKTOP(Display);
    // A hotkey manager on a screen of this test's own: no other test's grab refuses Ctrl+F9.
    desktop_fixtures::PrivateXvfb xvfb(640, 480);
    REQUIRE_STARTED(!xvfb.display().empty(), "Xvfb");
    test_support::ScopedEnv display("DISPLAY", xvfb.display().c_str());
    Harness h;
    App& app = *h.app;
    auto manager = platform::x11::GlobalHotkeyManager::create();
    ASSERT_TRUE(manager.ok()) << manager.error();
    app.hotkey.manager = std::move(manager).value();
    app.settings_path.reset();  // nothing written anywhere
    h.frame(false);
    begin_shortcut_capture(app.hotkey);

    CapturedPress ctrl_f9;
    ctrl_f9.logical = ctrl_f9.physical.emplace("F9");
    ctrl_f9.ctrl = ctrl_f9.platform_command = true;
    record_key_press(ctrl_f9);
    namespace ev = recorder_cloud::event;
    h.script.cloud = {ev::Error{"nuage 1"}, ev::BugReportSent{5}, ev::Error{"nuage 2"}};
    h.script.engine.push_back({recorder_engine::EngineEvent::Error{"moteur"}});
    app.session.upload_progress["pov1"] = UploadBytes{10, 100};
    app.session.upload_failures = 1;
    app.quit = QuitState::CloseAfterUpload;
    app.quit_failures_at_choice = 0;
    app.notices.clear();
    h.frame(false);

    std::vector<std::string> texts;
    for (const auto& n : app.notices) texts.push_back(n.text);
    ASSERT_EQ(texts.size(), 6u) << ::testing::PrintToString(texts);
    // No settings folder here: the new shortcut works but is not saved.
    EXPECT_TRUE(texts[0].starts_with("Raccourci Ctrl+F9 actif, mais pas sauvegardé")) << texts[0];
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()),
              (std::vector<std::string>{
                  "nuage 1", "Merci ! Votre signalement n° 5 est bien arrivé.", "nuage 2", "moteur",
                  "Un envoi a échoué : l'application reste ouverte."}));
    EXPECT_FALSE(app.hotkey.capturing);
}

}  // namespace
}  // namespace trevalon::ui
