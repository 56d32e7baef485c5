// Closing the window while this player's recordings are still uploading: the per-frame state
// machine, without the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trevalon::ui {

enum class QuitState { Running, AskDuringUpload, CloseAfterUpload, Closing };

inline constexpr const char* kUploadFailedStayOpen =
    "Un envoi a échoué : l'application reste ouverte.";

struct QuitMachine {
    QuitState state = QuitState::Running;
    std::uint32_t failures_at_choice = 0;  // upload_failures when "Quitter à la fin" was chosen
};

struct QuitFrame {
    bool uploading = false;
    std::uint32_t upload_failures = 0;
    bool close_requested = false;  // the user closed the window in this frame
};

struct QuitActions {
    bool close_window = false;
    bool cancel_close = false;
    std::optional<std::string> notice;
    bool operator==(const QuitActions&) const = default;
};

// The window's close request of this frame and what the frame decided about it.
struct WindowClose {
    bool requested = false;
    bool cancel = false;
    bool close = false;
};

QuitActions run_quit_step(QuitMachine& quit, const QuitFrame& frame);

// The dialog's kicker: "Envoi en cours · 40 %" while sending a known total, else without.
std::string quit_kicker(std::optional<std::pair<std::uint64_t, std::uint64_t>> sending);

}  // namespace trevalon::ui
