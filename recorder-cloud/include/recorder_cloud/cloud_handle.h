// The owner's side of the cloud worker: starts the "cloud" thread, sends it commands, takes
// its events without waiting, and stops it when released.
#pragma once

#include <optional>

#include "recorder_cloud/cloud_messages.h"
#include "recorder_cloud/endpoints.h"
#include "recorder_support/channel.h"
#include "recorder_support/thread.h"
#include "recorder_support/wake.h"

namespace recorder_cloud {

class CloudHandle {
  public:
    // The program stops with "impossible de lancer le thread cloud" when the thread cannot
    // be created.
    static CloudHandle spawn(Endpoints endpoints, recorder_support::WakeFn wake);

    CloudHandle(CloudHandle&&) noexcept = default;
    CloudHandle& operator=(CloudHandle&&) = delete;
    // Sends Shutdown and waits for the cloud thread; its short-lived threads run on alone.
    ~CloudHandle();

    // Never blocks; dropped silently once the worker has ended.
    void send(CloudCommand command);
    // The next waiting event, without waiting; nothing when none waits or the worker ended.
    std::optional<CloudEvent> try_recv();
    const Endpoints& endpoints() const { return endpoints_; }

  private:
    CloudHandle() = default;
    recorder_support::Sender<CloudCommand> commands_;
    recorder_support::Receiver<CloudEvent> events_;
    Endpoints endpoints_;
    recorder_support::NamedThread thread_;
};

inline CloudHandle spawn_cloud(Endpoints endpoints, recorder_support::WakeFn wake) {
    return CloudHandle::spawn(std::move(endpoints), std::move(wake));
}

}  // namespace recorder_cloud
