// What the session panel, the upload rows, the players and markers list and the publish
// dialog show and send, from tracker states built by hand, on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "recorder_support/text.h"
#include "trevalon/ui/dialogs/publish_model.h"
#include "trevalon/ui/panels/session_view_model.h"

namespace trevalon::ui {
namespace {

using namespace std::chrono_literals;
using recorder_cloud::CaptureSession;
using recorder_cloud::CaptureSessionState;
using recorder_cloud::Participant;
using recorder_cloud::PublishGame;
using recorder_cloud::Take;
using recorder_cloud::TakeUpload;
using recorder_cloud::UploadState;
namespace p = palette;

// Builds a list entry whose id and user id both derive from the name. No capture origin is set, so
// the player counts as not yet recording until a test fills capture_origin_ms.
Participant player(std::string name, bool host = false, bool me = false, bool ready = false) {
    Participant who;
    who.id = "p-" + name;
    who.user_id = "u-" + name;
    // The move comes after both ids are built, since it leaves name in an unspecified state.
    who.username = std::move(name);
    who.is_host = host;
    who.is_me = me;
    who.is_ready = ready;
    return who;
}

// Lobby is the default status, and takes and detected game stay empty until a test adds them. The
// fixed id "s1" matters to the upload rows test, whose ScheduledTake must name the same session.
CaptureSession session_of(std::vector<Participant> players,
                          CaptureSessionState status = CaptureSessionState::Lobby) {
    CaptureSession s;
    s.id = "s1";
    s.status = status;
    s.participants = std::move(players);
    return s;
}

// Signed in as "ana" but with no session. Tests may still mark a player called "h" as their own:
// ownership there comes from the is_me flag, not from comparing user ids with this account.
SessionTracker signed_in_tracker() {
    SessionTracker t;
    t.account = recorder_cloud::UserInfo{"u-ana", "ana"};
    return t;
}

// Checks precedence: a missing account wins over a held session, then a missing session gives
// Entry, and only with both present does the upload progress map choose between Lobby and Uploads.
TEST(SessionPanelView, FollowsAccountSessionAndUploadIndicator) {
    SessionTracker t;
    t.session = session_of({player("ana", true, true)});
    EXPECT_EQ(session_view_for(t), SessionView::SignIn) << "signed out with a session held";
    t = signed_in_tracker();
    EXPECT_EQ(session_view_for(t), SessionView::Entry);
    t.session = session_of({player("ana", true, true)});
    EXPECT_EQ(session_view_for(t), SessionView::Lobby);
    // The session holds no take with this id, so an entry in the map is enough to switch the view.
    t.upload_progress["pov-1"] = UploadBytes{10, 100};
    EXPECT_EQ(session_view_for(t), SessionView::Uploads);
    t.upload_progress.clear();
    EXPECT_EQ(session_view_for(t), SessionView::Lobby) << "back to the lobby once sent";
}

// Length is measured in UTF-8 bytes, so "éè" passes with 2 x 2 = 4 while "ABC" fails with 3. The
// no-break space must be trimmed too: it takes two bytes and would otherwise lift "ABC" over the
// limit. The trimmed text is checked for refused codes as well.
TEST(SessionPanelView, JoinNeedsFourBytesAfterTrimming) {
    struct Case {
        std::string code;
        bool joinable;
        std::string sent;
    } cases[] = {
        {"  ABCD \t", true, "ABCD"}, {"ABC", false, "ABC"}, {"\u00a0 ABC   \n", false, "ABC"},
        {"éè", true, "éè"},  // two letters of two bytes each
        {"é", false, "é"},           {"", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_joinable(c.code), c.joinable) << c.code;
        EXPECT_EQ(trimmed_code(c.code), c.sent) << c.code;
    }
}

// In the lobby the count covers participants who are neither host nor ready. A host who is not
// ready still gives "Tous prêts", and the local player counts like any other joiner, which makes
// three in the third case. In the other states readiness plays no part and the status alone picks
// text and colour.
TEST(SessionPanelView, PlayersHeaderCountsJoinersOnlyWithPlural) {
    struct Case {
        std::vector<Participant> players;
        CaptureSessionState status;
        ColoredText expected;
    } cases[] = {
        {{player("h", true, true, false), player("a", false, false, true)},
         CaptureSessionState::Lobby,
         {"Tous prêts", p::kMint}},
        {{player("h", true, true), player("a"), player("b", false, false, true)},
         CaptureSessionState::Lobby,
         {"1 pas prêt", p::kAmber}},
        {{player("h", true), player("a"), player("b"), player("c", false, true)},
         CaptureSessionState::Lobby,
         {"3 pas prêts", p::kAmber}},
        {{player("h", true)},
         CaptureSessionState::Recording,
         {"Enregistrement en cours", p::kRose}},
        {{player("h", true)}, CaptureSessionState::Stopped, {"Prise arrêtée", p::kAmber}},
        {{player("h", true)}, CaptureSessionState::Closed, {"Session fermée", p::kDim}},
    };
    for (const auto& c : cases) {
        auto s = session_of(c.players, c.status);
        EXPECT_EQ(players_header(s), c.expected) << c.expected.text;
    }
    EXPECT_EQ(players_title(session_of({player("a"), player("b")})), "Joueurs dans la session · 2");
}

// The width is cut to whole pixels, 503.7 to 503, and 503 / 5 gives columns of 100. The 3 pixels
// left over go to the fifth tile, and in the second row the last tile takes all the space from 100
// to 503.
TEST(SessionPanelView, GridOfSevenPlayersHasTwoRowsReachingTheRightEdge) {
    std::vector<Participant> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(player("p" + std::to_string(i), i == 0, i == 3));
    auto tiles = player_tiles(session_of(seven), 503.7f);
    // Stops the test on a wrong count, because the loop below indexes seven tiles.
    ASSERT_EQ(tiles.size(), 7u);
    // W = 503, five columns of 100; the last tile of each row ends at the right edge.
    std::vector<std::pair<float, float>> spans = {{0, 100},   {100, 200}, {200, 300}, {300, 400},
                                                  {400, 503}, {0, 100},   {100, 503}};
    // Integer division gives the expected row: tiles 0 to 4 are in row 0, tiles 5 and 6 in row 1.
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(tiles[i].row, i / 5) << i;
        EXPECT_FLOAT_EQ(tiles[i].x, spans[i].first) << i;
        EXPECT_FLOAT_EQ(tiles[i].end, spans[i].second) << i;
    }
    EXPECT_TRUE(tiles[0].host);
    EXPECT_EQ(tiles[3].name, "p3 (vous)");
    EXPECT_EQ(tiles[4].name, "p4");

    // A lone tile is also the last of its row, so it spans the full width. An empty list gives no
    // tile at all.
    auto one = player_tiles(session_of({player("solo", true, true)}), 400);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0].end, 400);
    EXPECT_TRUE(player_tiles(session_of({}), 400).empty());
}

// Each list of words follows the order of players: host, ready joiner, unready joiner, joiner with
// a capture origin. In the lobby the origin is ignored and the last one reads "Pas prêt". While
// recording or stopped only the origin counts, so even the host shows "Démarrage…" without one.
// Closed leaves the word empty.
TEST(SessionPanelView, TileWordFollowsStatusReadinessAndCaptureOrigin) {
    auto started = player("b");
    started.capture_origin_ms = 1000;
    std::vector<Participant> players = {player("h", true), player("a", false, false, true),
                                        player("c"), started};
    struct Case {
        CaptureSessionState status;
        std::vector<ColoredText> words;
    } cases[] = {
        {CaptureSessionState::Lobby,
         {{"Hôte", p::kRose}, {"Prêt", p::kMint}, {"Pas prêt", p::kDim}, {"Pas prêt", p::kDim}}},
        {CaptureSessionState::Recording,
         {{"Démarrage…", p::kAmber},
          {"Démarrage…", p::kAmber},
          {"Démarrage…", p::kAmber},
          {"Enregistre", p::kRose}}},
        {CaptureSessionState::Stopped,
         {{"Démarrage…", p::kAmber},
          {"Démarrage…", p::kAmber},
          {"Démarrage…", p::kAmber},
          {"Enregistre", p::kRose}}},
        {CaptureSessionState::Closed, {{"", p::kDim}, {"", p::kDim}, {"", p::kDim}, {"", p::kDim}}},
    };
    for (const auto& c : cases) {
        auto tiles = player_tiles(session_of(players, c.status), 600);
        for (std::size_t i = 0; i < tiles.size(); ++i)
            EXPECT_EQ(tiles[i].word, c.words[i]) << static_cast<int>(c.status) << " tile " << i;
    }
}

// Without a detected game there is no line at all, rather than an empty text. The noun is singular
// for 1/1 and plural for 2/3.
TEST(SessionPanelView, DetectedGameLinePlural) {
    auto s = session_of({player("h", true, true)});
    EXPECT_FALSE(detected_game_line(s));
    // The optional needs a value before its fields are written, as going through -> on an empty
    // optional is undefined behaviour.
    s.detected_game = recorder_cloud::DetectedGame{};
    s.detected_game->name = "Valorant";
    s.detected_game->agreeing = 1;
    s.detected_game->players = 1;
    EXPECT_EQ(detected_game_line(s)->text, "Jeu détecté : Valorant (1/1 joueur)");
    s.detected_game->agreeing = 2;
    s.detected_game->players = 3;
    EXPECT_EQ(*detected_game_line(s),
              (ColoredText{"Jeu détecté : Valorant (2/3 joueurs)", p::kMint}));
}

// Makes a take without a review id, so no review link can be built from it unless a test sets one.
// The start time is the value that start_key turns into the key for local recordings and the
// scheduled take.
Take take_with(std::vector<TakeUpload> uploads, double start_at_ms = 5000) {
    Take take;
    take.id = "t";
    take.title = "Scrim";
    take.start_at_ms = start_at_ms;
    take.uploads = std::move(uploads);
    return take;
}

// The pov id is the key under which upload_progress is looked up. An empty argument leaves it
// unset instead of storing an empty id.
TakeUpload upload(bool me, UploadState status, std::string pov = "") {
    TakeUpload u;
    u.is_me = me;
    u.status = status;
    if (!pov.empty()) u.pov_id = pov;
    return u;
}

// Walks a host, a joiner and a player absent from the list through the session states. The same
// joiner object is changed step by step, so each block depends on the status and takes left by the
// one before.
TEST(SessionPanelView, ControlsByRoleStatusAndUploads) {
    auto host = session_of({player("h", true, true), player("a", false, false, true)});
    auto c = session_controls(host);
    EXPECT_EQ(c.leave_text, "Fermer la session");
    EXPECT_TRUE(c.leave_enabled);
    // An empty ready_toggle means no toggle is offered, as for the host. When it holds a value,
    // that value is the player's current readiness, so false and empty are different answers.
    EXPECT_FALSE(c.ready_toggle);
    EXPECT_EQ(c.explanation->text,
              "REC lance l'enregistrement au même instant chez tous les joueurs.");
    // One unready joiner changes the explanation to an amber warning, whose text still lets REC
    // start everyone.
    host.participants[1].is_ready = false;
    EXPECT_EQ(
        *session_controls(host).explanation,
        (ColoredText{"Tous les joueurs ne sont pas prêts. REC lance quand même tout le monde.",
                     p::kAmber}));

    auto joiner = session_of({player("h", true), player("me", false, true, true)});
    c = session_controls(joiner);
    EXPECT_EQ(c.leave_text, "Quitter la session");
    EXPECT_EQ(c.ready_toggle, std::optional<bool>(true));
    EXPECT_EQ(c.explanation->text, "L'hôte lancera l'enregistrement pour tout le monde.");
    // Missing from the list: treated as a joiner who is not ready.
    auto missing = session_of({player("h", true)});
    c = session_controls(missing);
    EXPECT_EQ(c.leave_text, "Quitter la session");
    EXPECT_EQ(c.ready_toggle, std::optional<bool>(false));

    // Own upload pending: leave disabled with a tooltip in the lobby, without it while recording.
    joiner.takes.push_back(take_with({upload(true, UploadState::Pending)}));
    c = session_controls(joiner);
    EXPECT_FALSE(c.leave_enabled);
    EXPECT_TRUE(c.leave_tooltip);
    joiner.status = CaptureSessionState::Recording;
    c = session_controls(joiner);
    EXPECT_FALSE(c.leave_enabled);
    EXPECT_FALSE(c.leave_tooltip);
    // The toggle disappears once recording starts, although this joiner is still marked ready.
    EXPECT_FALSE(c.ready_toggle);
    EXPECT_EQ(c.explanation->text, "Enregistrement en cours, piloté par l'hôte.");
    // Stopped or closed, the busy uploads are what holds the button back: it says so.
    for (auto status : {CaptureSessionState::Stopped, CaptureSessionState::Closed}) {
        joiner.status = status;
        c = session_controls(joiner);
        EXPECT_FALSE(c.leave_enabled) << static_cast<int>(status);
        EXPECT_TRUE(c.leave_tooltip) << static_cast<int>(status);
    }

    // A stale stopped or closed session can still be left.
    joiner.takes.clear();
    for (auto status : {CaptureSessionState::Stopped, CaptureSessionState::Closed}) {
        joiner.status = status;
        EXPECT_TRUE(session_controls(joiner).leave_enabled) << static_cast<int>(status);
    }
    EXPECT_FALSE(session_controls(joiner).explanation) << "closed: no text";
    // This session never received a take, so the text asking whether to publish depends on the
    // host role and the Stopped status, not on uploads.
    host.status = CaptureSessionState::Stopped;
    EXPECT_EQ(session_controls(host).explanation->text,
              "Choisissez de publier ou non cette prise.");
}

// The numbers in shown are positions in the takes list, where the newest is last. With five takes
// the card lists 4, 3, 2 and reports 5 - 3 = 2 older ones. The header gives the number shown, not
// the total, and is left out for a single take.
TEST(SessionPanelView, TakesCardShowsTheThreeNewest) {
    struct Case {
        std::size_t total;
        std::optional<std::string> header;
        std::vector<std::size_t> shown;
        std::optional<std::string> older;
    } cases[] = {
        {1, std::nullopt, {0}, std::nullopt},
        {2, "2 dernières", {1, 0}, std::nullopt},
        {4, "3 dernières", {3, 2, 1}, "+ 1 prise plus ancienne"},
        {5, "3 dernières", {4, 3, 2}, "+ 2 prises plus anciennes"},
    };
    for (const auto& c : cases) {
        auto s = session_of({player("h", true, true)});
        // Identical copies are enough, since only the number of takes affects the card.
        s.takes.assign(c.total, take_with({}));
        auto card = takes_card(s);
        EXPECT_EQ(card.header, c.header) << c.total;
        EXPECT_EQ(card.shown, c.shown) << c.total;
        EXPECT_EQ(card.older, c.older) << c.total;
    }
}

// Covers how the row combines upload status, the progress entry, the local file and the scheduled
// take. An entry without byte counts is queued, one with counts is sending. With no entry, a
// pending upload is finalising if its take is still scheduled, and otherwise idle with a warning
// when no local file exists.
TEST(UploadRows, StateFollowsProgressFinalisingAndOwnUpload) {
    constexpr double kStart = 5000.9;
    // The key comes from the same function as the row's lookup, so the fractional start time
    // 5000.9 has to lead both sides to the same recording.
    const std::uint64_t key = start_key(kStart);
    // Percentages are rounded with ties to even: 1/8 is 12.5 and shows as 12, while 2/3 shows as
    // 67. A total of 0 means the size is unknown, so the row has neither a percentage nor a
    // fraction, whereas 0 of 50 has both.
    struct Case {
        std::string name;
        UploadState status;
        std::optional<std::optional<UploadBytes>> progress;  // outer none: no entry
        bool local_file;
        bool scheduled;
        UploadRow::State state;
        std::optional<std::string> sending;
        std::optional<float> fraction;
        std::optional<ColoredText> word;
        bool active;
    } cases[] = {
        {"queued",
         UploadState::Pending,
         std::optional<UploadBytes>{},
         true,
         false,
         UploadRow::State::Queued,
         {},
         {},
         {},
         true},
        {"1/3",
         UploadState::Uploading,
         UploadBytes{1, 3},
         true,
         false,
         UploadRow::State::Sending,
         "envoi… 33 %",
         1.0f / 3,
         {},
         true},
        {"2/3",
         UploadState::Uploading,
         UploadBytes{2, 3},
         true,
         false,
         UploadRow::State::Sending,
         "envoi… 67 %",
         2.0f / 3,
         {},
         true},
        {"1/8 ties to even",
         UploadState::Uploading,
         UploadBytes{1, 8},
         true,
         false,
         UploadRow::State::Sending,
         "envoi… 12 %",
         0.125f,
         {},
         true},
        {"0 of known",
         UploadState::Uploading,
         UploadBytes{0, 50},
         true,
         false,
         UploadRow::State::Sending,
         "envoi… 0 %",
         0.0f,
         {},
         true},
        {"all sent",
         UploadState::Uploading,
         UploadBytes{50, 50},
         true,
         false,
         UploadRow::State::Sending,
         "envoi… 100 %",
         1.0f,
         {},
         true},
        {"total unknown",
         UploadState::Uploading,
         UploadBytes{0, 0},
         true,
         false,
         UploadRow::State::Sending,
         "envoi…",
         {},
         {},
         true},
        {"finalising",
         UploadState::Pending,
         {},
         false,
         true,
         UploadRow::State::Finalising,
         {},
         {},
         {},
         true},
        {"no local file",
         UploadState::Pending,
         {},
         false,
         false,
         UploadRow::State::Idle,
         {},
         {},
         ColoredText{"aucun fichier local", p::kAmber},
         false},
        {"failed",
         UploadState::Failed,
         {},
         true,
         false,
         UploadRow::State::Idle,
         {},
         {},
         ColoredText{"échec de l'envoi", p::kRose},
         false},
        {"uploading without entry",
         UploadState::Uploading,
         {},
         true,
         false,
         UploadRow::State::Idle,
         {},
         {},
         {},
         false},
    };
    for (const auto& c : cases) {
        auto t = signed_in_tracker();
        t.session = session_of({player("ana", true, true)});
        // One own upload in a varying state and one received from another player keep the count at
        // 1/2 in every case.
        auto take = take_with(
            {upload(true, c.status, "pov-me"), upload(false, UploadState::Uploaded)}, kStart);
        take.review_id = "rev/1";
        // The tested take sits at index 1 behind an empty one, which is why its label is "Prise
        // 2": labels count from one.
        t.session->takes = {take_with({}), take};
        // The dereference removes only the outer optional. For the queued case it stores an empty
        // inner value, so the map has an entry that carries no byte counts.
        if (c.progress) t.upload_progress["pov-me"] = *c.progress;
        if (c.local_file) t.local_recordings[key] = "/tmp/x.mp4";
        // The scheduled take names both the session and the start key, matching "s1" from
        // session_of and the key of this take.
        if (c.scheduled) t.scheduled_take = ScheduledTake{"s1", key};
        auto row = upload_row(t, 1, "http://127.0.0.1:9/");
        EXPECT_EQ(row.label, "Prise 2") << c.name;
        EXPECT_EQ(row.received, "1/2 vidéos reçues") << c.name;
        EXPECT_EQ(row.state, c.state) << c.name;
        EXPECT_EQ(row.sending_text, c.sending) << c.name;
        EXPECT_EQ(row.fraction, c.fraction) << c.name;
        EXPECT_EQ(row.own_word, c.word) << c.name;
        EXPECT_EQ(row.active, c.active) << c.name;
        // The review link is withheld while the own video is queued, sending or finalising. Once
        // idle, the slash in "rev/1" must appear as %2F, or it would split the id into two path
        // segments. The base address ends in a slash here, which must not be doubled.
        bool idle = c.state == UploadRow::State::Idle;
        EXPECT_EQ(
            row.review_url,
            idle ? std::optional<std::string>("http://127.0.0.1:9/reviews/rev%2F1") : std::nullopt)
            << c.name;
    }
}

TEST(UploadRows, TakeWithoutReviewOrOwnUploadAndReviewLinks) {
    auto t = signed_in_tracker();
    t.session = session_of({player("ana", true, true)});
    // The first take has no uploads, so received is absent instead of reading 0/0. The second has
    // only other players' uploads: the two received count, and the pending one adds to the total
    // alone.
    t.session->takes = {take_with({}), take_with({upload(false, UploadState::Uploaded),
                                                  upload(false, UploadState::Uploaded),
                                                  upload(false, UploadState::Pending)})};
    auto bare = upload_row(t, 0, "http://w");
    EXPECT_FALSE(bare.received);
    EXPECT_FALSE(bare.review_url);
    EXPECT_FALSE(bare.own_word);
    EXPECT_FALSE(bare.active);
    EXPECT_EQ(upload_row(t, 1, "http://w").received, "2/3 vidéos reçues");

    EXPECT_EQ(review_url("http://w", "abc"), "http://w/reviews/abc");
    // All trailing slashes of the base are dropped, not just one.
    EXPECT_EQ(review_url("http://w///", "abc"), "http://w/reviews/abc");
    // An id of two dots comes out as %2E%2E, although a dot is an unreserved character that
    // ordinary URL escaping leaves alone.
    EXPECT_EQ(review_url("http://w/", ".."), "http://w/reviews/%2E%2E");
}

// Two hosts and two joiners cover the four suffixes: host and self, host only, self only, none.
// Only "ana" and "cy" have a capture origin, hence two recording in the heading, while the other
// two still read "Démarrage…".
TEST(MarkersList, PlayerRowsSuffixesAndTimes) {
    auto host = player("ana", true, true);
    host.capture_origin_ms = 10;
    auto other_host = player("bob", true, false);
    auto me = player("cy", false, true);
    me.capture_origin_ms = 20;
    auto s = session_of({host, other_host, me, player("dee")}, CaptureSessionState::Recording);
    EXPECT_EQ(recording_players_heading(s), "Joueurs · 2 en enregistrement");
    // 3725 seconds is 3600 + 2 x 60 + 5, shown as 1:02:05. The origins 10 and 20 differ, yet they
    // only mark a player as recording and do not shift the time.
    auto rows = marker_player_rows(s, 3725s);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].suffix, " · hôte, vous");
    EXPECT_EQ(rows[1].suffix, " · hôte");
    EXPECT_EQ(rows[2].suffix, " · vous");
    EXPECT_EQ(rows[3].suffix, "");
    EXPECT_EQ(rows[0].right, (ColoredText{"1:02:05", p::kWeak}));
    EXPECT_EQ(rows[2].right, rows[0].right) << "one elapsed time for every recording player";
    EXPECT_EQ(rows[1].right, (ColoredText{"Démarrage…", p::kAmber}));
    EXPECT_TRUE(rows[0].recording);
    EXPECT_FALSE(rows[3].recording);
    // The window's engine is not recording: no time for players with an origin.
    EXPECT_FALSE(marker_player_rows(s, std::nullopt)[0].right);
}

// Fractions of a second are dropped, not rounded: 3599.9 s stays at 59:59 and does not jump to
// 1:00:00. The hour appears from 3600 s on without a leading zero, while minutes and seconds keep
// two digits.
TEST(MarkersList, MarkerTimes) {
    struct Case {
        std::chrono::nanoseconds at;
        std::string text;
    } cases[] = {
        {0ns, "00:00"},     {61500ms, "01:01"},         {3599900ms, "59:59"},
        {3600s, "1:00:00"}, {36000s + 62s, "10:01:02"},
    };
    for (const auto& c : cases) EXPECT_EQ(marker_time(c.at), c.text) << c.text;
}

// The dialog needs a session, the Stopped status and an own entry that is host. The last check has
// a host who is not the local player, so it stays closed.
TEST(PublishDialog, OpensForTheFirstOwnEntryBeingHostOfAStoppedSession) {
    auto t = signed_in_tracker();
    EXPECT_FALSE(publish_dialog_open(t));
    t.session = session_of({player("h", true, true)}, CaptureSessionState::Stopped);
    EXPECT_TRUE(publish_dialog_open(t));
    t.session->status = CaptureSessionState::Lobby;
    EXPECT_FALSE(publish_dialog_open(t));
    // Two entries are marked as own, the first a joiner and the second a host. A search for any
    // own host entry would wrongly open the dialog here.
    t.session = session_of({player("me", false, true), player("me", true, true)},
                           CaptureSessionState::Stopped);
    EXPECT_FALSE(publish_dialog_open(t)) << "the first own entry decides";
    t.session = session_of({player("h", true)}, CaptureSessionState::Stopped);
    EXPECT_FALSE(publish_dialog_open(t));
}

// A choice always replaces the detected game in the line. An unset choice differs from NoGame: the
// former falls back to detection, or to the hint about the team's game, while the latter says
// "Aucun jeu" even with a game detected.
TEST(PublishDialog, GameLineFiveForms) {
    recorder_cloud::DetectedGame detected;
    detected.name = "Valorant";
    detected.agreeing = 2;
    detected.players = 3;
    auto one = detected;
    one.agreeing = 1;
    one.players = 1;
    struct Case {
        std::optional<PublishGame> choice;
        std::optional<recorder_cloud::DetectedGame> detected;
        ColoredText expected;
    } cases[] = {
        {std::nullopt, detected, {"Valorant · détecté chez 2/3 joueurs", p::kMint}},
        {std::nullopt, one, {"Valorant · détecté chez 1/1 joueur", p::kMint}},
        {std::nullopt,
         std::nullopt,
         {"Aucun jeu détecté (le jeu de l'équipe s'il y en a un)", p::kDim}},
        {PublishGame{PublishGame::Catalog{"g1", "Rocket League"}},
         detected,
         {"Rocket League", p::kText}},
        {PublishGame{PublishGame::Custom{"Jeu maison"}},
         detected,
         {"Jeu maison (nom libre)", p::kText}},
        {PublishGame{PublishGame::NoGame{}}, detected, {"Aucun jeu", p::kDim}},
    };
    for (const auto& c : cases) EXPECT_EQ(game_line(c.choice, c.detected), c.expected);
}

// Drives step_search with hand-made instants: the second argument tells it whether the text
// changed in this step. The search object is shared by all the phases, so the last sent query
// carries over from one to the next.
TEST(PublishDialog, SearchIsDebouncedAndSentOncePerQuery) {
    recorder_support::Instant t0{};
    GameSearch search;
    std::vector<std::string> sent;
    // Stands for a frame in which the user edited the text. A query sent on that very step would
    // also be recorded, so an early send cannot go unnoticed.
    auto type = [&](std::string text, recorder_support::Instant at) {
        search.text = std::move(text);
        if (auto step = step_search(search, true, at); step.send) sent.push_back(*step.send);
    };
    auto idle = [&](recorder_support::Instant at) {
        auto step = step_search(search, false, at);
        if (step.send) sent.push_back(*step.send);
        return step;
    };

    type("v", t0);
    // With one letter nothing is waiting to be sent, so no later repaint is requested either.
    EXPECT_FALSE(idle(t0 + 400ms).repaint_after);
    EXPECT_TRUE(sent.empty()) << "a single letter is never sent";

    type("va", t0 + 1s);
    auto waiting = idle(t0 + 1s + 100ms);
    // 100 ms of the 300 ms have passed, so the repaint is due in the remaining 200 ms.
    EXPECT_EQ(waiting.repaint_after, recorder_support::Duration(200ms));
    idle(t0 + 1s + 299ms);
    EXPECT_TRUE(sent.empty()) << "nothing before 300 ms without change";
    // The limit is inclusive: exactly 300 ms after the last change the query goes out.
    idle(t0 + 1s + 300ms);
    EXPECT_EQ(sent, std::vector<std::string>{"va"});
    idle(t0 + 2s);
    EXPECT_EQ(sent.size(), 1u) << "sent once";

    // Erasing and retyping the letter, or a trailing space, sends nothing new.
    type("v", t0 + 3s);
    type("va", t0 + 3s + 100ms);
    type("va ", t0 + 3s + 200ms);
    // This is 800 ms after the last edit, so the delay has run out. What stops the send is that
    // the trimmed text, "va", equals the last query sent.
    idle(t0 + 4s);
    EXPECT_EQ(sent.size(), 1u);

    // Typing keeps pushing the deadline back.
    type("val", t0 + 5s);
    type("valo", t0 + 5s + 250ms);
    // 400 ms after "val" but only 150 ms after "valo", so a deadline left at the first edit would
    // have sent by now. At 550 ms the full 300 ms since "valo" have passed, and "val" is never
    // sent.
    idle(t0 + 5s + 400ms);
    EXPECT_EQ(sent.size(), 1u);
    idle(t0 + 5s + 550ms);
    EXPECT_EQ(sent, (std::vector<std::string>{"va", "valo"}));
}

// Results are listed only while the trimmed text equals last_sent, so they never appear under a
// different query. The free name entry follows them and depends only on the text not being blank.
TEST(PublishDialog, ResultsShowOnlyForTheSentQueryAndFreeNameIsCut) {
    GameSearch search;
    search.text = "va";
    search.last_sent = "va";
    // The last field is the year, added to the label in brackets when known. It is not part of the
    // picked game, which keeps only the id and the name.
    recorder_cloud::GameSummary a{"g1", "Valorant", std::nullopt, 2020};
    recorder_cloud::GameSummary b{"g2", "Valheim", std::nullopt, std::nullopt};
    search.results = {a, b};
    auto entries = search_entries(search);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].label, "Valorant (2020)");
    EXPECT_EQ(entries[0].pick, (PublishGame{PublishGame::Catalog{"g1", "Valorant"}}));
    EXPECT_EQ(entries[1].label, "Valheim");
    EXPECT_EQ(entries[2].label, "Utiliser « va » comme nom de jeu");
    EXPECT_TRUE(entries[2].free_name);

    search.text = "val";
    EXPECT_EQ(search_entries(search).size(), 1u) << "results hidden once a letter is added";
    search.text = " va ";
    EXPECT_EQ(search_entries(search).size(), 3u) << "and back when it is erased";
    search.text = "  ";
    EXPECT_TRUE(search_entries(search).empty()) << "a blank query offers no free name";

    GameSearch long_one;
    // The two-byte "é" tells characters from bytes: a cut at 120 bytes would keep only 119
    // characters, while the expected name has 10 + 1 + 109 = 120.
    long_one.text = std::string(10, 'x') + "é" + std::string(119, 'e');  // 130 characters
    // Nothing was sent or found for this search, so the last entry is the free name. The pick is
    // copied into a local because the returned list is a temporary, and the pointer taken below
    // refers into that copy.
    auto free = search_entries(long_one).back().pick;
    auto* custom = std::get_if<PublishGame::Custom>(&free.choice);
    ASSERT_TRUE(custom);
    EXPECT_EQ(recorder_support::count_chars(custom->name), 120u);
    EXPECT_EQ(custom->name, std::string(10, 'x') + "é" + std::string(109, 'e'));
}

// Follows one dialog state through a refused click, a publish, a failure and a success.
// note_dialog_open is told at each step whether the dialog is open; the title and the choice are
// cleared only when it closes after a publish.
TEST(PublishDialog, PublishKeepsTitleAndChoiceUntilTheTakeMovesOn) {
    auto t = signed_in_tracker();
    t.session = session_of({player("h", true, true)}, CaptureSessionState::Stopped);
    PublishDialogState state;
    note_dialog_open(t, state, true);

    t.publish_title = "   ";
    // The refused click must not count as a publish under way, or the valid one further down would
    // be blocked.
    EXPECT_FALSE(take_publish(t, state)) << "a blank title cannot publish";

    t.publish_title = "  Scrim du mardi ";
    t.game_search = GameSearch{};
    // Picking a game stores the choice and also closes the search.
    pick_game(t, PublishGame{PublishGame::NoGame{}});
    EXPECT_FALSE(t.game_search);
    auto sent = take_publish(t, state);
    ASSERT_TRUE(sent);
    // Only the copy that is sent is trimmed. The tracker keeps the text as typed, spaces included,
    // so a retry shows the user's own input.
    EXPECT_EQ(sent->title, "Scrim du mardi");
    EXPECT_EQ(sent->game, (PublishGame{PublishGame::NoGame{}}));

    // A failed publish leaves the dialog open: both survive for another try.
    note_dialog_open(t, state, true);
    EXPECT_EQ(t.publish_title, "  Scrim du mardi ");
    EXPECT_TRUE(t.publish_game);
    // The service shows the take published: the next take starts afresh.
    note_dialog_open(t, state, false);
    EXPECT_TRUE(t.publish_title.empty());
    EXPECT_FALSE(t.publish_game);
    t.publish_title = "next";
    // This also shows that closing the dialog ended the wait for an answer, since a new publish is
    // accepted at once.
    EXPECT_FALSE(take_publish(t, state)->game) << "no choice sends no game";

    // Closing without a send (left the session) keeps what was typed.
    PublishDialogState quiet;
    t.publish_title = "draft";
    note_dialog_open(t, quiet, true);
    note_dialog_open(t, quiet, false);
    EXPECT_EQ(t.publish_title, "draft");
}

// After a publish neither button takes a click until the service answers: by moving the take
// on (the dialog closes) or by an error; other events are no answer.
TEST(PublishDialog, ButtonsWaitForTheAnswerToAPublish) {
    namespace ev = recorder_cloud::event;
    const CaptureSession stopped =
        session_of({player("h", true, true)}, CaptureSessionState::Stopped);
    CaptureSession lobby = stopped;
    lobby.status = CaptureSessionState::Lobby;
    // The events in then are applied in order after the first click. answered says whether the
    // wait must be over afterwards, open whether the dialog must still be showing.
    struct Case {
        const char* name;
        std::vector<recorder_cloud::CloudEvent> then;
        bool answered;
        bool open;
    };
    const Case cases[] = {
        {"nothing yet", {}, false, true},
        {"a poll of the still stopped take", {ev::Session{stopped}}, false, true},
        {"an upload's progress", {ev::UploadProgress{"pov-1", 1, 2}}, false, true},
        {"the service refused", {ev::Error{"Publication refusée"}}, true, true},
        {"the take moved on", {ev::Session{lobby}}, true, false},
        {"signed out",
         {ev::Session{std::nullopt}, ev::SignedOut{}, ev::Error{"session expirée"}},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = signed_in_tracker();
        t.session = stopped;
        t.publish_title = "Scrim";
        PublishDialogState state;
        // The dialog is noted as open before the click, so that a later call with false is seen as
        // a closing.
        note_dialog_open(t, state, publish_dialog_open(t));
        ASSERT_TRUE(take_publish(t, state));
        EXPECT_TRUE(state.awaiting_answer);
        EXPECT_FALSE(take_publish(t, state)) << "a second click publishes nothing";

        for (const auto& e : c.then) {
            // Each event first updates the tracker, then the dialog state. The open flag is
            // computed from the tracker after the last event, which is how a session back in the
            // lobby closes the dialog and ends the wait.
            apply_cloud_event(t, e);
            note_cloud_event(state, e);
        }
        note_dialog_open(t, state, publish_dialog_open(t));
        EXPECT_EQ(publish_dialog_open(t), c.open);
        EXPECT_EQ(state.awaiting_answer, !c.answered);
        // Only the refusal by the service gets here: the dialog is still open and the title
        // untouched, so the same publish can be sent again.
        if (c.open && c.answered) {
            auto again = take_publish(t, state);
            ASSERT_TRUE(again) << "a failed publish can be tried again";
            EXPECT_EQ(again->title, "Scrim");
        }
    }
}

// Both calls drop the choice and close the search, and discarding leaves the title alone. Going
// back to the detected game needs no stored value, because an unset choice already means detection
// applies.
TEST(PublishDialog, DiscardAndDetectedGameDropTheChoice) {
    auto t = signed_in_tracker();
    t.publish_title = "keep me";
    t.publish_game = PublishGame{PublishGame::Custom{"x"}};
    t.game_search = GameSearch{};
    take_discard(t);
    EXPECT_EQ(t.publish_title, "keep me");
    EXPECT_FALSE(t.publish_game);
    EXPECT_FALSE(t.game_search);

    // Set again because the discard above cleared both, and the second call would otherwise have
    // nothing to drop.
    t.publish_game = PublishGame{PublishGame::Custom{"x"}};
    t.game_search = GameSearch{};
    use_detected_game(t);
    EXPECT_FALSE(t.publish_game);
    EXPECT_FALSE(t.game_search);
}

}  // namespace
}  // namespace trevalon::ui
