// What the session panel, the upload rows and the players and markers list show, computed
// from the session tracker without any drawing, so that tables of cases can check it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder_cloud/wire_records.h"
#include "trevalon/session_tracker.h"
#include "trevalon/ui/look/palette.h"

namespace trevalon::ui {

struct ColoredText {
    std::string text;
    Color color;
    bool operator==(const ColoredText&) const = default;
};

// "s" when `count` is 2 or more.
std::string_view plural(std::uint64_t count);

// Which cards the session panel shows.
enum class SessionView { SignIn, Entry, Lobby, Uploads };
SessionView session_view_for(const SessionTracker& tracker);

// The first participant with isMe; none when the list has no such entry.
const recorder_cloud::Participant* my_participant(const recorder_cloud::CaptureSession& s);
bool me_host(const recorder_cloud::CaptureSession& s);
// Participants neither host nor ready.
std::size_t not_ready_count(const recorder_cloud::CaptureSession& s);
// Some take's first own upload is Pending or Uploading.
bool uploads_busy(const recorder_cloud::CaptureSession& s);

// The invite code trimmed of Unicode white space; joinable from 4 bytes.
std::string trimmed_code(std::string_view code);
bool code_joinable(std::string_view code);

std::string players_title(const recorder_cloud::CaptureSession& s);
ColoredText players_header(const recorder_cloud::CaptureSession& s);

// One tile of the players grid, in the grid's own coordinates (x from its left edge).
struct PlayerTile {
    std::size_t row = 0;
    float x = 0, end = 0;
    bool host = false;
    std::string name;
    ColoredText word;
};
inline constexpr std::size_t kGridColumns = 5;
std::vector<PlayerTile> player_tiles(const recorder_cloud::CaptureSession& s, float width);

std::optional<ColoredText> detected_game_line(const recorder_cloud::CaptureSession& s);

struct SessionControls {
    std::string leave_text;
    bool leave_enabled = false;
    bool leave_tooltip = false;  // "Attendez la fin de l'envoi de vos vidéos."
    // The ready toggle: none for the host and outside the lobby; else whether the player is
    // ready (the button then offers to undo it).
    std::optional<bool> ready_toggle;
    std::optional<ColoredText> explanation;
};
SessionControls session_controls(const recorder_cloud::CaptureSession& s);

// The takes card: header text, the takes shown newest first, and the older-takes line.
struct TakesCard {
    std::optional<std::string> header;
    std::vector<std::size_t> shown;  // indices into the session's takes
    std::optional<std::string> older;
};
TakesCard takes_card(const recorder_cloud::CaptureSession& s);

// One upload row.
struct UploadRow {
    std::string label;  // "Prise {}"
    std::string title;
    std::optional<std::string> received;  // "{}/{} vidéos reçues"
    enum class State { None, Queued, Sending, Finalising, Idle } state = State::None;
    std::optional<std::string> sending_text;  // "envoi… {} %" or "envoi…"
    std::optional<float> fraction;            // none: indeterminate bar
    std::optional<std::string> review_url;
    std::optional<ColoredText> own_word;
    bool active = false;
};
UploadRow upload_row(const SessionTracker& tracker, std::size_t take_index,
                     std::string_view web_base);

// "{}/reviews/{}" with the base's trailing '/' removed and the id percent-encoded.
std::string review_url(std::string_view web_base, std::string_view review_id);
// 100 × sent ÷ total, rounded to the nearest (ties to even).
long send_percent(std::uint64_t sent, std::uint64_t total);

// The players and markers list.
std::string clock_text(std::chrono::seconds elapsed);  // "MM:SS", or "H:MM:SS" from one hour
struct MarkerPlayerRow {
    std::string name;
    std::string suffix;
    bool host = false;
    bool recording = false;
    std::optional<ColoredText> right;
};
std::vector<MarkerPlayerRow> marker_player_rows(const recorder_cloud::CaptureSession& s,
                                                std::optional<std::chrono::nanoseconds> elapsed);
std::string recording_players_heading(const recorder_cloud::CaptureSession& s);
std::string marker_time(std::chrono::nanoseconds since_origin);

}  // namespace trevalon::ui
