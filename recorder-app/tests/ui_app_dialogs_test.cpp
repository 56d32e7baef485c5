// The application object's frame with the quit state machine, the quit dialog and the
// shortcut capture wired in, on fake workers and a headless GUI.
#include <gtest/gtest.h>

#include <memory>

#include "headless_gui.h"
#include "test_support/scoped_env.h"
#include "trevalon/ui/app.h"
#include "trevalon/ui/shortcut_capture.h"

namespace trevalon::ui {
namespace {

class QuietEngine final : public EnginePort {
  public:
    void send(recorder_engine::EngineCommand) override {}
    std::optional<recorder_engine::EngineEvent> try_recv() override { return std::nullopt; }
    recorder_engine::PreviewSlot* preview_slot() override { return nullptr; }
    const recorder_capture::AudioLevels* levels() const override { return nullptr; }
};

class QuietCloud final : public CloudPort {
  public:
    void send(recorder_cloud::CloudCommand) override {}
    std::optional<recorder_cloud::CloudEvent> try_recv() override { return std::nullopt; }
    const recorder_cloud::Endpoints& endpoints() const override { return endpoints_; }

  private:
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
    std::unique_ptr<App> app;

    Harness() {
        AppDeps deps;
        deps.workers.spawn_engine = [](recorder_support::WakeFn) {
            return std::make_unique<QuietEngine>();
        };
        deps.workers.endpoints = [] { return recorder_cloud::Endpoints{}; };
        deps.workers.spawn_cloud = [](recorder_cloud::Endpoints, recorder_support::WakeFn) {
            return std::make_unique<QuietCloud>();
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

bool any_dialog_open() {
    return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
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

TEST(AppCapture, KeysGoToTheCaptureNotTheWindowAndEscapeCancels) {
    Harness h;
    App& app = *h.app;
    h.frame(false);
    begin_shortcut_capture(app);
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

}  // namespace
}  // namespace trevalon::ui
