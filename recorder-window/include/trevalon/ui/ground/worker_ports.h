// The application object's view of the two workers, so that tests can start fakes in
// place of the real engine and cloud threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "recorder_capture/records.h"
#include "recorder_cloud/cloud_messages.h"
#include "recorder_cloud/endpoints.h"
#include "recorder_engine/messages.h"
#include "recorder_engine/preview_slot.h"
#include "recorder_support/wake.h"

namespace trevalon::ui {

// Releasing a port releases its worker: Shutdown, then a join without a time limit.
class EnginePort {
  public:
    virtual ~EnginePort() = default;
    virtual void send(recorder_engine::EngineCommand command) = 0;
    virtual std::optional<recorder_engine::EngineEvent> try_recv() = 0;
    virtual recorder_engine::PreviewSlot* preview_slot() = 0;  // none in fakes
    virtual const recorder_capture::AudioLevels* levels() const = 0;
};

class CloudPort {
  public:
    virtual ~CloudPort() = default;
    virtual void send(recorder_cloud::CloudCommand command) = 0;
    virtual std::optional<recorder_cloud::CloudEvent> try_recv() = 0;
    virtual const recorder_cloud::Endpoints& endpoints() const = 0;
};

struct WorkerFactories {
    std::function<std::unique_ptr<EnginePort>(recorder_support::WakeFn)> spawn_engine;
    std::function<std::unique_ptr<CloudPort>(recorder_cloud::Endpoints, recorder_support::WakeFn)>
        spawn_cloud;
    std::function<recorder_cloud::Endpoints()> endpoints;

    // The real engine and cloud threads, the endpoints from the environment.
    static WorkerFactories real();
};

}  // namespace trevalon::ui
