/*
 * Holds the publish dialog's rules without any drawing: when it is open, how the game is worded,
 * when a search is sent and what a publish or discard changes. The choices live in the
 * SessionTracker, while PublishDialogState tracks one publish from take_publish until an error
 * event or the closing of the dialog. An empty publish_game means that the detected game applies,
 * which differs from an explicit choice of no game.
 */
#include "trevalon/ui/dialogs/publish_model.h"

#include <fmt/format.h>

#include "recorder_support/text.h"

namespace trevalon::ui {

namespace p = palette;
using recorder_cloud::PublishGame;

bool publish_dialog_open(const SessionTracker& tracker) {
    return tracker.session &&
           tracker.session->status == recorder_cloud::CaptureSessionState::Stopped &&
           me_host(*tracker.session);
}

ColoredText game_line(const std::optional<PublishGame>& choice,
                      const std::optional<recorder_cloud::DetectedGame>& detected) {
    if (!choice) {
        if (!detected) return {"Aucun jeu détecté (le jeu de l'équipe s'il y en a un)", p::kDim};
        return {fmt::format("{} · détecté chez {}/{} joueur{}", detected->name, detected->agreeing,
                            detected->players, plural(detected->players)),
                p::kMint};
    }
    return std::visit(
        [](const auto& g) -> ColoredText {
            using T = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<T, PublishGame::Catalog>)
                return {g.name, p::kText};
            else if constexpr (std::is_same_v<T, PublishGame::Custom>)
                return {fmt::format("{} (nom libre)", g.name), p::kText};
            else
                return {"Aucun jeu", p::kDim};
        },
        choice->choice);
}

// Each edit restarts the wait. If the debounce were 300 ms, a call 100 ms after the last edit
// would send nothing and ask for a repaint in 200 ms.
SearchStep step_search(GameSearch& search, bool changed, recorder_support::Instant now) {
    SearchStep step;
    if (changed) search.last_edit = now;
    if (!search.last_edit) return step;
    auto waited = now - *search.last_edit;
    if (waited < kSearchDebounce) {
        step.repaint_after = kSearchDebounce - waited;
        return step;
    }
    // Clearing the edit time makes a burst of edits end in at most one query; later calls return
    // early until the next edit.
    search.last_edit.reset();
    std::string q(recorder_support::trim(search.text));
    // Typing a letter and deleting it again gives back the text last sent, so no second query goes
    // out.
    if (recorder_support::count_chars(q) >= 2 && q != search.last_sent) {
        search.last_sent = q;
        step.send = std::move(q);
    }
    return step;
}

std::vector<SearchEntry> search_entries(const GameSearch& search) {
    std::vector<SearchEntry> entries;
    std::string_view q = recorder_support::trim(search.text);
    // Results are listed only while the trimmed text is the one they were asked for, so an older
    // query's games don't appear under new text.
    if (search.last_sent == q) {
        for (const auto& game : search.results) {
            std::string label = game.release_year
                                    ? fmt::format("{} ({})", game.name, *game.release_year)
                                    : game.name;
            entries.push_back(
                {std::move(label), false, PublishGame{PublishGame::Catalog{game.id, game.name}}});
        }
    }
    // The free name comes last, after the catalog games. Its label shows the whole query, but the
    // pick is cut to kFreeGameNameChars.
    if (!q.empty())
        entries.push_back({fmt::format("Utiliser « {} » comme nom de jeu", q), true,
                           PublishGame{PublishGame::Custom{
                               recorder_support::truncate_chars(q, kFreeGameNameChars)}}});
    return entries;
}

void pick_game(SessionTracker& tracker, PublishGame game) {
    tracker.publish_game = std::move(game);
    tracker.game_search.reset();
}

void use_detected_game(SessionTracker& tracker) {
    tracker.publish_game.reset();
    tracker.game_search.reset();
}

bool title_ok(const SessionTracker& tracker) {
    return !recorder_support::trim(tracker.publish_title).empty();
}

// Refuses a blank title or a second publish before the first is answered. The title and game stay
// in the tracker, so after an error the host can try again without retyping them.
std::optional<recorder_cloud::command::Publish> take_publish(SessionTracker& tracker,
                                                             PublishDialogState& state) {
    if (!title_ok(tracker) || state.awaiting_answer) return std::nullopt;
    tracker.game_search.reset();
    state.publish_sent = true;
    state.awaiting_answer = true;
    return recorder_cloud::command::Publish{
        std::string(recorder_support::trim(tracker.publish_title)), tracker.publish_game};
}

// Drops the game choice and the search but leaves the title in place.
recorder_cloud::command::Discard take_discard(SessionTracker& tracker) {
    tracker.publish_game.reset();
    tracker.game_search.reset();
    return {};
}

void note_dialog_open(SessionTracker& tracker, PublishDialogState& state, bool open) {
    // Clears the fields only when the dialog goes from open to closed after a publish was sent;
    // closing after a discard alone keeps the title.
    if (state.was_open && !open && state.publish_sent) {
        tracker.publish_title.clear();
        tracker.publish_game.reset();
        state.publish_sent = false;
    }
    if (!open) state.awaiting_answer = false;
    state.was_open = open;
}

// Only an error unlocks the buttons while the dialog is still open; otherwise note_dialog_open
// does so once it closes.
void note_cloud_event(PublishDialogState& state, const recorder_cloud::CloudEvent& event) {
    if (std::holds_alternative<recorder_cloud::event::Error>(event)) state.awaiting_answer = false;
}

}  // namespace trevalon::ui
