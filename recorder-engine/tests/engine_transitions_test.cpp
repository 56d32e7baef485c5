// The order of the engine's events through whole transitions, an encoder that fails on its
// own, and what a shutdown during a recording logs and sends.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "engine_harness.h"
#include "recorder_engine/engine_runtime.h"
#include "recorder_support/log_pipeline.h"

using namespace recorder_engine;
using namespace recorder_engine::testing;
using namespace std::chrono_literals;

namespace {

// "StateChanged(Recording)", "RecordingStarted", "Error(...)", ... ; Progress and
// EncoderStarted are left out since their number depends on timing.
std::vector<std::string> names(const std::vector<EngineEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        // The generic lambda is compiled once for each kind of event. There is no final else, so a
        // kind that is not listed adds nothing to the result.
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                // if constexpr is required here: k.state and k.text exist only in some kinds, and
                // an ordinary if would not compile for the others.
                if constexpr (std::is_same_v<K, EngineEvent::StateChanged>)
                    out.push_back("StateChanged(" + std::string(debug_text(k.state)) + ")");
                else if constexpr (std::is_same_v<K, EngineEvent::Sources>)
                    out.push_back("Sources");
                else if constexpr (std::is_same_v<K, EngineEvent::Configured>)
                    out.push_back("Configured");
                else if constexpr (std::is_same_v<K, EngineEvent::RecordingStarted>)
                    out.push_back("RecordingStarted");
                else if constexpr (std::is_same_v<K, EngineEvent::RecordingFinished>)
                    out.push_back("RecordingFinished");
                else if constexpr (std::is_same_v<K, EngineEvent::Error>)
                    out.push_back("Error(" + k.text + ")");
            },
            e.kind);
    }
    return out;
}

}  // namespace

// Compares the full list of events, so an extra, missing or swapped one fails the test. Configured
// comes before the return to Idle, whereas RecordingStarted comes after the change to Recording.
TEST(EngineTransitions, ConfigureStartStopInOrderAndRefusalsWhileStopping) {
    REQUIRE_DESKTOP(Display);
    EngineHarness h;
    auto config = monitor_config(fresh_dir("transitions"));
    ASSERT_TRUE(config.video_source);
    h.send({EngineCommand::Configure{config}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    ASSERT_TRUE(h.wait_for<EngineEvent::StateChanged>());
    h.send({EngineCommand::Start{}});
    ASSERT_TRUE(h.wait_for<EngineEvent::RecordingStarted>());
    std::this_thread::sleep_for(500ms);
    // Sent together: the engine handles them one by one, the encoder still draining.
    h.send({EngineCommand::Stop{}});
    // These two must be handled before the encoder has finished, because their refusals name the
    // state Stopping and are expected ahead of RecordingFinished.
    h.send({EngineCommand::Stop{}});
    h.send({EngineCommand::Configure{config}});
    ASSERT_TRUE(h.wait_for<EngineEvent::RecordingFinished>(30s))
        << ::testing::PrintToString(h.errors());
    // wait_for passes over events of other kinds. The changes to Recording and Stopping went by
    // during the earlier waits, so this one picks up the Idle that follows RecordingFinished.
    auto back = h.wait_for<EngineEvent::StateChanged>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->state, RecordingState::Idle);
    EXPECT_EQ(names(h.events()),
              (std::vector<std::string>{
                  "StateChanged(Configuring)", "Configured", "StateChanged(Idle)",
                  "StateChanged(Recording)", "RecordingStarted", "StateChanged(Stopping)",
                  "Error(commande « stop » impossible dans l'état Stopping)",
                  "Error(commande « configure » impossible dans l'état Stopping)",
                  "RecordingFinished", "StateChanged(Idle)"}));
}

TEST(EngineTransitions, AnEncoderFailingOnItsOwnEndsTheRecordingAndBringsThePreviewBack) {
    REQUIRE_DESKTOP(Display);
    EngineHarness h;
    auto dir = fresh_dir("encoder-fails");
    auto config = monitor_config(dir);
    ASSERT_TRUE(config.video_source);
    h.send({EngineCommand::Configure{config}});
    ASSERT_TRUE(h.wait_for<EngineEvent::Configured>());
    ASSERT_TRUE(h.wait_for<EngineEvent::StateChanged>());
    // The folder vanishes after the configuration: the encoder cannot open its file.
    std::filesystem::remove_all(dir);
    h.send({EngineCommand::Start{}});
    // The failure shows up only after the recording was announced: the list below has
    // RecordingStarted before the error, and no RecordingFinished, since there is no file to
    // report.
    auto error = h.wait_for<EngineEvent::Error>(15s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, "enregistrement interrompu : FFmpeg : No such file or directory");
    auto idle = h.wait_for<EngineEvent::StateChanged>();
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->state, RecordingState::Idle);
    EXPECT_EQ(names(h.events()),
              (std::vector<std::string>{
                  "StateChanged(Configuring)", "Configured", "StateChanged(Idle)",
                  "StateChanged(Recording)", "RecordingStarted",
                  "Error(enregistrement interrompu : FFmpeg : No such file or directory)",
                  "StateChanged(Idle)"}));

    // The preview runs again, and the engine is Idle. Its capture restarts first, which takes
    // more than a few frames on a loaded machine.
    const auto generation = h.engine().preview_slot().generation();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for the generation to move instead of sleeping for a fixed time, so a fast machine
    // goes on within about 20 ms of the first new picture. A still screen does not block this,
    // because the first picture from a restarted capture raises the generation even if it looks
    // the same.
    while (h.engine().preview_slot().generation() == generation &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GT(h.engine().preview_slot().generation(), generation);
    h.send({EngineCommand::Stop{}});
    auto refused = h.wait_for<EngineEvent::Error>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, "commande « stop » impossible dans l'état Idle");
}

// Drives EngineRuntime directly so that the test keeps the receiving end of the events and can
// still read it once the engine's thread has ended.
TEST(EngineTransitions, ShutdownDuringARecordingFinishesTheFileLogsItAndSendsNothing) {
    REQUIRE_DESKTOP(Display);
    auto [cmd_tx, cmd_rx] = recorder_support::unbounded_channel<EngineCommand>();
    auto [ev_tx, ev_rx] = recorder_support::unbounded_channel<EngineEvent>();
    EngineRuntime runtime(std::move(ev_tx), std::make_shared<recorder_capture::AudioControls>(),
                          std::make_shared<recorder_capture::AudioLevels>(),
                          std::make_shared<PreviewSlot>(), recorder_support::no_wake());
    std::thread engine([&, &cmd_rx = cmd_rx] { runtime.run(cmd_rx); });

    auto wait_started = [&ev_rx = ev_rx]() -> std::optional<EngineEvent::RecordingStarted> {
        // One deadline covers the whole wait, however many events come first. With a new 15 s for
        // each event, a steady flow of Progress could keep the loop going without end.
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (auto e = ev_rx.recv_until(deadline))
            if (auto* s = std::get_if<EngineEvent::RecordingStarted>(&e->kind)) return *s;
        return std::nullopt;
    };
    cmd_tx.send({EngineCommand::Configure{monitor_config(fresh_dir("shutdown"))}});
    // Sent without waiting for Configured: the engine takes commands in order, so the
    // configuration is applied before Start is looked at.
    cmd_tx.send({EngineCommand::Start{}});
    auto started = wait_started();
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(1s);
    cmd_tx.send({EngineCommand::Shutdown{}});
    // Once the thread has ended nothing more can be sent, so emptying the channel without waiting
    // gives the complete list.
    engine.join();

    std::vector<EngineEvent> after;
    while (auto e = ev_rx.try_recv()) after.push_back(std::move(*e));
    // wait_started consumed everything up to RecordingStarted, so these events came later.
    // Progress and EncoderStarted are normal during the second of recording and names() leaves
    // them out; any other kind fails the test.
    for (const auto& n : names(after)) ADD_FAILURE() << "sent at shutdown: " << n;
    EXPECT_GT(std::filesystem::file_size(started->path), 0u);

    std::vector<std::string> lines;
    // RecentLogs is shared by the whole process and may hold lines from earlier tests, so only the
    // runtime's own lines are kept and only the last two are examined.
    for (const auto& line : recorder_support::log::RecentLogs::instance().snapshot())
        if (line.find("recorder_engine::runtime") != std::string::npos) lines.push_back(line);
    // Must be an ASSERT: with a single line, size() - 2 would wrap around to a huge index in the
    // checks below.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find(
                  "INFO recorder_engine::runtime: enregistrement finalisé à la fermeture"),
              std::string::npos)
        << lines[lines.size() - 2];
    // The path ties the line to this recording, since an earlier shutdown could have logged the
    // same words.
    EXPECT_NE(lines[lines.size() - 2].find(started->path.string()), std::string::npos);
    EXPECT_NE(lines.back().find("INFO recorder_engine::runtime: engine arrêté"), std::string::npos)
        << lines.back();
}
