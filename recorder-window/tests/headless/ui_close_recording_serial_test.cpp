// Closing the window while the real engine records: the application's release returns only
// once the MP4 is finished on disk, and the file reads back whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop_fixtures/require_desktop.h"
#include "headless_gui.h"
#include "test_support/command_output.h"
#include "test_support/scoped_env.h"
#include "trevalon/ui/app/app.h"

namespace trevalon::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recorder_engine::EngineCommand;

// Accepts each command and never answers, so the application runs without any network traffic
// while the engine is the real one.
class NoCloud final : public CloudPort {
  public:
    void send(recorder_cloud::CloudCommand) override {}
    std::optional<recorder_cloud::CloudEvent> try_recv() override { return std::nullopt; }
    const recorder_cloud::Endpoints& endpoints() const override { return endpoints_; }

  private:
    // A member and not a temporary, because endpoints() returns a reference to it.
    recorder_cloud::Endpoints endpoints_{"http://127.0.0.1:9/api", "http://127.0.0.1:9"};
};

class NoTextures final : public TextureApi {
  public:
    // Nothing is drawn to a screen, so one fixed non-zero id serves for all images.
    ImTextureID create(const RgbaImage&) override { return reinterpret_cast<ImTextureID>(1); }
    void free(ImTextureID) override {}
};

TEST(CloseDuringRecording, ReleaseFinishesTheFileFirst) {
    REQUIRE_DESKTOP(Display);
    REQUIRE_DESKTOP(Pulse);
    test_support::ScopedEnv settings("MW_SETTINGS_FILE", "/nonexistent/settings.txt");
    fs::path out = fs::temp_directory_path() / ("trevalon-close-" + std::to_string(getpid()));
    fs::create_directories(out);

    testing::HeadlessGui gui;
    NoTextures textures;
    AppDeps deps;
    // Only the cloud and the shortcut are replaced. The engine is left at its default, since
    // finishing a real file is what is being tested.
    deps.workers.spawn_cloud = [](recorder_cloud::Endpoints, recorder_support::WakeFn) {
        return std::make_unique<NoCloud>();
    };
    deps.hotkey = [](const Settings& s, recorder_support::WakeFn) {
        MarkerHotkeyStart start;
        start.state.current = choose_marker_hotkey(s).hotkey;
        return start;
    };
    auto created = App::create(
        &textures, [] {}, std::move(deps));
    ASSERT_TRUE(created.ok());
    std::unique_ptr<App> app = std::move(created).value();

    // One turn of the window's loop: ImGui needs NewFrame before update() builds the interface and
    // Render after it. Engine events are taken in only while these frames run.
    auto frame = [&] {
        gui.io().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        app->update(recorder_support::now());
        ImGui::Render();
        std::this_thread::sleep_for(20ms);
    };
    // Keeps drawing frames until the condition holds or the time is up, then asks once more, so
    // the caller gets the final answer.
    auto until = [&](auto done, std::chrono::seconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) frame();
        return done();
    };
    ASSERT_TRUE(until([&] { return !app->sources.video_sources.empty(); }, 30s));
    recording_config::RecordingConfig config = app->choices;
    config.output_dir = out;
    config.video_source = app->sources.video_sources.front().source;
    app->engine->send({EngineCommand::Configure{config}});
    app->engine->send({EngineCommand::Start{}});
    ASSERT_TRUE(until(
        [&] { return app->engine_state == recorder_engine::RecordingState::Recording; }, 60s));
    auto recording_until = std::chrono::steady_clock::now() + 2s;
    // Records for about two seconds; the result needs no check because the time simply has to
    // pass.
    until([&] { return std::chrono::steady_clock::now() >= recording_until; }, 5s);

    // Destroying the application has to block until the engine has closed its file. The folder is
    // read right after this line, with no waiting.
    app.reset();  // the window closes during the take

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".mp4") files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    // An MP4 cut off before its index is written has no readable duration, so the output would be
    // empty.
    std::string duration = test_support::command_output(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + files[0].string() + "'");
    ASSERT_FALSE(duration.empty()) << "the file is not a finished MP4";
    // Well under the two seconds recorded, to leave room for a slow start.
    EXPECT_GT(std::stod(duration), 1.0);
    std::error_code ec;
    fs::remove_all(out, ec);  // the test's own folder
}

}  // namespace
}  // namespace trevalon::ui
