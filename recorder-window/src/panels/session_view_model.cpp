/*
 * Turns the session tracker and session snapshots into what the panels show: which view, which
 * words and colours, which buttons are enabled and where tiles go. It draws nothing, sends nothing
 * and changes none of its inputs, so each result holds only for the state it was built from. Small
 * predicates such as `me_host`, `not_ready_count` and `uploads_busy` feed the larger builders, so
 * a change in one reaches several texts and buttons.
 */
#include "trevalon/ui/panels/session_view_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "recorder_cloud/percent_encoding.h"
#include "recorder_support/text.h"

namespace trevalon::ui {

namespace p = palette;
using recorder_cloud::CaptureSession;
using recorder_cloud::CaptureSessionState;
using recorder_cloud::UploadState;

// Follows the French rule, where 0 and 1 are both singular: "0 joueur", "1 joueur", "2 joueurs".
std::string_view plural(std::uint64_t count) {
    return count >= 2 ? "s" : "";
}

// The order matters: an account is needed before a session counts, and upload activity replaces
// the lobby. The lobby view thus also serves recording, stopped and closed sessions.
SessionView session_view_for(const SessionTracker& tracker) {
    if (!tracker.account) return SessionView::SignIn;
    if (!tracker.session) return SessionView::Entry;
    return upload_indicator(tracker) ? SessionView::Uploads : SessionView::Lobby;
}

// Returns a pointer into `s`, valid only as long as its participant list is left alone; null when
// this player is not listed.
const recorder_cloud::Participant* my_participant(const CaptureSession& s) {
    for (const auto& participant : s.participants)
        if (participant.is_me) return &participant;
    return nullptr;
}

bool me_host(const CaptureSession& s) {
    const auto* me = my_participant(s);
    return me && me->is_host;
}

// The host is left out, having no ready button and thus no way to change that flag from the panel.
// An empty list gives 0, which reads as everyone ready.
std::size_t not_ready_count(const CaptureSession& s) {
    return static_cast<std::size_t>(std::count_if(
        s.participants.begin(), s.participants.end(),
        [](const auto& participant) { return !participant.is_host && !participant.is_ready; }));
}

namespace {}  // namespace

// Only this player's own uploads count, and one still pending counts as much as one being sent.
// Takes without an upload of theirs are ignored.
bool uploads_busy(const CaptureSession& s) {
    return std::any_of(s.takes.begin(), s.takes.end(), [](const auto& take) {
        const auto* mine = my_upload(take);
        return mine &&
               (mine->status == UploadState::Pending || mine->status == UploadState::Uploading);
    });
}

std::string trimmed_code(std::string_view code) {
    return std::string(recorder_support::trim(code));
}

// Spaces around the code do not count: " AB12 " can be joined, " AB1 " cannot. The test is on
// length alone, so the cloud may still refuse the code.
bool code_joinable(std::string_view code) {
    return recorder_support::trim(code).size() >= 4;
}

std::string players_title(const CaptureSession& s) {
    return fmt::format("Joueurs dans la session · {}", s.participants.size());
}

ColoredText players_header(const CaptureSession& s) {
    switch (s.status) {
        case CaptureSessionState::Lobby: {
            // The count excludes the host, so a host alone in the lobby sees "Tous prêts".
            std::size_t n = not_ready_count(s);
            if (n == 0) return {"Tous prêts", p::kMint};
            return {fmt::format("{} pas prêt{}", n, plural(n)), p::kAmber};
        }
        case CaptureSessionState::Recording:
            return {"Enregistrement en cours", p::kRose};
        case CaptureSessionState::Stopped:
            return {"Prise arrêtée", p::kAmber};
        case CaptureSessionState::Closed:
            break;
    }
    return {"Session fermée", p::kDim};
}

namespace {

ColoredText status_word(CaptureSessionState status, const recorder_cloud::Participant& who) {
    switch (status) {
        case CaptureSessionState::Lobby:
            if (who.is_host) return {"Hôte", p::kRose};
            if (who.is_ready) return {"Prêt", p::kMint};
            return {"Pas prêt", p::kDim};
        case CaptureSessionState::Recording:
        case CaptureSessionState::Stopped:
            // A capture origin is the sign that this player's recording has begun; until it
            // arrives the tile says so, even when the session itself is already recording.
            if (who.capture_origin_ms) return {"Enregistre", p::kRose};
            return {"Démarrage…", p::kAmber};
        case CaptureSessionState::Closed:
            break;
    }
    // An empty word is skipped by `player_grid`, so a closed session shows names only.
    return {"", p::kDim};
}

}  // namespace

std::vector<PlayerTile> player_tiles(const CaptureSession& s, float width) {
    std::vector<PlayerTile> tiles;
    // Without participants the column count would be 0 and the tile width a division by zero.
    if (s.participants.empty()) return tiles;
    float w = std::floor(width);
    // Fewer players than grid columns share the whole width, so their tiles are wider.
    std::size_t columns = std::min(s.participants.size(), kGridColumns);
    float t = std::floor(w / static_cast<float>(columns));
    for (std::size_t i = 0; i < s.participants.size(); ++i) {
        const auto& who = s.participants[i];
        std::size_t column = i % kGridColumns;
        // The last tile of a row runs to the right edge and absorbs what rounding left over: 500
        // wide in 3 columns gives tiles of 166, the last from 332 to 500. A player alone on a
        // later row gets all of it.
        bool last_of_row = column == kGridColumns - 1 || i + 1 == s.participants.size();
        PlayerTile tile;
        tile.row = i / kGridColumns;
        tile.x = static_cast<float>(column) * t;
        tile.end = last_of_row ? w : tile.x + t;
        tile.host = who.is_host;
        tile.name = who.is_me ? fmt::format("{} (vous)", who.username) : who.username;
        tile.word = status_word(s.status, who);
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

std::optional<ColoredText> detected_game_line(const CaptureSession& s) {
    if (!s.detected_game) return std::nullopt;
    const auto& g = *s.detected_game;
    // The plural follows the total, not the number who agree: "1/3 joueurs".
    return ColoredText{fmt::format("Jeu détecté : {} ({}/{} joueur{})", g.name, g.agreeing,
                                   g.players, plural(g.players)),
                       p::kMint};
}

SessionControls session_controls(const CaptureSession& s) {
    SessionControls c;
    bool host = me_host(s);
    bool busy = uploads_busy(s);
    bool lobby = s.status == CaptureSessionState::Lobby;
    c.leave_text = host ? "Fermer la session" : "Quitter la session";
    // A stopped or closed session can be left too, so that a stale one never traps the player.
    c.leave_enabled = !busy && s.status != CaptureSessionState::Recording;
    // Busy uploads hold the button back in every state but a take, where it is held anyway.
    c.leave_tooltip = busy && s.status != CaptureSessionState::Recording;
    // Stays unset for the host and outside the lobby, which removes the button. A guest not found
    // in the list gets false, the offer to become ready.
    if (!host && lobby) {
        const auto* me = my_participant(s);
        c.ready_toggle = me && me->is_ready;
    }
    switch (s.status) {
        case CaptureSessionState::Lobby:
            // Players who are not ready do not hold the host back; they only change this text and
            // its colour.
            if (!host)
                c.explanation = {"L'hôte lancera l'enregistrement pour tout le monde.", p::kWeak};
            else if (not_ready_count(s) > 0)
                c.explanation = {
                    "Tous les joueurs ne sont pas prêts. REC lance quand même tout le monde.",
                    p::kAmber};
            else
                c.explanation = {
                    "REC lance l'enregistrement au même instant chez tous les joueurs.", p::kWeak};
            break;
        case CaptureSessionState::Recording:
            c.explanation = {host ? "STOP arrête tous les joueurs."
                                  : "Enregistrement en cours, piloté par l'hôte.",
                             p::kWeak};
            break;
        case CaptureSessionState::Stopped:
            c.explanation = {host ? "Choisissez de publier ou non cette prise."
                                  : "L'hôte choisit de publier ou non cette prise.",
                             p::kWeak};
            break;
        case CaptureSessionState::Closed:
            break;
    }
    return c;
}

// Indices run from the end of the list backwards, at most three. With 5 takes, 4, 3 and 2 are
// shown under "3 dernières", followed by "+ 2 prises plus anciennes". A single take gets no
// header, as there is nothing to count.
TakesCard takes_card(const CaptureSession& s) {
    TakesCard card;
    std::size_t total = s.takes.size();
    std::size_t shown = std::min<std::size_t>(total, 3);
    if (total >= 2) card.header = fmt::format("{} dernière{}", shown, plural(shown));
    for (std::size_t i = 0; i < shown; ++i) card.shown.push_back(total - 1 - i);
    std::size_t older = total - shown;
    if (older > 0)
        card.older =
            fmt::format("+ {} prise{} plus ancienne{}", older, plural(older), plural(older));
    return card;
}

std::string review_url(std::string_view web_base, std::string_view review_id) {
    while (!web_base.empty() && web_base.back() == '/') web_base.remove_suffix(1);
    // The base has lost all its trailing slashes by now, so exactly one separates it from the
    // path. The id is encoded as a single segment, so a slash inside it cannot add a level.
    return fmt::format("{}/reviews/{}", web_base, recorder_cloud::encode_path_segment(review_id));
}

// `total` must not be 0; `upload_row` tests it first. `lrint` follows the current rounding mode,
// by default half to even, so 1 of 8 (12.5) gives 12.
long send_percent(std::uint64_t sent, std::uint64_t total) {
    float ratio = static_cast<float>(static_cast<double>(sent) / static_cast<double>(total));
    return std::lrint(ratio * 100.0f);
}

// Needs a session, and `at` throws for an index outside its takes. Exactly one state is chosen, in
// this order: a known progress entry, then finalising, then idle.
UploadRow upload_row(const SessionTracker& tracker, std::size_t take_index,
                     std::string_view web_base) {
    const auto& take = tracker.session->takes.at(take_index);
    UploadRow row;
    row.label = fmt::format("Prise {}", take_index + 1);
    row.title = take.title;
    if (!take.uploads.empty()) {
        // Counts the uploads of all players for this take, not just this player's.
        auto received = std::count_if(take.uploads.begin(), take.uploads.end(), [](const auto& u) {
            return u.status == UploadState::Uploaded;
        });
        row.received = fmt::format("{}/{} vidéos reçues", received, take.uploads.size());
    }
    const auto* mine = my_upload(take);
    std::uint64_t key = start_key(take.start_at_ms);
    bool no_local_file = !tracker.local_recordings.contains(key);
    // A pending upload without a local file has two meanings: if the take is the one scheduled
    // now, its file is still being finalised; otherwise the file is not on this machine, which the
    // idle branch reports.
    bool finalising = mine && mine->status == UploadState::Pending && no_local_file &&
                      tracker.scheduled_take && tracker.scheduled_take->start_key == key;
    // Has three cases: null when nothing is known of this upload, an empty optional when it waits
    // its turn, and a value once bytes are counted.
    const std::optional<UploadBytes>* progress = nullptr;
    if (mine && mine->pov_id) {
        auto it = tracker.upload_progress.find(*mine->pov_id);
        if (it != tracker.upload_progress.end()) progress = &it->second;
    }
    row.active = progress || finalising;
    if (progress && !progress->has_value()) {
        row.state = UploadRow::State::Queued;
    } else if (progress) {
        auto [sent, total] = **progress;
        row.state = UploadRow::State::Sending;
        // Without a total there is nothing to divide by, so the row shows neither percentage nor
        // bar. 25 of 100 gives "envoi… 25 %" and a fraction of 0.25.
        if (total > 0) {
            row.sending_text = fmt::format("envoi… {} %", send_percent(sent, total));
            row.fraction =
                static_cast<float>(static_cast<double>(sent) / static_cast<double>(total));
        } else {
            row.sending_text = "envoi…";
        }
    } else if (finalising) {
        row.state = UploadRow::State::Finalising;
    } else {
        // The review link and the player's own failure words belong to this state alone, so an
        // active upload hides both until it ends.
        row.state = UploadRow::State::Idle;
        if (take.review_id) row.review_url = review_url(web_base, *take.review_id);
        if (mine && mine->status == UploadState::Failed)
            row.own_word = ColoredText{"échec de l'envoi", p::kRose};
        else if (mine && mine->status == UploadState::Pending && no_local_file)
            row.own_word = ColoredText{"aucun fichier local", p::kAmber};
    }
    return row;
}

std::string clock_text(std::chrono::seconds elapsed) {
    // A time before the origin shows as 00:00. The hour appears only when reached: 3,599 s gives
    // 59:59 and 3,725 s gives 1:02:05.
    auto s = std::max<std::int64_t>(elapsed.count(), 0);
    if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string marker_time(std::chrono::nanoseconds since_origin) {
    // The cast truncates, so a marker at 1.9 s is listed at 00:01.
    return clock_text(std::chrono::duration_cast<std::chrono::seconds>(since_origin));
}

// `elapsed` is one value shared by all players who are recording, not a time measured for each.
// Without it their right-hand text stays unset, while those still starting keep theirs.
std::vector<MarkerPlayerRow> marker_player_rows(const CaptureSession& s,
                                                std::optional<std::chrono::nanoseconds> elapsed) {
    std::vector<MarkerPlayerRow> rows;
    for (const auto& who : s.participants) {
        MarkerPlayerRow row;
        row.name = who.username;
        row.host = who.is_host;
        row.recording = who.capture_origin_ms.has_value();
        if (who.is_host)
            row.suffix = who.is_me ? " · hôte, vous" : " · hôte";
        else if (who.is_me)
            row.suffix = " · vous";
        if (!row.recording)
            row.right = ColoredText{"Démarrage…", p::kAmber};
        else if (elapsed)
            row.right = ColoredText{
                clock_text(std::chrono::duration_cast<std::chrono::seconds>(*elapsed)), p::kWeak};
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string recording_players_heading(const CaptureSession& s) {
    // Uses the same sign as the rows, a capture origin, so the heading agrees with the number of
    // rows marked as recording.
    auto n = std::count_if(s.participants.begin(), s.participants.end(),
                           [](const auto& who) { return who.capture_origin_ms.has_value(); });
    return fmt::format("Joueurs · {} en enregistrement", n);
}

}  // namespace trevalon::ui
