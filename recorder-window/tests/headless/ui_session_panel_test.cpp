// The session panel and the publish dialog on a headless ImGui, driven by injected pointer
// and keyboard input: what each control sends to the cloud worker and what it changes.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "headless_gui.h"
#include "trevalon/ui/dialogs/publish_dialog.h"
#include "trevalon/ui/panels/markers_list.h"
#include "trevalon/ui/panels/session_panel.h"
#include "trevalon/ui/panels/upload_rows.h"
#include "trevalon/ui/widgets/ordinary_widgets.h"

namespace trevalon::ui {
namespace {

using namespace std::chrono_literals;
using recorder_cloud::CaptureSessionState;
using recorder_cloud::CloudCommand;
using recorder_cloud::Participant;
using recorder_cloud::PublishGame;
namespace cmd = recorder_cloud::command;
using testing::HeadlessGui;

// Keeps each command in sending order and yields no events. A test that needs an answer from the
// service therefore edits the SessionTracker itself between frames.
class RecordingCloud final : public CloudPort {
  public:
    void send(CloudCommand c) override { sent.push_back(std::move(c)); }
    std::optional<recorder_cloud::CloudEvent> try_recv() override { return std::nullopt; }
    const recorder_cloud::Endpoints& endpoints() const override { return endpoints_; }
    std::vector<CloudCommand> sent;

  private:
    recorder_cloud::Endpoints endpoints_{"http://127.0.0.1:9/api", "http://127.0.0.1:9"};
};

// Draws the same body every frame and feeds it input through the ImGui io. The bodies capture the
// tests' locals by reference, so those locals must outlive the Driver, and a change to the tracker
// shows from the next frame on.
class Driver {
  public:
    explicit Driver(std::function<void()> body) : body_(std::move(body)) {}
    HeadlessGui gui;

    void frame() { gui.frame(body_); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    // Where the pointer hovers the item `label` of the window whose name contains `window`
    // (`inner`: a label under the id `label`, as a hint link registers), by sweeping.
    std::optional<ImVec2> find(const char* window, const char* label, const char* inner = nullptr) {
        // An ImGui id is a hash seeded with its parent's id. The label is hashed with the window's
        // seed, and `inner` is then hashed with that result as its seed, as if the label had been
        // pushed on the id stack.
        return find(window, [&](ImGuiWindow* w) {
            ImGuiID id = w->GetID(label);
            return inner ? ImHashStr(inner, 0, id) : id;
        });
    }
    // Returns the first grid point, row by row from the top left, at which ImGui reports the id as
    // hovered. That point lies near the item's top-left corner rather than its centre, and the
    // pointer is left there. Empty means that no matching window was active or that no sampled
    // point hovered the item.
    std::optional<ImVec2> find(const char* window,
                               const std::function<ImGuiID(ImGuiWindow*)>& id_of) {
        // WasActive is copied from Active at the start of a frame, so a window that has just
        // appeared needs a second frame before the test below accepts it.
        frames(2);
        ImGuiWindow* w = nullptr;
        // Names are matched by substring because ImGui builds a child window's name from its
        // parent's name, its own and an id. With several matches the last one in the list wins.
        for (ImGuiWindow* candidate : GImGui->Windows)
            if (std::string_view(candidate->Name).find(window) != std::string_view::npos &&
                candidate->WasActive)
                w = candidate;
        if (!w) return std::nullopt;
        ImGuiID id = id_of(w);
        // The grid is 16 wide and 8 high, so a smaller item can fall between two samples. Each
        // sample costs one frame: on a 1200 by 760 display, a sweep that finds nothing draws 75 *
        // 95 = 7125 frames.
        for (float y = 4; y < gui.io().DisplaySize.y; y += 8) {
            for (float x = 4; x < gui.io().DisplaySize.x; x += 16) {
                gui.io().MousePos = {x, y};
                frame();
                if (GImGui->HoveredId == id) return ImVec2{x, y};
            }
        }
        return std::nullopt;
    }
    // ImGui samples the mouse once per frame, so hovering, pressing and releasing each need their
    // own frame; a press and release set between the same two frames would go unseen. The pointer
    // then leaves the display, so that no hover colour or tooltip carries over into later checks.
    // A text field that took the focus keeps it.
    void click(ImVec2 at) {
        gui.io().MousePos = at;
        frame();
        gui.io().MouseDown[0] = true;
        frame();
        gui.io().MouseDown[0] = false;
        frame();
        gui.io().MousePos = {-1000, -1000};
        frame();
    }
    // Characters go to the field that is active during the next frame and are dropped if there is
    // none, so click the field first.
    void type(const char* text) {
        gui.io().AddInputCharactersUTF8(text);
        frame();
    }
    // A click puts the caret at the clicked character, which for a point from find() is near the
    // start of the text. End moves it behind the last character so that typed text is appended.
    void press_end() {
        int key = gui.io().KeyMap[ImGuiKey_End];
        gui.io().KeysDown[key] = true;
        frame();
        gui.io().KeysDown[key] = false;
        frame();
    }
    // The key is released in a frame of its own, so that a later press counts as a new one. The
    // extra frame lets the widgets draw once more with whatever Enter changed.
    void press_enter() {
        int key = gui.io().KeyMap[ImGuiKey_Enter];
        gui.io().KeysDown[key] = true;
        frame();
        gui.io().KeysDown[key] = false;
        frames(2);
    }

  private:
    std::function<void()> body_;
};

// An account but no session: the state in which the session panel offers the invite code field.
SessionTracker signed_in() {
    SessionTracker t;
    t.account = recorder_cloud::UserInfo{"u1", "ana"};
    return t;
}

// Leaves capture_origin_ms unset, which the markers list takes as a player who has not started
// recording.
Participant player(std::string name, bool host, bool me, bool ready = false) {
    Participant p;
    p.username = std::move(name);
    p.is_host = host;
    p.is_me = me;
    p.is_ready = ready;
    return p;
}

TEST(SessionPanelControls, JoinSendsTheTrimmedCodeAndEmptiesTheField) {
    RecordingCloud cloud;
    SessionTracker t = signed_in();
    Driver d([&] { session_panel(cloud, t); });
    auto join = d.find("gallery", "Rejoindre");
    auto field = d.find("gallery", "##invite-code");
    ASSERT_TRUE(field);
    t.invite_code = "  éè ";  // two letters of two bytes: enough
    // Searched again because the first sweep ran with an empty code.
    ASSERT_TRUE(join = d.find("gallery", "Rejoindre")) << "enabled from 4 bytes";
    d.click(*join);
    ASSERT_EQ(cloud.sent.size(), 1u);
    // Points into the vector, so it must be read before another command is sent and may move the
    // elements.
    auto* sent = std::get_if<cmd::JoinSession>(&cloud.sent[0]);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->code, "éè");
    EXPECT_TRUE(t.invite_code.empty());

    // Three bytes: the button takes no click and Enter does nothing.
    t.invite_code = " ab";
    d.click(*join);
    d.click(*field);
    d.press_end();
    // The code is now " abc ", five bytes as typed but three once trimmed, so the minimum of four
    // is measured on the trimmed text.
    d.type("c ");
    d.press_enter();
    EXPECT_EQ(cloud.sent.size(), 1u);
    EXPECT_EQ(t.invite_code, " abc ") << "kept";

    // Enter with a valid code joins.
    d.click(*field);
    d.press_end();
    // " abc " becomes " abc d". Trimming takes off the outer space and keeps the inner one, which
    // leaves five bytes, enough to join.
    d.type("d");
    d.press_enter();
    ASSERT_EQ(cloud.sent.size(), 2u);
    EXPECT_EQ(std::get<cmd::JoinSession>(cloud.sent[1]).code, "abc d");
    EXPECT_TRUE(t.invite_code.empty());

    // The field keeps at most 12 characters, and shows no more while typing.
    d.click(*field);
    d.type("ABCDEFGHIJKLMNOP");
    EXPECT_EQ(t.invite_code, "ABCDEFGHIJKL");
    // InputTextState keeps the buffer of the last edited field even after it loses the focus.
    // Matching its ID with ActiveId shows that the length read next belongs to the field still
    // being edited.
    ASSERT_TRUE(GImGui->InputTextState.ID != 0 && GImGui->ActiveId == GImGui->InputTextState.ID);
    EXPECT_EQ(GImGui->InputTextState.CurLenA, 12) << "the field itself holds more";
    d.type("éé");
    EXPECT_EQ(t.invite_code, "ABCDEFGHIJKL");
    EXPECT_EQ(GImGui->InputTextState.CurLenA, 12);
}

TEST(SessionPanelDrawing, TheCodeFieldsBorderFollowsItsStateAndItsCaretIsWide) {
    namespace p = palette;
    RecordingCloud cloud;
    SessionTracker t = signed_in();
    t.invite_code = "AB";
    Driver d([&] { session_panel(cloud, t); });
    auto at = d.find("gallery", "##invite-code");
    ASSERT_TRUE(at);
    d.click(*at);
    ASSERT_NE(GImGui->ActiveId, 0u) << "the field took no focus";
    // Only the field is active: the teal is its border, 120 by 34.
    ImRect field = HeadlessGui::box_of(p::kTeal, {0, 0, 1200, 760});
    EXPECT_EQ(field.GetWidth(), 120);
    EXPECT_EQ(field.GetHeight(), 34);
    // The search is confined to the field's box, so green drawn elsewhere cannot be taken for the
    // caret.
    ImRect caret = HeadlessGui::box_of(p::kGreen, field);
    EXPECT_EQ(caret.GetWidth(), 2);
    EXPECT_GE(caret.GetHeight(), 12);

    // One point of margin lets a border that lies exactly on the edge count, while most of the
    // panel stays out. The lambda then asks for the very same box, so a colour that fills just
    // part of the outline does not pass.
    const ImRect around(field.Min.x - 1, field.Min.y - 1, field.Max.x + 1, field.Max.y + 1);
    auto border = [&](Color c) {
        ImRect b = HeadlessGui::box_of(c, around);
        return b.Min.x == field.Min.x && b.Min.y == field.Min.y && b.Max.x == field.Max.x &&
               b.Max.y == field.Max.y;
    };
    d.click({1150, 740});  // elsewhere: the field is left
    d.gui.io().MousePos = *at;
    d.frames(2);
    EXPECT_TRUE(border(p::kWeak)) << "hovered";
    d.gui.io().MousePos = {-1000, -1000};
    d.frames(2);
    EXPECT_TRUE(border(p::kBorder)) << "at rest";
    EXPECT_FALSE(HeadlessGui::drew(p::kTeal));
}

TEST(SessionPanelControls, ReadyToggleAndLeaveSendTheirCommands) {
    RecordingCloud cloud;
    SessionTracker t = signed_in();
    t.session = recorder_cloud::CaptureSession{};
    // The own player is at index 1, which the change to is_ready below relies on.
    t.session->participants = {player("host", true, false), player("ana", false, true)};
    Driver d([&] { session_panel(cloud, t); });

    auto ready = d.find("gallery", "Je suis prêt");
    ASSERT_TRUE(ready);
    d.click(*ready);
    ASSERT_EQ(cloud.sent.size(), 1u);
    EXPECT_TRUE(std::get<cmd::SetReady>(cloud.sent[0]).ready);

    // The click sends the command, but no service answers here, so the test applies the new state
    // itself. The label changes with it, and so does the button's id, which is why the button is
    // looked up again.
    t.session->participants[1].is_ready = true;
    auto unready = d.find("gallery", "Je ne suis plus prêt");
    ASSERT_TRUE(unready);
    d.click(*unready);
    // at() throws if the click sent nothing, where operator[] would read past the end.
    EXPECT_FALSE(std::get<cmd::SetReady>(cloud.sent.at(1)).ready);

    auto leave = d.find("gallery", "Quitter la session");
    ASSERT_TRUE(leave);
    d.click(*leave);
    EXPECT_TRUE(std::holds_alternative<cmd::LeaveSession>(cloud.sent.at(2)));

    // While the own upload is pending the leave button takes no click.
    recorder_cloud::Take take;
    recorder_cloud::TakeUpload mine;
    mine.is_me = true;
    take.uploads = {mine};
    t.session->takes = {take};
    t.local_recordings[0] = "/tmp/take.mp4";
    // Reuses the point found while the button was enabled. The count stays at 3: ready, not ready,
    // leave.
    d.click(*leave);
    EXPECT_EQ(cloud.sent.size(), 3u);
}

TEST(PublishDialogControls, SearchPickAndPublishSendWhatTheHostChose) {
    RecordingCloud cloud;
    SessionTracker t = signed_in();
    t.session = recorder_cloud::CaptureSession{};
    t.session->status = CaptureSessionState::Stopped;
    t.session->participants = {player("ana", true, true)};
    PublishDialogState state;
    // Captured by reference and moved by hand, so the search delay depends on the test and not on
    // real time.
    recorder_support::Instant clock{};
    Driver d([&] { publish_dialog(cloud, t, state, clock); });

    // A disabled button is not reported as hovered, so an empty result stands for "takes no
    // click".
    auto publish = d.find("##publish", "Publier");
    EXPECT_FALSE(publish) << "disabled without a title";
    auto title = d.find("##publish", "##publish-title");
    ASSERT_TRUE(title);
    d.click(*title);
    d.type("  Scrim ");
    ASSERT_TRUE(publish = d.find("##publish", "Publier"));

    auto change = d.find("##publish", "Changer", "##hint");
    ASSERT_TRUE(change) << "the Changer link";
    d.click(*change);
    ASSERT_TRUE(t.game_search);

    auto query = d.find("##publish", "##game-query");
    ASSERT_TRUE(query);
    d.click(*query);
    d.type("va");
    d.frames(2);
    EXPECT_TRUE(cloud.sent.empty()) << "nothing before the delay";
    // The two frames before this ran at an unchanged clock, so drawing alone does not trigger the
    // search; the time that has passed does.
    clock += 300ms;
    d.frames(2);
    ASSERT_EQ(cloud.sent.size(), 1u);
    EXPECT_EQ(std::get<cmd::SearchGames>(cloud.sent[0]).query, "va");

    t.game_search->results = {{"g1", "Valorant", std::nullopt, 2020}};
    // The entry's id has two levels: the row index 0, hashed as an integer with the window's seed,
    // then the label made of name and year.
    auto entry = d.find("##game-results", [](ImGuiWindow* w) {
        return ImHashStr("Valorant (2020)", 0, w->GetID(0));  // the first entry
    });
    ASSERT_TRUE(entry);
    // The game, then the free name: entries at least 32 high, the list as tall as both.
    float listed = 0;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string_view(w->Name).find("##game-results") != std::string_view::npos && w->Active)
            listed = w->ContentSize.y;
    EXPECT_GE(listed, 2 * kMinInteractive);
    d.click(*entry);
    EXPECT_FALSE(t.game_search) << "a pick closes the search";
    EXPECT_EQ(t.publish_game, (PublishGame{PublishGame::Catalog{"g1", "Valorant"}}));

    // Located before publishing, while the button still takes clicks, so that its point can be
    // used for the refused click further down.
    auto discard = d.find("##publish", "Ne pas publier");
    ASSERT_TRUE(discard);
    d.click(*publish);
    ASSERT_EQ(cloud.sent.size(), 2u);
    // A reference into the vector: read it before anything else is sent.
    const auto& sent = std::get<cmd::Publish>(cloud.sent[1]);
    EXPECT_EQ(sent.title, "Scrim");
    EXPECT_EQ(sent.game, (PublishGame{PublishGame::Catalog{"g1", "Valorant"}}));
    // Until the service answers, a second click (or a discard) sends nothing.
    d.click(*publish);
    d.click(*discard);
    EXPECT_EQ(cloud.sent.size(), 2u);

    // The service moves the take on: the dialog goes, and the next take starts afresh.
    t.session->status = CaptureSessionState::Lobby;
    d.frames(1);
    EXPECT_TRUE(t.publish_title.empty());
    EXPECT_FALSE(t.publish_game);
    // ImGui keeps a window's record after the window is no longer drawn, so the lookup still
    // succeeds and Active tells whether the dialog was drawn in the last frame.
    EXPECT_FALSE(ImGui::FindWindowByName("##publish")->Active);
}

TEST(PublishDialogControls, DiscardKeepsTheTitleAndEnterPublishes) {
    RecordingCloud cloud;
    SessionTracker t = signed_in();
    t.session = recorder_cloud::CaptureSession{};
    t.session->status = CaptureSessionState::Stopped;
    t.session->participants = {player("ana", true, true)};
    // An explicit choice of no game, which differs from an empty optional, where nothing was
    // chosen. Discarding resets it to empty, and the publish that follows sends it empty.
    t.publish_game = PublishGame{PublishGame::NoGame{}};
    t.publish_title = "garde";  // before the dialog opens: its title field then has the focus
    PublishDialogState state;
    Driver d([&] { publish_dialog(cloud, t, state, recorder_support::Instant{}); });

    auto discard = d.find("##publish", "Ne pas publier");
    ASSERT_TRUE(discard);
    d.click(*discard);
    ASSERT_EQ(cloud.sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::Discard>(cloud.sent[0]));
    EXPECT_EQ(t.publish_title, "garde");
    EXPECT_FALSE(t.publish_game);

    auto title = d.find("##publish", "##publish-title");
    ASSERT_TRUE(title);
    d.click(*title);
    // The status is still Stopped and the discard has had no answer, yet Enter publishes. A sent
    // publish, by contrast, blocks further commands until the status changes.
    d.press_enter();
    ASSERT_EQ(cloud.sent.size(), 2u);
    const auto& sent = std::get<cmd::Publish>(cloud.sent[1]);
    EXPECT_EQ(sent.title, "garde");
    EXPECT_FALSE(sent.game) << "no choice sends no game";
}

TEST(SessionPanelDrawing, ActiveUploadRowIsTintedAndTheUploadsViewHidesThePlayers) {
    RecordingCloud cloud;
    SessionTracker t = signed_in();
    t.session = recorder_cloud::CaptureSession{};
    t.session->participants = {player("ana", true, true)};
    recorder_cloud::Take take;
    take.title = "Scrim";
    recorder_cloud::TakeUpload mine;
    mine.is_me = true;
    // The key under which upload_progress is looked up; the two must match for the row to count as
    // active.
    mine.pov_id = "pov-1";
    mine.status = recorder_cloud::UploadState::Uploading;
    take.uploads = {mine};
    t.session->takes = {take};
    Driver d([&] { session_panel(cloud, t); });

    d.frames(2);
    // The status Uploading is not enough for the tint; the row also needs an entry in
    // upload_progress.
    EXPECT_FALSE(HeadlessGui::drew({26, 34, 33})) << "no progress entry: not active";
    EXPECT_TRUE(HeadlessGui::drew(palette::kRed)) << "the host's tile bar";

    t.upload_progress["pov-1"] = UploadBytes{1, 3};
    d.frames(2);
    EXPECT_TRUE(HeadlessGui::drew({26, 34, 33}));
    EXPECT_TRUE(HeadlessGui::drew(palette::kGreen)) << "accent bar and progress";
    // Means something because the same red was found before the progress entry was added.
    EXPECT_FALSE(HeadlessGui::drew(palette::kRed)) << "uploads view: no players card";
}

TEST(SessionPanelDrawing, DisabledLeaveExplainsItselfOnHover) {
    RecordingCloud cloud;
    SessionTracker t = signed_in();
    t.session = recorder_cloud::CaptureSession{};
    t.session->participants = {player("host", true, false), player("ana", false, true)};
    Driver d([&] { session_panel(cloud, t); });
    // The point is taken before the pending upload disables the button, since a sweep does not
    // find disabled items.
    auto leave = d.find("gallery", "Quitter la session");
    ASSERT_TRUE(leave);
    recorder_cloud::Take take;
    recorder_cloud::TakeUpload mine;
    mine.is_me = true;
    take.uploads = {mine};
    t.session->takes = {take};
    // "##Tooltip_00" is the name ImGui gives its first tooltip window. The lookup gives null until
    // a tooltip has been drawn once; after that the record stays, so Active has to be checked as
    // well.
    auto tooltip_shown = [&] {
        d.gui.io().MousePos = *leave;
        d.frames(3);
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip && tip->Active;
    };
    EXPECT_TRUE(tooltip_shown());
    // The upload is still pending, so the status alone makes the tooltip go.
    t.session->status = CaptureSessionState::Recording;
    EXPECT_FALSE(tooltip_shown()) << "no tooltip outside the lobby";
}

TEST(MarkersListDrawing, WaitingPlayersAreTintedAndRecordingOnesAreNot) {
    SessionTracker t = signed_in();
    t.session = recorder_cloud::CaptureSession{};
    t.session->status = CaptureSessionState::Recording;
    auto host = player("ana", true, true);
    // A capture origin marks the host as recording; bob, added below without one, is drawn as
    // waiting.
    host.capture_origin_ms = 1000;
    t.session->participants = {host};
    t.take_markers = {std::chrono::seconds(5), std::chrono::seconds(3600)};
    Driver d([&] { markers_list(t, std::chrono::seconds(65)); });
    d.frames(2);
    EXPECT_TRUE(HeadlessGui::drew(palette::kRed)) << "host bar and recording dot";
    EXPECT_FALSE(HeadlessGui::drew(palette::kAmberTint));
    t.session->participants.push_back(player("bob", false, false));
    d.frames(2);
    EXPECT_TRUE(HeadlessGui::drew(palette::kAmberTint)) << "bob has not started";
    EXPECT_TRUE(HeadlessGui::drew(palette::kAmber)) << "his dot";

    t.session.reset();
    d.frames(2);
    EXPECT_FALSE(HeadlessGui::drew(palette::kRed)) << "nothing without a session";
}

// Where the last frame drew vertices of this colour right of x0: their leftmost and
// rightmost x; none when none.
std::optional<std::pair<float, float>> drawn_x(Color c, float x0) {
    std::optional<std::pair<float, float>> out;
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            // The test is made per vertex and not per shape: a glyph that straddles x0 counts with
            // just its right-hand vertices. The colour must match exactly, alpha included, so the
            // transparent outer vertices of smoothed edges are left out.
            if (v.col != c.packed() || v.pos.x < x0) continue;
            // The first match sets both ends, so a single vertex gives a range of zero width, and
            // no match leaves the result empty.
            if (!out) out = std::pair{v.pos.x, v.pos.x};
            out->first = std::min(out->first, v.pos.x);
            out->second = std::max(out->second, v.pos.x);
        }
    return out;
}

TEST(UploadRowsDrawing, AnIdleRowEndsWithTheReviewLinkThenTheOwnUploadWord) {
    HeadlessGui gui;
    UploadRow row;
    row.label = "Prise 1";
    row.state = UploadRow::State::Idle;
    row.review_url = "http://127.0.0.1:9/reviews/r1";
    row.own_word = ColoredText{"échec de l'envoi", palette::kRose};
    gui.frame([&] { upload_rows(row, 600); });
    // The row runs from x 40 to 640; the take label, also in the text colour, stays left.
    auto link = drawn_x(palette::kText, 200), word = drawn_x(palette::kRose, 0);
    // Both must be present before they are dereferenced below; ASSERT ends the test here
    // otherwise.
    ASSERT_TRUE(link && word);
    // The row's right edge is at 640, so the link must end within 10 points of it.
    EXPECT_GT(link->second, 630) << "the link is not at the right edge";
    EXPECT_LT(word->second, link->first) << "the word is not left of the link";
}

}  // namespace
}  // namespace trevalon::ui
