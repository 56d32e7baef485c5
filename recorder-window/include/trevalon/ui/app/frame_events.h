// What one frame does with the workers' and the hotkey's messages, without drawing: the
// state each event changes, the notices it gives (in order) and the commands it sends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recorder_cloud/cloud_messages.h"
#include "recorder_engine/messages.h"
#include "recorder_support/clock.h"
#include "trevalon/marker_hotkey.h"

namespace trevalon::ui {

class App;

// Applies the cloud events in order; the notice texts they produce, in order.
std::vector<std::string> handle_cloud_events(App& app,
                                             const std::vector<recorder_cloud::CloudEvent>& events);

// The presses of the registered marker hotkey, in order; all others are dropped.
std::vector<std::uint64_t> marker_presses(const HotkeyState& hotkey,
                                          const std::vector<HotkeyEvent>& events);

// Applies one engine event (after the tracker saw it); notices are pushed at `now`.
void handle_engine_event(App& app, const recorder_engine::EngineEvent& event,
                         recorder_support::Instant now);

// Sends the chosen source's game hint to the service when it is new for the session.
void send_game_hint(App& app);

// The hint of the chosen video source: none when nothing is chosen, it is not listed, or it
// has none (a monitor).
std::optional<recorder_cloud::GameHint> chosen_game_hint(App& app);

}  // namespace trevalon::ui
