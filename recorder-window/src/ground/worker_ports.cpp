/*
 * Connects the window's engine and cloud ports to handles that spawn the real workers. Each
 * adapter owns one handle: commands are moved into it, and events are taken out with try_recv. The
 * factories return the adapters as interface pointers, so their callers depend on the ports alone.
 */
#include "trevalon/ui/ground/worker_ports.h"

#include "recorder_cloud/cloud_handle.h"
#include "recorder_engine/engine_handle.h"

namespace trevalon::ui {

namespace {

class RealEngine final : public EnginePort {
  public:
    // Spawns as part of construction, so a port exists only with its handle, and the wake function
    // is moved on to that handle.
    explicit RealEngine(recorder_support::WakeFn wake)
        : handle_(recorder_engine::EngineHandle::spawn(std::move(wake))) {}
    void send(recorder_engine::EngineCommand command) override { handle_.send(std::move(command)); }
    std::optional<recorder_engine::EngineEvent> try_recv() override { return handle_.try_recv(); }
    // The address of a reference the handle returns, so this port never gives null.
    recorder_engine::PreviewSlot* preview_slot() override { return &handle_.preview_slot(); }
    const recorder_capture::AudioLevels* levels() const override { return &handle_.levels(); }

  private:
    recorder_engine::EngineHandle handle_;
};

class RealCloud final : public CloudPort {
  public:
    RealCloud(recorder_cloud::Endpoints endpoints, recorder_support::WakeFn wake)
        : handle_(recorder_cloud::CloudHandle::spawn(std::move(endpoints), std::move(wake))) {}
    void send(recorder_cloud::CloudCommand command) override { handle_.send(std::move(command)); }
    std::optional<recorder_cloud::CloudEvent> try_recv() override { return handle_.try_recv(); }
    const recorder_cloud::Endpoints& endpoints() const override { return handle_.endpoints(); }

  private:
    recorder_cloud::CloudHandle handle_;
};

}  // namespace

WorkerFactories WorkerFactories::real() {
    WorkerFactories f;
    // Building the factories spawns nothing; each call of this one creates a separate engine port,
    // which the caller owns.
    f.spawn_engine = [](recorder_support::WakeFn wake) -> std::unique_ptr<EnginePort> {
        return std::make_unique<RealEngine>(std::move(wake));
    };
    f.spawn_cloud = [](recorder_cloud::Endpoints endpoints,
                       recorder_support::WakeFn wake) -> std::unique_ptr<CloudPort> {
        return std::make_unique<RealCloud>(std::move(endpoints), std::move(wake));
    };
    // from_env runs at each call, not while the factories are built.
    f.endpoints = [] { return recorder_cloud::Endpoints::from_env(); };
    return f;
}

}  // namespace trevalon::ui
