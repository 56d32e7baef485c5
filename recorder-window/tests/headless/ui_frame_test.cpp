// The frame loop's handling of worker and hotkey messages, the recording card's states and
// operations, the quality table, the gain mapping and the preview's upload rules, on the
// application object with fake workers (no GUI).
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "headless_gui.h"
#include "sent_commands.h"
#include "test_support/scoped_env.h"
#include "trevalon/ui/app/app.h"
#include "trevalon/ui/app/frame_events.h"
#include "trevalon/ui/app/panel_fields.h"
#include "trevalon/ui/look/formatters.h"
#include "trevalon/ui/panels/audio_panel.h"
#include "trevalon/ui/panels/live_preview.h"
#include "trevalon/ui/panels/recording_card.h"
#include "trevalon/ui/panels/settings_panel.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"

namespace trevalon::ui {
namespace {

using recorder_capture::CaptureSource;
using recorder_capture::PixelFormat;
using recorder_capture::VideoFrame;
using recorder_cloud::CaptureSessionState;
using recorder_cloud::CloudCommand;
using recorder_cloud::CloudEvent;
using recorder_engine::EngineCommand;
using recorder_engine::EngineEvent;
using recorder_engine::RecordingState;
namespace ev = recorder_cloud::event;
namespace cmd = recorder_cloud::command;

// Shared by the test and the fakes, so what the application sent can still be read although the
// application owns the fakes. The queue works the other way: a test fills it with cloud events to
// be received.
struct Sent : trevalon::testing::SentCommands {
    std::deque<CloudEvent> cloud_events;
    std::shared_ptr<recorder_engine::PreviewSlot> slot =
        std::make_shared<recorder_engine::PreviewSlot>();
};

// Records commands and never reports anything by itself. Tests hand engine events straight to
// handle_engine_event, which fixes their order exactly.
class FakeEngine final : public EnginePort {
  public:
    explicit FakeEngine(std::shared_ptr<Sent> s) : sent_(std::move(s)) {}
    void send(EngineCommand c) override { sent_->engine.push_back(std::move(c)); }
    std::optional<EngineEvent> try_recv() override { return std::nullopt; }
    recorder_engine::PreviewSlot* preview_slot() override { return sent_->slot.get(); }
    // No level meter is available, so callers must cope with null.
    const recorder_capture::AudioLevels* levels() const override { return nullptr; }

  private:
    std::shared_ptr<Sent> sent_;
};

class FakeCloud final : public CloudPort {
  public:
    explicit FakeCloud(std::shared_ptr<Sent> s) : sent_(std::move(s)) {}
    void send(CloudCommand c) override { sent_->cloud.push_back(std::move(c)); }
    std::optional<CloudEvent> try_recv() override {
        if (sent_->cloud_events.empty()) return std::nullopt;
        // The event is moved out before pop_front destroys the element it lives in.
        CloudEvent e = std::move(sent_->cloud_events.front());
        sent_->cloud_events.pop_front();
        return e;
    }
    const recorder_cloud::Endpoints& endpoints() const override { return endpoints_; }

  private:
    std::shared_ptr<Sent> sent_;
    recorder_cloud::Endpoints endpoints_{"http://127.0.0.1:9/api", "http://127.0.0.1:9"};
};

// Counts stream textures and uploads; ids are handed out 100, 101, ...
class FakeGpu final : public TextureApi {
  public:
    // Ordinary images get an id outside the stream range, so they cannot be mistaken for a preview
    // texture in the checks.
    ImTextureID create(const RgbaImage&) override { return reinterpret_cast<ImTextureID>(7); }
    void free(ImTextureID) override {}
    ImTextureID create_stream(std::uint32_t w, std::uint32_t h, bool bgra,
                              ImTextureID reuse) override {
        // Recorded even when an id is reused, so the list counts how often the texture had to be
        // rebuilt, not how many ids exist.
        created.push_back({w, h, bgra});
        // Passing the old id back models a texture replaced in place. A new number is used up only
        // when there was none to reuse.
        return reuse ? reuse : reinterpret_cast<ImTextureID>(next_id++);
    }
    void upload_stream(ImTextureID id, const std::uint8_t*, std::uint64_t stride, std::uint32_t,
                       std::uint32_t, bool) override {
        uploads.push_back({id, stride});
    }
    struct Created {
        std::uint32_t w, h;
        bool bgra;
    };
    std::vector<Created> created;
    std::vector<std::pair<ImTextureID, std::uint64_t>> uploads;
    std::uintptr_t next_id = 100;
};

// The order of the members matters. The environment variable is set before the application is
// created, and on destruction the application goes first, while the texture fake and the shared
// record it uses still exist.
struct Fixture {
    test_support::ScopedEnv settings{"MW_SETTINGS_FILE", "/nonexistent/settings.txt"};
    std::shared_ptr<Sent> sent = std::make_shared<Sent>();
    FakeGpu gpu;
    std::unique_ptr<App> app;
    Fixture() {
        AppDeps deps;
        // The lambda keeps its own reference to the record and passes it to the fake.
        deps.workers.spawn_engine = [s = sent](recorder_support::WakeFn) {
            return std::make_unique<FakeEngine>(s);
        };
        deps.workers.endpoints = [] {
            return recorder_cloud::Endpoints{"http://127.0.0.1:9/api", "http://127.0.0.1:9"};
        };
        deps.workers.spawn_cloud = [s = sent](recorder_cloud::Endpoints, recorder_support::WakeFn) {
            return std::make_unique<FakeCloud>(s);
        };
        // Picks the shortcut from the settings but registers nothing, so tests that need a
        // registered one must fill that field themselves.
        deps.hotkey = [](const Settings& settings, recorder_support::WakeFn) {
            MarkerHotkeyStart start;
            start.state.current = choose_marker_hotkey(settings).hotkey;
            return start;
        };
        app = std::move(App::create(
                            &gpu, [] {}, std::move(deps))
                            .value());
        sent->engine.clear();  // the start's ListSources
    }
    // Skips the engine port's queue, so an event takes effect before the next line of the test.
    void engine_event(EngineEvent e) { handle_engine_event(*app, e, recorder_support::now()); }
    std::vector<std::string> notice_texts() const {
        std::vector<std::string> out;
        for (const auto& n : app->notices) out.push_back(n.text);
        return out;
    }
};

recorder_cloud::Participant participant(std::string name, bool me, bool host) {
    recorder_cloud::Participant p;
    p.username = std::move(name);
    p.is_me = me;
    p.is_host = host;
    return p;
}

recorder_cloud::CaptureSession session(std::string id, CaptureSessionState status,
                                       std::vector<recorder_cloud::Participant> players = {}) {
    recorder_cloud::CaptureSession s;
    s.id = std::move(id);
    s.status = status;
    s.participants = std::move(players);
    return s;
}

// The monitor comes first and has no game hint, the window second and has one. The tests rely on
// both: the first entry becomes the default choice, and switching between the two changes the
// hint.
recorder_capture::SourceList two_sources() {
    recorder_capture::SourceList list;
    list.video_sources.push_back({"screen", std::nullopt, CaptureSource::monitor(1), 1920, 1080});
    recorder_capture::GameHint hint;
    hint.window_title = "Quake";
    hint.exe_name = "quake.exe";
    list.video_sources.push_back({"Quake", hint, CaptureSource::window(42), 800, 600});
    return list;
}

TEST(FrameEvents, NoticesComeInEventOrderCloudBeforeEngineTheBugReportsInItsPlace) {
    Fixture f;
    // The bug report's answer sits between two errors, so its text must not be collected
    // separately and shown before or after them.
    f.sent->cloud_events = {ev::Error{"premier"}, ev::BugReportSent{17}, ev::Error{"second"}};
    f.sent->engine.clear();
    // An engine error of the same frame comes after the cloud texts.
    class OneError final : public EnginePort {
      public:
        // Yields a single error and then nothing; without the flag the loop that empties the queue
        // would never end.
        explicit OneError(std::shared_ptr<Sent> s) : s_(std::move(s)) {}
        void send(EngineCommand c) override { s_->engine.push_back(std::move(c)); }
        std::optional<EngineEvent> try_recv() override {
            if (done_) return std::nullopt;
            done_ = true;
            return EngineEvent{EngineEvent::Error{"moteur"}};
        }
        recorder_engine::PreviewSlot* preview_slot() override { return nullptr; }
        const recorder_capture::AudioLevels* levels() const override { return nullptr; }

      private:
        std::shared_ptr<Sent> s_;
        bool done_ = false;
    };
    f.app->engine = std::make_unique<OneError>(f.sent);
    std::vector<CloudEvent> events;
    while (auto e = f.app->cloud->try_recv()) events.push_back(*e);
    // All cloud texts are pushed before the engine is polled, which is why the engine's error must
    // come last.
    for (auto& t : handle_cloud_events(*f.app, events)) push_notice(f.app->notices, t);
    while (auto e = f.app->engine->try_recv()) f.engine_event(*e);
    EXPECT_EQ(f.notice_texts(), (std::vector<std::string>{
                                    "premier", "Merci ! Votre signalement n° 17 est bien arrivé.",
                                    "second", "moteur"}));
}

TEST(FrameEvents, FirstSourceListAlwaysConfiguresLaterOnlyOnAChange) {
    Fixture f;
    f.engine_event({EngineEvent::Sources{two_sources()}});
    EXPECT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 1);
    // With nothing chosen before, the first entry of the list, the monitor, was picked.
    ASSERT_TRUE(f.app->choices.video_source);
    EXPECT_EQ(*f.app->choices.video_source, CaptureSource::monitor(1));

    // The same list again: the reconciled choices stay, nothing is sent.
    f.engine_event({EngineEvent::Sources{two_sources()}});
    EXPECT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 1);

    // The chosen monitor disappears: the choice moves, the engine hears of it.
    auto list = two_sources();
    // Removes the monitor, so the only source left is window 42 and the choice has to move there.
    list.video_sources.erase(list.video_sources.begin());
    f.engine_event({EngineEvent::Sources{list}});
    EXPECT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 2);
    EXPECT_EQ(*f.app->choices.video_source, CaptureSource::window(42));

    // The very first list configures even when it changes nothing (an empty one).
    Fixture g;
    recorder_capture::SourceList empty;
    // An empty list offers nothing to choose, yet the engine still needs one configuration to
    // start from.
    g.engine_event({EngineEvent::Sources{empty}});
    EXPECT_EQ(g.sent->engine_count<EngineCommand::Configure>(), 1);
}

TEST(FrameEvents, ChoicesChangedWhileConfiguringAreSentOnceIdleAgain) {
    Fixture f;
    f.engine_event({EngineEvent::StateChanged{RecordingState::Configuring}});
    f.app->choices.video_kbps = 7000;
    // The engine is busy configuring, so the change is only remembered: the count stays at 0 until
    // the engine reports Idle.
    send_choices_to_engine(choices_link(*f.app));
    EXPECT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 0);
    f.engine_event({EngineEvent::StateChanged{RecordingState::Idle}});
    ASSERT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 1);
    // The delayed command carries the choices as they are when it is sent, here with the new 7000.
    EXPECT_EQ(std::get<EngineCommand::Configure>(f.sent->engine.back().kind).config.video_kbps,
              7000u);
    // Sent once only.
    f.engine_event({EngineEvent::StateChanged{RecordingState::Idle}});
    EXPECT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 1);
    // While recording a change waits for the next change or source list.
    f.engine_event({EngineEvent::StateChanged{RecordingState::Recording}});
    send_choices_to_engine(choices_link(*f.app));
    f.engine_event({EngineEvent::StateChanged{RecordingState::Idle}});
    // Still one: unlike during Configuring, a change made while recording leaves no reminder
    // behind for the next Idle.
    EXPECT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 1);
}

TEST(FrameEvents, RecordingLifecycleFields) {
    Fixture f;
    // The encoder's start event brings only a name and a size. The unusual 24 proves that the rate
    // in the line is read from the choices.
    f.app->choices.fps = 24;
    auto t0 = recorder_support::now();
    f.engine_event({EngineEvent::RecordingStarted{"/v/a.mp4", t0, 1, t0}});
    EXPECT_EQ(f.app->recording_started_at, t0);
    f.engine_event({EngineEvent::EncoderStarted{"libx264", 1600, 900}});
    EXPECT_EQ(f.app->encoder_line, "libx264 · 1600×900 · 24 FPS");  // the choices' rate
    // An error during the recording keeps the start; the line stays after the end.
    f.app->engine_state = RecordingState::Recording;
    // While recording, an error can leave the take running, so its start time must stay for the
    // elapsed clock.
    f.engine_event({EngineEvent::Error{"disque plein"}});
    EXPECT_TRUE(f.app->recording_started_at);
    // The end clears the start time and keeps the figures of the finished file, here 90 frames
    // over 3 s.
    f.engine_event({EngineEvent::RecordingFinished{"/v/a.mp4", "libx264", std::chrono::seconds(3),
                                                   90, 1000, 1600, 900}});
    EXPECT_FALSE(f.app->recording_started_at);
    ASSERT_TRUE(f.app->last_recording);
    EXPECT_EQ(f.app->last_recording->video_frames, 90u);
    EXPECT_TRUE(f.app->encoder_line);
    EXPECT_EQ(f.notice_texts(),
              (std::vector<std::string>{"disque plein", "Enregistré : /v/a.mp4"}));
    // An error while idle clears a start.
    f.engine_event({EngineEvent::RecordingStarted{"/v/b.mp4", t0, 1, t0}});
    // The state is set by hand. An error that arrives while idle means that the announced
    // recording is not running, so its start time is dropped and the clock stops.
    f.app->engine_state = RecordingState::Idle;
    f.engine_event({EngineEvent::Error{"échec"}});
    EXPECT_FALSE(f.app->recording_started_at);
}

TEST(FrameEvents, GameHintOncePerSessionAndSourceNoneForAMonitorNothingWhenClosed) {
    Fixture f;
    f.engine_event({EngineEvent::Sources{two_sources()}});
    f.app->choices.video_source = CaptureSource::window(42);
    send_game_hint(*f.app);  // no session: nothing
    EXPECT_TRUE(f.sent->cloud_of<cmd::SendGameHint>().empty());

    f.app->session.session = session("s1", CaptureSessionState::Lobby);
    send_game_hint(*f.app);
    // Repeated with nothing changed, this must send nothing: the last hint is remembered and
    // compared.
    send_game_hint(*f.app);
    auto hints = f.sent->cloud_of<cmd::SendGameHint>();
    ASSERT_EQ(hints.size(), 1u);
    ASSERT_TRUE(hints[0].hint);
    EXPECT_EQ(hints[0].hint->exe_name, "quake.exe");

    // Going to the monitor and back makes two more commands. The first carries no hint and the
    // second carries the same one again, because it differs from the one sent just before.
    f.app->choices.video_source = CaptureSource::monitor(1);
    send_game_hint(*f.app);
    f.app->choices.video_source = CaptureSource::window(42);
    send_game_hint(*f.app);
    hints = f.sent->cloud_of<cmd::SendGameHint>();
    ASSERT_EQ(hints.size(), 3u);
    EXPECT_FALSE(hints[1].hint);  // the service is told there is none
    EXPECT_EQ(hints[2].hint->window_title, "Quake");

    f.app->session.session->status = CaptureSessionState::Closed;
    // This would be a new hint in an open session, so the unchanged count comes from the closed
    // status alone.
    f.app->choices.video_source = CaptureSource::monitor(1);
    send_game_hint(*f.app);
    EXPECT_EQ(f.sent->cloud_of<cmd::SendGameHint>().size(), 3u);

    // Without a session the last hint is forgotten; the next session gets it anew.
    f.app->session.session.reset();
    send_game_hint(*f.app);
    EXPECT_FALSE(f.app->session.last_game_hint);
    f.app->session.session = session("s2", CaptureSessionState::Lobby);
    // The monitor is still the chosen source, so the fourth command tells the new session that
    // there is no game. Having forgotten the last hint is what lets it through.
    send_game_hint(*f.app);
    EXPECT_EQ(f.sent->cloud_of<cmd::SendGameHint>().size(), 4u);
}

TEST(Markers, HotkeyFilterAndDebounce) {
    Fixture f;
    HotkeyState& hk = f.app->hotkey;
    // The fixture registers nothing, so the current combination is entered as registered here; its
    // id is what incoming presses are matched against.
    hk.registered = hk.current.combination();
    std::uint32_t id = hk.registered->id();
    // The event carries its 64-bit time as two 32-bit halves, low half first. Swapping them would
    // put the press at a completely different time.
    auto press = [](std::uint32_t id, std::uint64_t t) {
        return HotkeyEvent{id, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)};
    };
    // Times count in units of 100 ns, so 10'000'000 is one second. This can be seen below, where
    // 18'000'000 after the origin becomes 1800 ms.
    const std::uint64_t origin = 133'000'000'000'000'000ull;
    std::vector<HotkeyEvent> presses = {press(id, origin + 10'000'000), press(id + 1, origin),
                                        press(id, origin + 13'000'000),  // 0.3 s later
                                        press(id, origin + 18'000'000),  // 0.5 s after the first
                                        press(id, origin - 1)};          // before the origin
    // Filtering only compares ids: of five presses, the one with the foreign id is dropped. Timing
    // is judged later, in place_marker.
    EXPECT_EQ(marker_presses(hk, presses).size(), 4u);
    HotkeyState none;
    EXPECT_TRUE(marker_presses(none, presses).empty());  // unregistered: all dropped

    // Outside a recording session take nothing is placed.
    for (auto t : marker_presses(hk, presses)) place_marker(marker_fields(*f.app), t);
    EXPECT_TRUE(f.sent->cloud_of<cmd::AddMarker>().empty());

    f.app->session.session = session("s", CaptureSessionState::Recording);
    f.app->session.capture_origin = origin;
    // Of the four presses, the one at 1.0 s is placed, the one at 1.3 s comes too soon after it,
    // the one at 1.8 s is placed, and the one before the origin has no position in the take.
    for (auto t : marker_presses(hk, presses)) place_marker(marker_fields(*f.app), t);
    auto markers = f.sent->cloud_of<cmd::AddMarker>();
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[1].at, origin + 18'000'000);
    EXPECT_EQ(f.app->session.marker_count, 2u);
    ASSERT_EQ(f.app->session.take_markers.size(), 2u);
    // The list keeps positions relative to the origin, while the command above carries the
    // absolute time.
    EXPECT_EQ(f.app->session.take_markers[1], std::chrono::milliseconds(1800));
    EXPECT_EQ(f.notice_texts().back(), "Marqueur 2 posé");

    // After the host's stop no more markers, and a time earlier than the last is accepted.
    f.app->session.stop_done = false;
    // 0.5 s lies before the last marker at 1.8 s. The spacing rule applies to presses that follow
    // closely, so going back in time must not be blocked, nor wrap round in an unsigned
    // subtraction.
    place_marker(marker_fields(*f.app), origin + 5'000'000);
    EXPECT_EQ(f.app->session.marker_count, 3u);
    f.app->session.stop_done = true;
    // 9 s is far from any other marker, so only the host's finished stop can be the reason for
    // refusing it.
    place_marker(marker_fields(*f.app), origin + 90'000'000);
    EXPECT_EQ(f.app->session.marker_count, 3u);
}

TEST(RecRow, StatesByEngineAndSession) {
    using A = RecRow::Action;
    SessionTracker local;
    SessionTracker host;
    // One participant is both this user and the host, which makes this side the host.
    host.session = session("s", CaptureSessionState::Lobby,
                           {participant("moi", true, true), participant("b", false, false)});
    SessionTracker guest;
    // The host is somebody else here, so this user may watch the recording but not control it.
    guest.session = session("s", CaptureSessionState::Lobby,
                            {participant("h", false, true), participant("moi", true, false)});
    // Takes the tracker by value, so the shared host and guest objects keep their Lobby status for
    // the other cases.
    auto with = [](SessionTracker t, CaptureSessionState s) {
        t.session->status = s;
        return t;
    };
    struct Case {
        const char* what;
        SessionTracker tracker;
        RecordingState state;
        bool source;
        // The first flag is set while a take is recording or stopping, the second when the button
        // can be pressed, and the last for session rows that offer no action. A local row without
        // a source keeps its Start action but is not pressable. A guest sees a running take from
        // the session's status even if the own engine is idle.
        RecRow want;
    } cases[] = {
        {"local idle", local, RecordingState::Idle, true, {false, true, A::Start, false}},
        {"local idle, no source",
         local,
         RecordingState::Idle,
         false,
         {false, false, A::Start, false}},
        {"local configuring",
         local,
         RecordingState::Configuring,
         true,
         {false, false, A::None, false}},
        {"local recording", local, RecordingState::Recording, true, {true, true, A::Stop, false}},
        {"local stopping", local, RecordingState::Stopping, true, {true, false, A::None, false}},
        {"host lobby", host, RecordingState::Idle, true, {false, true, A::StartSession, false}},
        {"host recording",
         with(host, CaptureSessionState::Recording),
         RecordingState::Recording,
         true,
         {true, true, A::StopSession, false}},
        {"host stopped",
         with(host, CaptureSessionState::Stopped),
         RecordingState::Idle,
         true,
         {false, false, A::None, true}},
        {"host lobby, engine busy",
         host,
         RecordingState::Configuring,
         true,
         {false, false, A::None, true}},
        {"guest lobby", guest, RecordingState::Idle, true, {false, false, A::None, true}},
        {"guest recording",
         with(guest, CaptureSessionState::Recording),
         RecordingState::Idle,
         true,
         {true, false, A::None, true}},
        {"guest stopping", guest, RecordingState::Stopping, true, {true, false, A::None, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rec_row_state(c.tracker, c.state, c.source), c.want) << c.what;
}

TEST(RecordingCard, StatusLinesSummaryAndUploadCard) {
    SessionTracker none;
    SessionTracker solo;
    // Alone in the session as host: the line speaks of the session, while with more participants
    // it gives their number.
    solo.session = session("s", CaptureSessionState::Lobby, {participant("moi", true, true)});
    SessionTracker three = solo;
    three.session->participants.push_back(participant("b", false, false));
    three.session->participants.push_back(participant("c", false, false));
    SessionTracker guest;
    guest.session = session("s", CaptureSessionState::Lobby, {participant("moi", true, false)});
    // Copied from the three-player host, so the text about the stopped take must win over the one
    // that counts players.
    SessionTracker stopped = three;
    stopped.session->status = CaptureSessionState::Stopped;
    // Outside a session a missing source is mentioned first, because nothing can be recorded
    // without one.
    EXPECT_EQ(status_line(none, false), "Choisissez une source vidéo pour enregistrer.");
    EXPECT_EQ(status_line(none, true), "Enregistrement local, hors session.");
    EXPECT_EQ(status_line(stopped, true), "Prise arrêtée : l'hôte choisit de la publier ou non.");
    EXPECT_EQ(status_line(solo, true), "Démarre l'enregistrement de la session");
    EXPECT_EQ(status_line(three, true), "Démarre au même instant chez les 3 joueurs");
    EXPECT_EQ(status_line(guest, true), "L'hôte lance l'enregistrement pour tout le monde.");

    EngineEvent::RecordingFinished r{
        "/v/match.mp4", "libx264", std::chrono::seconds(3725), 1, 5'452'595, 1, 1};
    // 3725 s is written with two digits for the hour, unlike the running clock's 1:02:05. The size
    // is in units of 1048576 bytes: 5'452'595 divided by that is 5.2.
    EXPECT_EQ(last_recording_summary(r), "match.mp4 · 01:02:05 · 5.2 Mo");
    // A path without a file name leaves the name empty, and the rest of the line is still built.
    r.path = "/";
    // Hours go on past 24 and are not turned into days.
    r.duration = std::chrono::hours(25);
    EXPECT_EQ(last_recording_summary(r), " · 25:00:00 · 5.2 Mo");

    // 4 of 20 units is a fifth, so the text says 20 % and the bar gets 0.2. The number of videos
    // appears only when it is above one, as the next case shows.
    UploadCardText two =
        upload_card_text(UploadIndicator{UploadIndicator::Sending{4 * 1048576, 20 * 1048576, 2}});
    EXPECT_EQ(two.first, "Envoi de 2 vidéos vers Morwick");
    EXPECT_EQ(two.percent, "20 %");
    ASSERT_TRUE(two.fraction);
    EXPECT_FLOAT_EQ(*two.fraction, 0.2f);
    EXPECT_EQ(two.hover, "Envoi de 2 vidéos vers Morwick · 20 % · 4,0 / 20 Mo");
    // With the total still unknown there is no fraction, and the hover text ends in an ellipsis
    // instead of figures.
    UploadCardText starting = upload_card_text(UploadIndicator{UploadIndicator::Sending{0, 0, 1}});
    EXPECT_EQ(starting.first, "Envoi vers Morwick");
    EXPECT_FALSE(starting.fraction);
    EXPECT_EQ(starting.hover, "Envoi vers Morwick…");
    // More sent than expected is capped in the text, as it is in the top bar.
    UploadCardText over = upload_card_text(UploadIndicator{UploadIndicator::Sending{30, 20, 1}});
    EXPECT_EQ(over.percent, "100 %");
    // With no indicator at all, the card assumes that the video is being finalised and has no
    // hover text to offer.
    EXPECT_EQ(upload_card_text(std::nullopt).first, "Finalisation de la vidéo…");
    EXPECT_FALSE(upload_card_text(std::nullopt).hover);
    EXPECT_EQ(upload_card_text(UploadIndicator{UploadIndicator::Preparing{}}).second,
              "Ne quittez pas avant la fin");
}

TEST(Quality, ProfilesSetEveryFieldAndTheSummaryReadsThem) {
    struct Case {
        QualityProfile profile;
        std::uint32_t kbps;
        recording_config::EncoderPreset preset;
        const char* text;
        const char* summary;
    } cases[] = {
        {QualityProfile::Performance, 4000, recording_config::EncoderPreset::UltraFast,
         "Performance", "1080p max · 30 i/s · 4 Mb/s"},
        {QualityProfile::Balanced, 4500, recording_config::EncoderPreset::VeryFast, "Équilibré",
         "1080p max · 30 i/s · 4,5 Mb/s"},
        {QualityProfile::Quality, 7000, recording_config::EncoderPreset::Fast, "Qualité",
         "1080p max · 30 i/s · 7 Mb/s"},
    };
    for (const auto& c : cases) {
        recording_config::RecordingConfig choices;
        // Each field starts at a value that no profile uses, so one that apply_quality forgot
        // would keep it and fail below.
        choices.fps = 12;
        choices.max_width = 640;
        choices.max_height = 480;
        choices.codec = recording_config::VideoCodec::H264;
        apply_quality(choices, c.profile);
        EXPECT_EQ(choices.video_kbps, c.kbps);
        EXPECT_EQ(choices.preset, c.preset);
        EXPECT_EQ(choices.codec, recording_config::VideoCodec::Hevc);
        EXPECT_EQ(choices.fps, 30u);
        EXPECT_EQ(choices.max_width, 1920u);
        EXPECT_EQ(choices.max_height, 1080u);
        EXPECT_STREQ(quality_settings(c.profile).text, c.text);
        // Read back from the choices and not from the profile. 4500 kbit/s gives 4,5 while 4000
        // gives a plain 4 without a decimal.
        EXPECT_EQ(quality_summary(choices), c.summary);
    }
    recording_config::RecordingConfig odd;
    odd.video_kbps = 2250;
    odd.max_height = 720;
    // 2.25 is exact in binary, so one-decimal formatting meets a true tie and goes to the even
    // digit, giving 2,2. Rounding half up would show 2,3.
    EXPECT_EQ(quality_summary(odd), "720p max · 30 i/s · 2,2 Mb/s");  // 2.25 rounds like printf
    // The non-breaking space, easily pasted along with a path, is trimmed like the ordinary ones.
    EXPECT_EQ(trim_folder_text("  /v/x \t\u00a0"), "/v/x");
    EXPECT_EQ(trim_folder_text("   "), "");
}

TEST(Gain, DecibelMapping) {
    EXPECT_FLOAT_EQ(gain_to_db(1.0f), 0.0f);
    EXPECT_EQ(format_decimal_comma(gain_to_db(1.0f)), "0,0 dB");
    // The logarithm of 0 is minus infinity, so the gain is raised to 0.001 first, and 20 times its
    // base-10 logarithm is -60.
    EXPECT_FLOAT_EQ(gain_to_db(0.0f), -60.0f);  // floored at 0.001
    // 12 dB is 10 to the power 12/20, about 3.981.
    EXPECT_NEAR(db_to_gain(12.0f), 3.981f, 0.001f);
    EXPECT_NEAR(gain_to_db(db_to_gain(-30.0f)), -30.0f, 1e-4f);
}

TEST(Preview, FitRectAndBufferChecks) {
    // A margin of 2 on each side leaves 996 by 596. The width is the tighter limit: 996 / 1920 is
    // 0.51875, which makes the height 560.25, taken as 560. The 36 left over are split above and
    // below, hence the 18.
    FitRect r = fit_rect(0, 0, 1000, 600, 1920, 1080);
    EXPECT_FLOAT_EQ(r.w, 996);
    EXPECT_FLOAT_EQ(r.h, 560);
    EXPECT_FLOAT_EQ(r.x, 2);
    EXPECT_FLOAT_EQ(r.y, 2 + 18);
    // The inner area is 400 by 300. The picture could grow 4 times in width and 6 in height, and
    // the smaller factor is used, giving 400 by 200.
    FitRect up = fit_rect(10, 10, 404, 304, 100, 50);  // scaled up to the inner width
    EXPECT_FLOAT_EQ(up.w, 400);
    EXPECT_FLOAT_EQ(up.h, 200);

    // Buffer size and stride are given independently, so a case can describe a frame whose data
    // does not match its header.
    auto frame = [](std::uint32_t w, std::uint32_t h, std::uint64_t stride, std::size_t bytes) {
        VideoFrame f;
        f.width = w;
        f.height = h;
        f.stride = stride;
        f.data = recorder_capture::make_pixels(std::vector<std::uint8_t>(bytes));
        return f;
    };
    // The bytes needed are stride × (height - 1) + width × 4. For 4 by 2 with a stride of 32 that
    // is 32 + 16 = 48, so 48 passes and 47 does not. A stride of 12 is below the 16 bytes of one
    // row, and 18 is no multiple of 4.
    struct Case {
        VideoFrame f;
        bool ok;
    } cases[] = {
        {frame(4, 2, 16, 32), true},
        {frame(4, 2, 32, 48), true},   // the last row needs only width × 4
        {frame(4, 2, 32, 47), false},  // one byte short
        {frame(4, 2, 12, 64), false},  // stride below a row
        {frame(4, 2, 18, 64), false},  // not whole pixels
        {frame(0, 2, 16, 64), false},
        {frame(4, 0, 16, 64), false},
    };
    for (const auto& c : cases) EXPECT_EQ(preview_buffer_ok(c.f), c.ok) << c.f.stride;
    // A default frame has no size, so it must be refused before its data is read.
    VideoFrame empty;
    EXPECT_FALSE(preview_buffer_ok(empty));
}

VideoFrame picture(std::uint32_t w, std::uint32_t h, PixelFormat format) {
    VideoFrame f;
    f.width = w;
    f.height = h;
    // At a width of 64 this gives 320 bytes per row instead of 256, so an upload that assumed
    // tightly packed rows would report the wrong stride.
    f.stride = std::uint64_t{w} * 4 + 64;  // padded rows go up as they are
    f.format = format;
    f.data = recorder_capture::make_pixels(std::vector<std::uint8_t>(f.stride * h));
    return f;
}

TEST(Preview, UploadsOnlyNewPicturesAndRecreatesOnSizeOrFormatKeepingTheId) {
    Fixture f;
    auto t = recorder_support::now();
    EXPECT_FALSE(fetch_preview(preview_fields(*f.app), false, t));  // nothing stored yet
    f.sent->slot->store(picture(64, 32, PixelFormat::Bgra));
    EXPECT_TRUE(fetch_preview(preview_fields(*f.app), false, t));
    // The slot still holds the same picture. Its generation has not moved, so uploading it again
    // would be wasted work.
    EXPECT_FALSE(fetch_preview(preview_fields(*f.app), false, t));  // same generation
    // Same size and format as before: this is uploaded into the existing texture and does not add
    // to the created list.
    f.sent->slot->store(picture(64, 32, PixelFormat::Bgra));
    EXPECT_TRUE(fetch_preview(preview_fields(*f.app), false, t));
    f.sent->slot->store(picture(80, 32, PixelFormat::Bgra));
    EXPECT_TRUE(fetch_preview(preview_fields(*f.app), false, t));
    f.sent->slot->store(picture(80, 32, PixelFormat::Rgba));
    EXPECT_TRUE(fetch_preview(preview_fields(*f.app), false, t));
    // One creation for the first picture, one for the new width and one for the new pixel format,
    // against four uploads.
    ASSERT_EQ(f.gpu.created.size(), 3u);
    EXPECT_TRUE(f.gpu.created[1].bgra);
    EXPECT_FALSE(f.gpu.created[2].bgra);
    ASSERT_EQ(f.gpu.uploads.size(), 4u);
    // The old id is handed over for reuse at each rebuild, so anything that already refers to the
    // preview texture stays valid.
    for (const auto& u : f.gpu.uploads) EXPECT_EQ(u.first, reinterpret_cast<ImTextureID>(100));
    EXPECT_EQ(f.gpu.uploads.back().second, 80u * 4 + 64);

    // A short buffer is skipped, the texture stays.
    VideoFrame bad = picture(80, 32, PixelFormat::Rgba);
    // The stride is a multiple of 4 and wide enough, so only the length is wrong: 32 such rows
    // need 137'216 bytes and the buffer holds 12'288. Uploading it would read far past the end.
    bad.stride = 80 * 4 + 4096;
    f.sent->slot->store(bad);
    EXPECT_FALSE(fetch_preview(preview_fields(*f.app), false, t));
    EXPECT_EQ(f.gpu.uploads.size(), 4u);
}

TEST(Preview, DuringATakeAtMostEvery125msAndNothingWhileInactive) {
    Fixture f;
    auto t = recorder_support::now();
    f.sent->slot->store(picture(64, 32, PixelFormat::Bgra));
    EXPECT_TRUE(fetch_preview(preview_fields(*f.app), true, t));
    f.sent->slot->store(picture(64, 32, PixelFormat::Bgra));
    // One millisecond too early. The picture must not be marked as seen here, because the next
    // line expects that same picture to be uploaded at 125 ms.
    EXPECT_FALSE(fetch_preview(preview_fields(*f.app), true, t + std::chrono::milliseconds(124)));
    EXPECT_TRUE(fetch_preview(preview_fields(*f.app), true, t + std::chrono::milliseconds(125)));
    // The next fetch comes 1 ms after the last upload and still succeeds, since the spacing
    // applies only during a take.
    f.sent->slot->store(picture(64, 32, PixelFormat::Bgra));
    // Outside a take every new picture is taken.
    EXPECT_TRUE(fetch_preview(preview_fields(*f.app), false, t + std::chrono::milliseconds(126)));
    // Five seconds later a new picture is waiting and no take is running, so the inactive window
    // is the only thing that holds it back.
    f.app->window_active = false;
    f.sent->slot->store(picture(64, 32, PixelFormat::Bgra));
    EXPECT_FALSE(fetch_preview(preview_fields(*f.app), false, t + std::chrono::seconds(5)));
    EXPECT_EQ(f.gpu.uploads.size(), 3u);
}

TEST(Preview, TheEngineHearsOnceEachTimeTheWindowGoesToTheBackgroundAndComesBack) {
    Fixture f;
    testing::HeadlessGui gui;
    auto draw = [&] { gui.frame([&] { show_preview(preview_fields(*f.app), false); }); };
    // Collects the pause commands in the order they were sent, so both missing and repeated ones
    // show up in the comparison.
    auto pauses = [&] {
        std::vector<bool> out;
        for (const auto& c : f.sent->engine)
            if (const auto* p = std::get_if<EngineCommand::PausePreview>(&c.kind))
                out.push_back(p->paused);
        return out;
    };
    draw();
    // Two frames are drawn in each state, because a command sent per frame instead of per change
    // would only show in the second.
    draw();
    EXPECT_TRUE(pauses().empty()) << "the engine starts unpaused";
    f.app->window_active = false;
    draw();
    draw();
    EXPECT_EQ(pauses(), std::vector<bool>{true});
    // The flag in the shared slot changes along with the command, so whoever reads the slot
    // directly sees the pause as well.
    EXPECT_TRUE(f.sent->slot->repaint_paused.load());
    f.app->window_active = true;
    draw();
    draw();
    EXPECT_EQ(pauses(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(f.sent->slot->repaint_paused.load());
}

// The bounding box of every vertex of the last frame in this colour.
bool box_of(Color c, ImVec2& min, ImVec2& max) {
    bool found = false;
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            // The packed colour includes the opacity, so the same colour drawn half transparent
            // does not match.
            if (v.col != c.packed()) continue;
            // The first match sets both corners, so whatever the caller passed in has no
            // influence.
            if (!found) min = max = v.pos;
            min = {std::min(min.x, v.pos.x), std::min(min.y, v.pos.y)};
            max = {std::max(max.x, v.pos.x), std::max(max.y, v.pos.y)};
            found = true;
        }
    // When nothing matched, the two corners are left as they were, so callers must check the
    // result before using them.
    return found;
}

TEST(SettingsPanel, QualityClicksSendOnlyChangesAndNothingWhileLocked) {
    Fixture f;
    testing::HeadlessGui gui;
    auto draw = [&] { gui.frame([&] { settings_panel(settings_fields(*f.app)); }); };
    auto click = [&](ImVec2 at) { gui.click(at, draw); };
    draw();
    ImVec2 min, max;
    // The panel has no ids to ask for, so the selected segment is found by its fill colour.
    // Changing that colour in the look means changing it here too.
    ASSERT_TRUE(box_of({58, 29, 37}, min, max)) << "the current segment's fill";
    ImVec2 centre{(min.x + max.x) / 2, (min.y + max.y) / 2};
    // The neighbouring segments are reached by moving one segment's width to the left or right.
    float w = max.x - min.x;

    // Choosing what is already chosen must not send a new configuration to the engine.
    click(centre);  // "Équilibré" again
    EXPECT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 0);
    EXPECT_EQ(f.app->quality, QualityProfile::Balanced);

    click({centre.x + w, centre.y});  // "Qualité"
    EXPECT_EQ(f.app->quality, QualityProfile::Quality);
    ASSERT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 1);
    EXPECT_EQ(std::get<EngineCommand::Configure>(f.sent->engine.back().kind).config.video_kbps,
              7000u);

    // A stopping engine locks the panel, so the click that follows may change neither the choice
    // nor the command count.
    f.app->engine_state = RecordingState::Stopping;
    click({centre.x - w, centre.y});  // "Performance", locked
    EXPECT_EQ(f.app->quality, QualityProfile::Quality);
    EXPECT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 1);
    // The disabled current segment's outline: the red at half opacity.
    EXPECT_TRUE(testing::HeadlessGui::drew({128, 30, 46, 128}));
}

TEST(SettingsPanel, FolderFieldSendsTheTrimmedFolderEachTimeItIsLeft) {
    Fixture f;
    testing::HeadlessGui gui;
    auto draw = [&] { gui.frame([&] { settings_panel(settings_fields(*f.app)); }); };
    auto click = [&](ImVec2 at) { gui.click(at, draw); };
    // A click in the field (found by its text colour), then one elsewhere.
    auto visit_field = [&] {
        draw();
        ImVec2 min, max;
        ASSERT_TRUE(box_of({230, 214, 218}, min, max)) << "the field's text";
        click({(min.x + max.x) / 2, (min.y + max.y) / 2});
        // Without the focus, the click elsewhere would not count as leaving the field, and the
        // checks that follow would fail for a misleading reason.
        ASSERT_TRUE(ImGui::IsAnyItemActive()) << "the field took the focus";
        // A point away from the field, which takes the focus from it. The extra frame gives the
        // panel the chance to notice that the field was left.
        click({1150, 720});
        draw();
    };
    // Left without an edit, the folder goes to the engine again: it checks it anew.
    std::filesystem::path start = f.app->choices.output_dir;
    visit_field();
    ASSERT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 1) << "nothing sent unchanged";
    EXPECT_EQ(std::get<EngineCommand::Configure>(f.sent->engine.back().kind).config.output_dir,
              start);

    // Written straight into the field's text instead of being typed. The blanks must be gone from
    // the command but still be there in the field.
    f.app->output_dir_text = "  /tmp/prises \t";
    visit_field();
    ASSERT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 2);
    EXPECT_EQ(std::get<EngineCommand::Configure>(f.sent->engine.back().kind).config.output_dir,
              std::filesystem::path("/tmp/prises"));
    EXPECT_EQ(f.app->output_dir_text, "  /tmp/prises \t");  // the field keeps what was typed
}

// The menu pop-up shown in the last frame, if any.
ImGuiWindow* shown_menu() {
    // ImGui keeps closed windows in its list, so being a pop-up is not enough: Active tells
    // whether it was shown in this frame.
    for (ImGuiWindow* w : GImGui->Windows)
        if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) return w;
    return nullptr;
}

// The source picker's list and a device menu: their entries at least 32 high, the list no
// taller than 320, scrolled when its entries need more.
TEST(DropDowns, EntriesAreAtLeastThirtyTwoHighAndAListStopsAtThreeHundredTwentyAndScrolls) {
    // With 20 entries the list needs 640 in height and must scroll, while 1 or 2 entries fit. Both
    // menus are tested because they are opened by different controls.
    struct Case {
        const char* what;
        std::size_t entries;
        bool sources;  // else the system sound's devices
    } cases[] = {
        {"sources, 20", 20, true},
        {"sources, 2", 2, true},
        {"devices, 20", 20, false},
        {"devices, 1", 1, false},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure inside the loop, including the assertions without a
        // message of their own.
        SCOPED_TRACE(c.what);
        Fixture f;
        testing::HeadlessGui gui;
        auto& sources = f.app->sources;
        for (std::size_t i = 0; i < c.entries; ++i) {
            std::string n = "source " + std::to_string(i);
            if (c.sources)
                sources.video_sources.push_back(
                    {n, std::nullopt, CaptureSource::window(100 + i), 800, 600});
            else
                sources.system_outputs.push_back({recorder_capture::make_audio_device_id(n), n,
                                                  recorder_capture::AudioSourceKind::System,
                                                  false});
        }
        // The first entry is the chosen one: the source, or "Désactivé".
        if (c.sources) f.app->choices.video_source = sources.video_sources[0].source;
        // No device is chosen, so the extra "Désactivé" row is the selected one in the device
        // cases.
        f.app->choices.system_audio.device.reset();
        auto draw = [&] {
            gui.frame([&] {
                if (c.sources)
                    settings_panel(settings_fields(*f.app));
                else
                    audio_source_row(audio_fields(*f.app), 1, false);
            });
        };
        draw();
        ImVec2 min, max;
        if (c.sources) {
            // The picker: the topmost deep fill of the panel.
            ASSERT_TRUE(box_of(palette::kDeep, min, max));
            // The offsets go from the box's top-left corner to a point inside the picker.
            gui.click({min.x + 40, min.y + 18}, draw);
        } else {
            // The selector: the lowest weak text, at the row's left edge, 22 high.
            ASSERT_TRUE(box_of(palette::kWeak, min, max)) << "the selector's text";
            // Counted from the bottom of the text box, because other weak text higher up in the
            // row stretches the box upwards; 11 is half of the selector's height.
            gui.click({min.x + 10, max.y - 11}, draw);
        }
        // One more frame, so that the list opened by the click is laid out before its sizes are
        // read.
        draw();
        ImGuiWindow* menu = shown_menu();
        ASSERT_NE(menu, nullptr) << "no list opened";
        EXPECT_LE(menu->Size.y, kListMaxHeight);
        // The device menu has one row more than there are devices, for "Désactivé".
        float rows = static_cast<float>(c.entries + (c.sources ? 0 : 1));
        if (rows * kMinInteractive > kListMaxHeight)
            EXPECT_GT(menu->ScrollMax.y, 0) << "the list does not scroll";
        else
            EXPECT_EQ(menu->ScrollMax.y, 0);
        // Starts inside out, so the first point added defines it. If none is added the height
        // stays negative and the next check stops the test.
        ImRect chosen(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (const ImDrawVert& v : menu->DrawList->VtxBuffer)
            if (v.col == palette::kSelection.packed()) chosen.Add(v.pos);
        ASSERT_GT(chosen.GetHeight(), 0) << "no chosen entry shown";
        EXPECT_GE(chosen.GetHeight(), kMinInteractive);
        // The whole content is measured, including what is scrolled out of view, so the other
        // entries cannot be squeezed to fit.
        EXPECT_GE(menu->ContentSize.y, rows * kMinInteractive);
    }
}

TEST(AudioRow, MuteActsAtOnceEvenWhileLockedAndSendsNoConfiguration) {
    Fixture f;
    testing::HeadlessGui gui;
    // Gathers the row's return value over all frames, so a change reported in any one of them is
    // still known at the end.
    bool changed = false;
    auto draw = [&] {
        // The last argument locks the row, as during a recording; muting has to work all the same.
        gui.frame([&] { changed |= audio_source_row(audio_fields(*f.app), 1, true); });
    };
    auto click = [&](ImVec2 at) { gui.click(at, draw); };
    // Also checks that each command names the system sound, so a mute sent to the microphone would
    // be noticed.
    auto mutes = [&] {
        std::vector<bool> out;
        for (const auto& c : f.sent->engine)
            if (auto* m = std::get_if<EngineCommand::SetMuted>(&c.kind)) {
                EXPECT_EQ(m->source, recorder_capture::AudioSourceKind::System);
                out.push_back(m->muted);
            }
        return out;
    };
    draw();
    ImVec2 min, max;
    ASSERT_TRUE(box_of(palette::kBorder, min, max)) << "the mute chip's border";
    click({(min.x + max.x) / 2, (min.y + max.y) / 2});
    EXPECT_TRUE(f.app->choices.system_audio.muted);
    // The two sources have separate flags, and the click may touch only the one whose row was
    // drawn.
    EXPECT_FALSE(f.app->choices.microphone.muted);
    // The border changes colour with the state, so the chip has to be found again by its muted
    // colour before the second click.
    draw();  // the chip shows the new state from the next frame
    ASSERT_TRUE(box_of(palette::kAmber, min, max)) << "the muted chip's border";
    click({(min.x + max.x) / 2, (min.y + max.y) / 2});
    EXPECT_FALSE(f.app->choices.system_audio.muted);
    EXPECT_EQ(mutes(), (std::vector<bool>{true, false}));
    // Muting travels as its own command. A full configuration or a reported change would make the
    // caller treat it as a changed setting, which a locked row must not produce.
    EXPECT_EQ(f.sent->engine_count<EngineCommand::Configure>(), 0);
    EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace trevalon::ui
