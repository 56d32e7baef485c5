// The publish dialog's decisions without drawing: when it shows, the game line, the debounced
// catalogue search, the search entries, and what publishing or discarding changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recorder_cloud/cloud_messages.h"
#include "recorder_support/clock.h"
#include "trevalon/session_tracker.h"
#include "trevalon/ui/panels/session_view_model.h"

namespace trevalon::ui {

inline constexpr auto kSearchDebounce = std::chrono::milliseconds(300);
inline constexpr std::size_t kFreeGameNameChars = 120;

// The host's own session is stopped (the first participant marked as this player decides).
bool publish_dialog_open(const SessionTracker& tracker);

ColoredText game_line(const std::optional<recorder_cloud::PublishGame>& choice,
                      const std::optional<recorder_cloud::DetectedGame>& detected);

// One frame of the search box: `changed` when the text changed in this frame. Returns the
// query to send now, if any; `repaint_after` is set while the delay still runs.
struct SearchStep {
    std::optional<std::string> send;
    std::optional<recorder_support::Duration> repaint_after;
};
SearchStep step_search(GameSearch& search, bool changed, recorder_support::Instant now);

struct SearchEntry {
    std::string label;
    bool free_name = false;  // drawn in the weak colour
    recorder_cloud::PublishGame pick;
};
std::vector<SearchEntry> search_entries(const GameSearch& search);

// A pick replaces the choice and closes the search.
void pick_game(SessionTracker& tracker, recorder_cloud::PublishGame game);
// "Reprendre le jeu détecté": no explicit choice, search closed.
void use_detected_game(SessionTracker& tracker);

bool title_ok(const SessionTracker& tracker);

// Tracks one dialog's sends so that the title and the choice survive a failed publish: they
// are forgotten only once the dialog closes because the service moved the take on. Until the
// service answers a publish, neither button takes a click (a double click published twice).
struct PublishDialogState {
    bool was_open = false;
    bool publish_sent = false;
    bool awaiting_answer = false;
};

// The Publish command when the title is not blank and no publish awaits its answer; the search
// closes.
std::optional<recorder_cloud::command::Publish> take_publish(SessionTracker& tracker,
                                                             PublishDialogState& state);
// The Discard command; the choice is dropped and the search closes, the title stays.
recorder_cloud::command::Discard take_discard(SessionTracker& tracker);
// Called every frame with the open condition; a dialog that closes ends the wait.
void note_dialog_open(SessionTracker& tracker, PublishDialogState& state, bool open);
// Called with every cloud event: an error is the answer to a failed publish.
void note_cloud_event(PublishDialogState& state, const recorder_cloud::CloudEvent& event);

}  // namespace trevalon::ui
