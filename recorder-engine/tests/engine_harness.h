// A running engine for tests: collects its events and waits for a given kind of event.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "desktop_fixtures/require_desktop.h"
#include "recorder_capture/source_list.h"
#include "recorder_engine/engine_handle.h"

namespace recorder_engine::testing {

class EngineHarness {
  public:
    EngineHarness()
        : engine_(
              std::make_unique<EngineHandle>(EngineHandle::spawn(recorder_support::no_wake()))) {}

    EngineHandle& engine() { return *engine_; }
    void send(EngineCommand c) { engine_->send(std::move(c)); }
    // Releases the engine (Shutdown and join).
    void release() { engine_.reset(); }

    // Takes events until one of kind K arrives (returned), or the time runs out.
    template <class K>
    std::optional<K> wait_for(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            while (auto e = engine_->try_recv()) {
                events_.push_back(*e);
                if (auto* k = std::get_if<K>(&e->kind)) return *k;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    // Starts a take, stops it after `length` and waits for its end.
    std::optional<EngineEvent::RecordingFinished> record_for(std::chrono::milliseconds length) {
        send({EngineCommand::Start{}});
        if (!wait_for<EngineEvent::RecordingStarted>()) return std::nullopt;
        std::this_thread::sleep_for(length);
        send({EngineCommand::Stop{}});
        return wait_for<EngineEvent::RecordingFinished>(std::chrono::seconds(30));
    }

    // Every event taken so far, oldest first.
    const std::vector<EngineEvent>& events() const { return events_; }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (auto* err = std::get_if<EngineEvent::Error>(&e.kind)) out.push_back(err->text);
        return out;
    }

  private:
    std::unique_ptr<EngineHandle> engine_;
    std::vector<EngineEvent> events_;
};

// A configuration recording the first monitor of this desktop, silent, into `dir`.
inline recording_config::RecordingConfig monitor_config(const std::filesystem::path& dir) {
    recording_config::RecordingConfig config;
    config.output_dir = dir;
    auto list = recorder_capture::list_sources();
    if (list.ok() && !list->video_sources.empty())
        config.video_source = list->video_sources.front().source;
    config.codec = recording_config::VideoCodec::H264;
    return config;
}

// A fresh folder under the test's temporary directory.
inline std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("trevalon-engine-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace recorder_engine::testing
