// Starting and stopping the "cloud" thread, and the thread's body.
#include "recorder_cloud/cloud_handle.h"

#include <unistd.h>

#include <cstdlib>

#include "recorder_cloud/cloud_worker.h"
#include "recorder_cloud/token_store.h"

namespace recorder_cloud {

// Runs the cloud worker on a named thread and gives its owner a handle with two channels: commands
// go in, events come out. The thread body adds a third channel for results of background threads,
// loads the stored token and stays in the worker loop until that ends. Destroying the handle ends
// the loop and waits for the thread.
void cloud_thread_main(Endpoints endpoints, recorder_support::Receiver<CloudCommand> commands,
                       recorder_support::Sender<CloudEvent> event_tx,
                       recorder_support::WakeFn wake) {
    auto [background_tx, background_rx] = recorder_support::unbounded_channel<BackgroundResult>();
    // Has to come before the worker is built, since that moves the endpoints away.
    std::optional<std::string> token = load_token(endpoints);
    CloudWorker worker(std::move(endpoints), std::move(token), std::move(event_tx),
                       std::move(background_tx), std::move(wake));
    run_cloud_worker(worker, commands, background_rx);
}

CloudHandle CloudHandle::spawn(Endpoints endpoints, recorder_support::WakeFn wake) {
    auto [command_tx, command_rx] = recorder_support::unbounded_channel<CloudCommand>();
    auto [event_tx, event_rx] = recorder_support::unbounded_channel<CloudEvent>();
    auto receiver =
        std::make_shared<recorder_support::Receiver<CloudCommand>>(std::move(command_rx));
    auto sender = std::make_shared<recorder_support::Sender<CloudEvent>>(std::move(event_tx));
    auto thread = recorder_support::spawn_named(
        "cloud", [endpoints, receiver, sender, wake = std::move(wake)]() mutable {
            cloud_thread_main(endpoints, std::move(*receiver), std::move(*sender), wake);
        });
    if (!thread.ok()) {
        std::string text = "impossible de lancer le thread cloud : " + thread.error() + "\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        std::exit(1);
    }
    // Drops this function's share, leaving the channel ends to the thread.
    receiver.reset();
    sender.reset();

    CloudHandle handle;
    handle.commands_ = std::move(command_tx);
    handle.events_ = std::move(event_rx);
    handle.endpoints_ = std::move(endpoints);
    handle.thread_ = std::move(*thread);
    return handle;
}

CloudHandle::~CloudHandle() {
    // The Shutdown must precede the join, which would otherwise wait for a loop that is still
    // running. A network call in progress delays the join until it returns.
    commands_.send(command::Shutdown{});
    thread_.join();
}

void CloudHandle::send(CloudCommand command) {
    commands_.send(std::move(command));
}

std::optional<CloudEvent> CloudHandle::try_recv() {
    return events_.try_recv();
}

}  // namespace recorder_cloud
