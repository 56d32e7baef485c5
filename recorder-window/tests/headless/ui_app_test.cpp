// The application object with fake workers and a fake window: what starts in which order,
// what is released in which order, the start without a GPU renderer, and the error reports'
// user following sign-in and sign-out.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_reports/fake_reports.h"
#include "headless_gui.h"
#include "recorder_reports/client.h"
#include "test_support/scoped_env.h"
#include "trevalon/ui/app/app.h"
#include "trevalon/ui/app/window_runner.h"
#include "trevalon/ui/look/embedded_assets.h"

namespace trevalon::ui {
namespace {

using namespace std::chrono_literals;

using recorder_engine::EngineCommand;

// One ordered log shared by the fakes below, so that starts, commands and releases of separate
// objects land in a single list and a test can compare their relative order. Each fake holds it
// through a shared_ptr because the destructors of the engine, cloud and window write to it too: it
// has to outlive them.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Locked so that lines from several threads do not corrupt the vector. The tests read `lines`
    // without the lock, so they must do so only when no one is adding any more.
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
};

// Names just the commands the start and stop tests care about. Any other command becomes "other",
// which still adds a line, so an unexpected command breaks the exact comparison of the journal.
std::string command_name(const EngineCommand& c) {
    if (std::holds_alternative<EngineCommand::ListSources>(c.kind)) return "ListSources";
    if (std::holds_alternative<EngineCommand::Shutdown>(c.kind)) return "Shutdown";
    return "other";
}

// An engine that logs its life and its commands and has nothing to say: no events, and null for
// both the preview slot and the levels, which the app's frames have to accept.
class FakeEngine final : public EnginePort {
  public:
    explicit FakeEngine(std::shared_ptr<Journal> j) : journal_(std::move(j)) {
        journal_->add("engine started");
    }
    // The release order is observed through destructors: this line appears when the app lets go of
    // the engine, not when a Shutdown command is sent.
    ~FakeEngine() override { journal_->add("engine released"); }
    void send(EngineCommand c) override { journal_->add("engine <- " + command_name(c)); }
    std::optional<recorder_engine::EngineEvent> try_recv() override { return std::nullopt; }
    recorder_engine::PreviewSlot* preview_slot() override { return nullptr; }
    const recorder_capture::AudioLevels* levels() const override { return nullptr; }

  private:
    std::shared_ptr<Journal> journal_;
};

using CloudEvents = std::deque<recorder_cloud::CloudEvent>;

// Hands out the events of `events`, which the test may fill between frames.
class FakeCloud final : public CloudPort {
  public:
    // Keeps its own copy of the endpoints because endpoints() returns a reference, valid for as
    // long as this object lives. The event queue is shared with the test instead, so events added
    // later are seen.
    FakeCloud(std::shared_ptr<Journal> j, recorder_cloud::Endpoints e,
              std::shared_ptr<CloudEvents> events)
        : journal_(std::move(j)), endpoints_(std::move(e)), events_(std::move(events)) {
        journal_->add("cloud started");
    }
    ~FakeCloud() override { journal_->add("cloud released"); }
    void send(recorder_cloud::CloudCommand) override { journal_->add("cloud <- command"); }
    std::optional<recorder_cloud::CloudEvent> try_recv() override {
        // An empty queue is the normal state, answered with nullopt. Otherwise the oldest event
        // goes first, so the order in a test's list is the order in which the app receives them.
        if (events_->empty()) return std::nullopt;
        auto e = std::move(events_->front());
        events_->pop_front();
        return e;
    }
    const recorder_cloud::Endpoints& endpoints() const override { return endpoints_; }

  private:
    std::shared_ptr<Journal> journal_;
    recorder_cloud::Endpoints endpoints_;
    std::shared_ptr<CloudEvents> events_;
};

class FakeTextures final : public TextureApi {
  public:
    explicit FakeTextures(std::shared_ptr<Journal> j) : journal_(std::move(j)) {}
    // Logs only the size, which is enough to recognise the logo as "texture 944x271". The handle
    // is an arbitrary non-null number, the same for every texture, so free cannot tell which one
    // it is given.
    ImTextureID create(const RgbaImage& image) override {
        journal_->add("texture " + std::to_string(image.width) + "x" +
                      std::to_string(image.height));
        return reinterpret_cast<ImTextureID>(7);
    }
    void free(ImTextureID) override { journal_->add("texture freed"); }

  private:
    std::shared_ptr<Journal> journal_;
};

// The cloud gives one error at start unless `events` says otherwise.
AppDeps fake_deps(const std::shared_ptr<Journal>& journal, bool* woken = nullptr,
                  std::shared_ptr<CloudEvents> events = nullptr) {
    // Null and empty differ here: null gets the default error, while a test that passes an empty
    // queue starts with no event at all.
    if (!events)
        events = std::make_shared<CloudEvents>(
            CloudEvents{recorder_cloud::event::Error{"service injoignable"}});
    AppDeps deps;
    // The lambdas capture the shared pointers by value, because they run after this function has
    // returned.
    deps.workers.spawn_engine = [journal, woken](recorder_support::WakeFn wake) {
        if (woken) wake();
        return std::make_unique<FakeEngine>(journal);
    };
    deps.workers.endpoints = [journal] {
        journal->add("endpoints read");
        return recorder_cloud::Endpoints{"http://127.0.0.1:9/api", "http://127.0.0.1:9"};
    };
    deps.workers.spawn_cloud = [journal, events](recorder_cloud::Endpoints e,
                                                 recorder_support::WakeFn) {
        return std::make_unique<FakeCloud>(journal, std::move(e), events);
    };
    // Registers no system-wide key: the state only carries the hotkey chosen from the settings,
    // and the journal line marks when this step ran.
    deps.hotkey = [journal](const Settings& settings, recorder_support::WakeFn) {
        journal->add("hotkey");
        MarkerHotkeyStart start;
        start.state.current = choose_marker_hotkey(settings).hotkey;
        return start;
    };
    return deps;
}

// A window that closes after a few frames and reports what happens to it.
class FakeWindow final : public WindowBackend {
  public:
    // `frames` is the number of rendered frames before should_close turns true. With 3, the third
    // render brings left_ to 0 and the loop may end.
    FakeWindow(std::shared_ptr<Journal> j, int frames) : journal_(std::move(j)), left_(frames) {}
    ~FakeWindow() override { journal_->add("window destroyed"); }
    bool should_close() override { return left_ <= 0; }
    // Returns at once, so the run never blocks and the empty event poster below has nothing to
    // wake.
    void wait(std::optional<recorder_support::Duration>) override {}
    bool take_input() override { return false; }
    void new_frame() override {
        if (!gui_.io().Fonts->IsBuilt()) {  // the app installed its fonts again
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            // Called for its side effect: asking for the pixels builds the atlas, which ImGui
            // needs before NewFrame. The pixels themselves are not used.
            gui_.io().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        }
        gui_.io().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
    }
    void render() override {
        ImGui::Render();
        --left_;
    }
    void hide() override { journal_->add("window hidden"); }
    std::function<void()> event_poster() override {
        return [] {};
    }
    TextureApi* gpu() override { return &textures_; }
    ImGuiIO& io() override { return gui_.io(); }

  private:
    // Declared before textures_, whose initialiser reads it; members are initialised in
    // declaration order.
    std::shared_ptr<Journal> journal_;
    testing::HeadlessGui gui_;
    FakeTextures textures_{journal_};
    int left_;
};

TEST(AppStart, SourcesAreAskedForBeforeTheCloudStartsAndReleaseGoesEngineCloudWindow) {
    // The path does not exist, so the settings of the machine running the test have no influence.
    test_support::ScopedEnv settings("MW_SETTINGS_FILE", "/nonexistent/settings.txt");
    auto journal = std::make_shared<Journal>();
    auto window = std::make_unique<FakeWindow>(journal, 3);
    auto result = run_app_window(std::move(window), fake_deps(journal));
    ASSERT_TRUE(result.ok()) << result.error().message;
    // The whole list is compared, so extra lines fail as much as misplaced ones: no Shutdown is
    // sent to the engine and no command to the cloud in these three frames. The window hides
    // before the first worker is released, and the texture is freed while the window that owns the
    // texture API still exists.
    EXPECT_EQ(journal->lines, (std::vector<std::string>{
                                  "engine started",
                                  "engine <- ListSources",
                                  "endpoints read",
                                  "cloud started",
                                  "hotkey",
                                  "texture 944x271",
                                  "window hidden",
                                  "engine released",
                                  "texture freed",
                                  "cloud released",
                                  "window destroyed",
                              }));
}

TEST(AppStart, WithoutGpuNothingStarts) {
    auto journal = std::make_shared<Journal>();
    bool woken = false;
    auto result = App::create(
        nullptr, [] {}, fake_deps(journal, &woken));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, kNoGpuError);
    // An empty journal means the refusal comes before every step, even reading the endpoints or
    // choosing the hotkey, so there is nothing to undo.
    EXPECT_TRUE(journal->lines.empty());
}

// Keeps the pixels of the last texture made.
class KeptTextures final : public TextureApi {
  public:
    ImTextureID create(const RgbaImage& image) override {
        last = image;
        return reinterpret_cast<ImTextureID>(7);
    }
    void free(ImTextureID) override {}
    RgbaImage last;
};

TEST(AppStart, LogoIsUploadedWithStraightAlphaForTheStraightBlend) {
    // Declared before the logo, hence destroyed after it.
    KeptTextures textures;
    auto logo = load_logo(textures);
    ASSERT_NE(logo, nullptr);
    auto png = assets::logo_png();
    auto decoded = decode_png_rgba(png.data(), png.size());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(logo->width(), 944);
    EXPECT_EQ(logo->height(), 271);
    // Premultiplied pixels would darken the soft edges a second time in the blend.
    EXPECT_TRUE(textures.last.pixels == decoded.value().pixels);
}

TEST(AppStart, UndecodableLogoLeavesNoTexture) {
    auto journal = std::make_shared<Journal>();
    FakeTextures textures(journal);
    const std::uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_EQ(load_logo(textures, junk, sizeof junk), nullptr);
    // Beyond the null result, this shows that create was not called: the decoding fails before any
    // upload.
    EXPECT_TRUE(journal->lines.empty());
}

// The take border runs along the window's edge; panels (whose buttons are red too) never do.
bool drew_red_border() {
    // Reads the draw data of the last rendered frame, so call it after ImGui::Render. A single red
    // vertex exactly at (0, 0) is enough.
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == palette::kRed.packed() && v.pos.x == 0 && v.pos.y == 0) return true;
    return false;
}

TEST(AppFrame, WorkerErrorsBecomeNoticesAndTheSessionTakeSetsTheBorderState) {
    test_support::ScopedEnv settings("MW_SETTINGS_FILE", "/nonexistent/settings.txt");
    auto journal = std::make_shared<Journal>();
    // Declared before the app, like the textures, so that both are still there when the app is
    // destroyed.
    testing::HeadlessGui gui;
    FakeTextures textures(journal);
    auto created = App::create(
        &textures, [] {}, fake_deps(journal));
    ASSERT_TRUE(created.ok());
    App& app = *created.value();
    gui.io().DeltaTime = 1.0f / 60;
    for (int i = 0; i < 2; ++i) {  // the notice area is measured, then shown
        ImGui::NewFrame();
        app.update(recorder_support::now());
        ImGui::Render();
    }
    // Still one after two frames: the event is taken from the queue once and not repeated.
    ASSERT_EQ(app.notices.size(), 1u);
    EXPECT_EQ(app.notices[0].text, "service injoignable");
    // The notice frame and its stroke are drawn.
    EXPECT_TRUE(testing::HeadlessGui::drew(palette::kNoticeStroke));
    EXPECT_FALSE(drew_red_border());

    EXPECT_FALSE(app.take_in_progress());
    recorder_cloud::CaptureSession session;
    session.status = recorder_cloud::CaptureSessionState::Recording;
    // Only the session changes; the fake engine reports nothing. The take, and the border in the
    // next frame, therefore follow from the session's status alone.
    app.session.session = session;
    EXPECT_TRUE(app.take_in_progress());
    ImGui::NewFrame();
    app.update(recorder_support::now());
    ImGui::Render();
    EXPECT_TRUE(drew_red_border());
}

// The real reporting client's scope behind the window, sending to a fake endpoint.
TEST(AppFrame, ReportsCarryTheSignedInAccountUntilSignOut) {
    test_support::ScopedEnv settings("MW_SETTINGS_FILE", "/nonexistent/settings.txt");
    fake_reports::FakeReportReceiver receiver;
    recorder_reports::ClientOptions options;
    options.dsn = *recorder_reports::Dsn::parse(receiver.dsn());
    auto client = recorder_reports::Client::start(std::move(options));
    ASSERT_TRUE(client);
    auto journal = std::make_shared<Journal>();
    // An empty queue rather than null, so the default start error does not arrive in the first
    // frame.
    auto events = std::make_shared<CloudEvents>();
    AppDeps deps = fake_deps(journal, nullptr, events);
    deps.reports = report_scope_of(client);
    testing::HeadlessGui gui;
    FakeTextures textures(journal);
    auto created = App::create(
        &textures, [] {}, std::move(deps));
    ASSERT_TRUE(created.ok());
    App& app = *created.value();
    // Queues the events, runs one frame so that the app handles them, then sends a report and
    // returns it as received. The flush has to come before reading the receiver, otherwise back()
    // could be an earlier report or there could be none.
    auto frame_then_report = [&](std::vector<recorder_cloud::CloudEvent> arriving) {
        events->insert(events->end(), arriving.begin(), arriving.end());
        ImGui::NewFrame();
        app.update(recorder_support::now());
        ImGui::Render();
        // The event is blank, so a "user" in the received report can only come from the client's
        // scope.
        client->capture(recorder_reports::Event{});
        EXPECT_TRUE(client->flush(10s));
        return receiver.events().back();
    };
    namespace ev = recorder_cloud::event;

    EXPECT_FALSE(frame_then_report({}).contains("user")) << "nobody signed in yet";
    auto signed_in = frame_then_report({ev::SignedIn{{"u-7", "ana"}}});
    // Compares the whole object, so an additional field would fail too.
    EXPECT_EQ(signed_in["user"], (nlohmann::json{{"id", "u-7"}, {"username", "ana"}}))
        << "the account's id and name, nothing more";
    EXPECT_EQ(frame_then_report({ev::Error{"service injoignable"}})["user"]["id"], "u-7")
        << "kept until sign-out";
    EXPECT_FALSE(frame_then_report({ev::SignedOut{}}).contains("user"));
    // Both events are queued before the same frame: u-8 signs in and out within one update, and
    // the report sent afterwards has no user.
    auto again = frame_then_report({ev::SignedIn{{"u-8", "bea"}}, ev::SignedOut{}});
    EXPECT_FALSE(again.contains("user")) << "the last event of the frame holds";
    client->close();
}

}  // namespace
}  // namespace trevalon::ui
