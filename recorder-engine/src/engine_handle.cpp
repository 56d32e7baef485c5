/*
 * Runs the engine on its own thread and gives the caller the other end of its two channels:
 * commands go in, events come out. Preview pictures and audio levels bypass the channels and pass
 * through objects that both sides share. Destroying the handle asks for a shutdown and waits for
 * the thread, which can take as long as the encoder needs to finish a running take.
 */
#include "recorder_engine/engine_handle.h"

#include <unistd.h>

#include <cstdlib>

#include "recorder_engine/engine_runtime.h"

namespace recorder_engine {

EngineHandle EngineHandle::spawn(recorder_support::WakeFn wake) {
    auto [command_tx, command_rx] = recorder_support::unbounded_channel<EngineCommand>();
    auto [event_tx, event_rx] = recorder_support::unbounded_channel<EngineEvent>();
    auto slot = std::make_shared<PreviewSlot>();
    auto levels = std::make_shared<recorder_capture::AudioLevels>();
    auto controls = std::make_shared<recorder_capture::AudioControls>();

    auto runtime = std::make_shared<EngineRuntime>(std::move(event_tx), controls, levels, slot,
                                                   std::move(wake));
    auto receiver =
        std::make_shared<recorder_support::Receiver<EngineCommand>>(std::move(command_rx));
    auto thread = recorder_support::spawn_named("engine", [runtime, receiver]() mutable {
        runtime->run(*receiver);
        runtime.reset();  // closes the event channel from the engine's side
        receiver.reset();
    });
    if (!thread.ok()) {
        std::string text = "impossible de lancer le thread engine : " + thread.error() + "\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        std::exit(1);
    }
    // Leaves the engine thread as the owner, so that the runtime is destroyed there once its loop
    // ends.
    runtime.reset();
    receiver.reset();

    EngineHandle handle;
    handle.commands_ = std::move(command_tx);
    handle.events_ = std::move(event_rx);
    handle.preview_slot_ = std::move(slot);
    handle.levels_ = std::move(levels);
    handle.thread_ = std::move(*thread);
    return handle;
}

EngineHandle::~EngineHandle() {
    commands_.send(EngineCommand{EngineCommand::Shutdown{}});
    thread_.join();
}

void EngineHandle::send(EngineCommand command) {
    commands_.send(std::move(command));
}

std::optional<EngineEvent> EngineHandle::try_recv() {
    // Returns at once, with nothing when no event is waiting.
    return events_.try_recv();
}

}  // namespace recorder_engine
