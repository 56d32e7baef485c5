// The owner's side of the engine: starts the "engine" thread, sends it commands, takes its
// events and the newest preview picture, and stops it when released.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "recorder_capture/records.h"
#include "recorder_engine/messages.h"
#include "recorder_engine/preview_slot.h"
#include "recorder_support/channel.h"
#include "recorder_support/thread.h"
#include "recorder_support/wake.h"

namespace recorder_engine {

class EngineHandle {
  public:
    // Starts the engine in Idle; the program stops with "impossible de lancer le thread
    // engine" when the thread cannot be created.
    static EngineHandle spawn(recorder_support::WakeFn wake);

    EngineHandle(EngineHandle&&) noexcept = default;
    EngineHandle& operator=(EngineHandle&&) = delete;
    // Sends Shutdown and waits for the thread: a running recording is finished on disk.
    ~EngineHandle();

    // Never blocks; dropped silently once the engine has ended.
    void send(EngineCommand command);
    // The next waiting event, without waiting; nothing when none waits or the engine ended.
    std::optional<EngineEvent> try_recv();

    std::optional<std::pair<std::uint64_t, recorder_capture::VideoFrame>> latest_preview(
        std::uint64_t last_generation) const {
        return preview_slot_->latest(last_generation);
    }
    PreviewSlot& preview_slot() { return *preview_slot_; }
    const recorder_capture::AudioLevels& levels() const { return *levels_; }

  private:
    EngineHandle() = default;
    recorder_support::Sender<EngineCommand> commands_;
    recorder_support::Receiver<EngineEvent> events_;
    std::shared_ptr<PreviewSlot> preview_slot_;
    std::shared_ptr<recorder_capture::AudioLevels> levels_;
    recorder_support::NamedThread thread_;
};

}  // namespace recorder_engine
