// The engine's state machine: refused commands, configuration, gains, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine_harness.h"
#include "recorder_engine/engine_runtime.h"

using namespace recorder_engine;
using namespace recorder_engine::testing;
using namespace std::chrono_literals;

// A new engine is Idle and has no configuration. Stop is refused because of the state, while Start
// is allowed in Idle and gets as far as the missing configuration, hence the two different texts.
// Neither needs a display.
TEST(EngineState, CommandsRefusedInTheWrongState) {
    EngineHarness h;
    h.send({EngineCommand::Stop{}});
    auto e = h.wait_for<EngineEvent::Error>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "commande « stop » impossible dans l'état Idle");
    h.send({EngineCommand::Start{}});
    e = h.wait_for<EngineEvent::Error>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "aucune configuration appliquée");
}

TEST(EngineState, InvalidConfigurationGoesThroughConfiguringAndBack) {
    EngineHarness h;
    recording_config::RecordingConfig config;  // no video source
    h.send({EngineCommand::Configure{config}});
    auto e = h.wait_for<EngineEvent::Error>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "configuration invalide : aucune source vidéo sélectionnée");
    std::vector<RecordingState> states;
    // Read right after the error has arrived, so both state changes must be among the recorded
    // events by then, and no others.
    for (const auto& ev : h.events())
        if (auto* s = std::get_if<EngineEvent::StateChanged>(&ev.kind)) states.push_back(s->state);
    EXPECT_EQ(states, (std::vector{RecordingState::Configuring, RecordingState::Idle}));
}

// Runs EngineRuntime directly on a thread instead of through the harness, because the test has to
// read the AudioControls that the engine writes to.
TEST(EngineState, GainsAreClampedBySetGainButNotByConfigure) {
    REQUIRE_DESKTOP(Display);  // the Configure half needs a monitor to record
    auto [cmd_tx, cmd_rx] = recorder_support::unbounded_channel<EngineCommand>();
    auto [ev_tx, ev_rx] = recorder_support::unbounded_channel<EngineEvent>();
    auto controls = std::make_shared<recorder_capture::AudioControls>();
    EngineRuntime runtime(std::move(ev_tx), controls,
                          std::make_shared<recorder_capture::AudioLevels>(),
                          std::make_shared<PreviewSlot>(), recorder_support::no_wake());
    // The channel ends are structured bindings, which a C++17 lambda cannot capture by a plain
    // [&], hence the named reference captures here and below. run() keeps this thread busy until
    // Shutdown.
    std::thread engine([&, &cmd_rx = cmd_rx] { runtime.run(cmd_rx); });

    auto gain = [&](recorder_capture::AudioSourceKind k) { return (*controls)[k].gain.load(); };
    // Makes a command's effect visible before the test reads the controls: commands are handled in
    // order, so the reply to ListSources means the earlier ones are done. Other events, such as
    // StateChanged, are read and thrown away. An Error ends the wait too, as does ten seconds
    // without either.
    auto settle = [&, &cmd_tx = cmd_tx, &ev_rx = ev_rx] {
        // The engine answers ListSources after everything sent before it.
        cmd_tx.send({EngineCommand::ListSources{}});
        for (;;) {
            auto e = ev_rx.recv_until(std::chrono::steady_clock::now() + 10s);
            if (!e || std::holds_alternative<EngineEvent::Sources>(e->kind) ||
                std::holds_alternative<EngineEvent::Error>(e->kind))
                return;
        }
    };
    using K = recorder_capture::AudioSourceKind;
    // Each case gives the gain sent and the gain expected in the controls, with 0 to 4 as the
    // accepted range: 10 becomes 4, -1 becomes 0, and 2.5 stays. NaN needs its own case because
    // every ordered comparison with it is false, so a plain clamp could let it through. It follows
    // 0.5 so that the stored 0 is a visible change.
    struct Case {
        K source;
        float gain;
        float stored;
    } cases[] = {{K::System, 10.0f, 4.0f},
                 {K::Microphone, -1.0f, 0.0f},
                 {K::System, 2.5f, 2.5f},
                 {K::Microphone, 0.5f, 0.5f},
                 {K::Microphone, NAN, 0.0f}};
    for (const auto& c : cases) {
        cmd_tx.send({EngineCommand::SetGain{c.gain, c.source}});
        settle();
        EXPECT_EQ(gain(c.source), c.stored) << debug_text(c.source) << " " << c.gain;
    }
    EXPECT_EQ(gain(K::System), 2.5f) << "the microphone's gains left the system sound alone";
    cmd_tx.send({EngineCommand::SetMuted{K::System, true}});
    settle();
    EXPECT_TRUE((*controls)[K::System].muted.load());
    EXPECT_FALSE((*controls)[K::Microphone].muted.load());

    // Configure copies the gains as they are, even when it then fails for another reason.
    recording_config::RecordingConfig config = monitor_config(fresh_dir("gains"));
    // 10 is above the limit of 4 that SetGain applies, so reading 10 back tells the two paths
    // apart.
    config.microphone.gain = 10.0f;
    EXPECT_TRUE(config.video_source) << "no monitor on the test display";
    cmd_tx.send({EngineCommand::Configure{config}});
    settle();
    EXPECT_EQ(gain(K::Microphone), 10.0f);
    // run() returns only after this, and the thread must be joined before it goes out of scope, or
    // its destructor ends the whole program.
    cmd_tx.send({EngineCommand::Shutdown{}});
    engine.join();
}

TEST(EngineState, AValidThenAnInvalidConfigureKeepsTheFirst) {
    REQUIRE_DESKTOP(Display);
    EngineHarness h;
    auto dir = fresh_dir("keep-first");
    auto good = monitor_config(dir);
    ASSERT_TRUE(good.video_source);
    h.send({EngineCommand::Configure{good}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    auto bad = good;
    // The frame rate is the only difference from the good configuration, so a Start that succeeds
    // afterwards shows that the refused one did not replace it.
    bad.fps = 0;
    h.send({EngineCommand::Configure{bad}});
    auto e = h.wait_for<EngineEvent::Error>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text.rfind("configuration invalide : ", 0), 0u) << e->text;
    h.send({EngineCommand::Start{}});
    auto started = h.wait_for<EngineEvent::RecordingStarted>();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->path.parent_path(), dir);
    h.send({EngineCommand::Configure{good}});
    e = h.wait_for<EngineEvent::Error>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "commande « configure » impossible dans l'état Recording");
    // A scheduled start is refused under the same name as an immediate one, "start". ListSources,
    // sent next, is still answered during a recording.
    h.send({EngineCommand::StartAt{recorder_support::now()}});
    e = h.wait_for<EngineEvent::Error>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "commande « start » impossible dans l'état Recording");
    h.send({EngineCommand::ListSources{}});
    EXPECT_TRUE(h.wait_for<EngineEvent::Sources>());
    h.send({EngineCommand::Stop{}});
    auto finished = h.wait_for<EngineEvent::RecordingFinished>(30s);
    ASSERT_TRUE(finished) << ::testing::PrintToString(h.errors());
    EXPECT_GT(finished->video_frames, 0u);
    // The size is compared as soon as RecordingFinished arrives, so the file must have reached its
    // final length before that event is sent.
    EXPECT_EQ(finished->bytes_written, std::filesystem::file_size(finished->path));
    // Back to Idle with the preview running again.
    EXPECT_TRUE(h.wait_for<EngineEvent::StateChanged>());
}
