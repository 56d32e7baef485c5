/*
 * Turns key presses recorded during a capture into the marker's global shortcut. Names go through
 * code_name, which maps characters and key names to one set of codes, and capture_code turns those
 * into hotkey keys. handle_captured_presses tries the presses in order and reports an outcome;
 * finish_capture then updates the status text, saves an accepted shortcut and tells the user. The
 * hotkey is registered before it is saved, so the settings get only combinations that the
 * registration accepted.
 */
#include "trevalon/ui/dialogs/shortcut_capture.h"

#include <fmt/format.h>

#include <array>
#include <cctype>

#include "recorder_support/log.h"

namespace trevalon::ui {

namespace x11 = platform::x11;

namespace {

constexpr std::array kNamedCodes = {
    "ArrowDown",   "ArrowLeft",     "ArrowRight", "ArrowUp",     "Tab",       "Backspace",
    "Enter",       "Space",         "Insert",     "Delete",      "Home",      "End",
    "PageUp",      "PageDown",      "Semicolon",  "Comma",       "Backslash", "Slash",
    "BracketLeft", "BracketRight",  "Backquote",  "Minus",       "Period",    "Equal",
    "Quote",       "IntlBackslash", "ScrollLock", "PrintScreen", "Pause"};

// Pressed by themselves these neither end the capture nor give an error, so the user can hold
// modifiers while reaching for the main key.
constexpr std::array kSkippedKeys = {"ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight",
                                     "AltLeft",   "AltRight",   "MetaLeft",    "MetaRight",
                                     "CapsLock",  "NumLock",    "Fn"};

// Both characters of a pair such as ':' and ';' give the same code, so holding Shift does not
// change which key is found. A character without a case here has no code and is refused as a
// shortcut.
std::optional<std::string_view> char_code(char c) {
    switch (c) {
        case ':':
        case ';':
            return "Semicolon";
        case ',':
            return "Comma";
        case '\\':
        case '|':
            return "Backslash";
        case '/':
        case '?':
            return "Slash";
        case '[':
        case '{':
            return "BracketLeft";
        case ']':
        case '}':
            return "BracketRight";
        case '`':
            return "Backquote";
        case '-':
            return "Minus";
        case '.':
            return "Period";
        case '+':
        case '=':
            return "Equal";
        case '\'':
            return "Quote";
        case ' ':
            return "Space";
        default:
            return std::nullopt;
    }
}

bool is_named_code(std::string_view key) {
    for (std::string_view n : kNamedCodes)
        if (n == key) return true;
    // Accepts a prefix followed by a number in range without leading zeros: "F12" gives 12 and
    // passes, while "F", "F01", "F25" and "F1a" are refused.
    auto digits_after = [&](std::string_view prefix, int lo, int hi) {
        if (!key.starts_with(prefix) || key.size() == prefix.size()) return false;
        int v = 0;
        for (char c : key.substr(prefix.size())) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            v = v * 10 + (c - '0');
        }
        return key.substr(prefix.size())[0] != '0' && v >= lo && v <= hi;
    };
    if (digits_after("F", 1, 24)) return true;
    if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z') return true;
    if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9') return true;
    return false;
}

// Single characters are translated and longer names must already be codes: "a" gives "KeyA", "7"
// gives "Digit7" and "KeyQ" stays as it is. An accented letter takes several bytes in UTF-8, so it
// goes to the name check and fails there.
std::optional<std::string> code_name(std::string_view key) {
    if (key.size() == 1) {
        char c = key[0];
        // The cast matters because std::isalpha is undefined for negative values, which a plain
        // char can hold.
        if (std::isalpha(static_cast<unsigned char>(c)))
            return fmt::format("Key{}",
                               static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (std::isdigit(static_cast<unsigned char>(c))) return fmt::format("Digit{}", c);
        if (auto name = char_code(c)) return std::string(*name);
        return std::nullopt;
    }
    if (is_named_code(key)) return std::string(key);
    return std::nullopt;
}

bool skipped(std::string_view logical) {
    for (std::string_view k : kSkippedKeys)
        if (k == logical) return true;
    return false;
}

}  // namespace

std::optional<HotkeyKey> capture_code(std::string_view key) {
    auto name = code_name(key);
    if (!name) return std::nullopt;
    return x11::hotkey_key_from_name(*name);
}

// Falls back to the raw name, so that a key refused as a shortcut can still be named in the
// message.
std::string key_display_name(std::string_view logical) {
    if (auto name = code_name(logical)) return key_label_text(*name);
    return key_label_text(logical);
}

// The first press that cancels or succeeds ends the loop, and the presses after it are dropped. A
// refused press only leaves a message and the loop goes on, so the last refusal is the one
// reported and capturing stays true. With no usable press the outcome stays empty.
CaptureOutcome handle_captured_presses(HotkeyState& state,
                                       const std::vector<CapturedPress>& presses,
                                       const RegisterHotkey& register_hotkey) {
    CaptureOutcome outcome;
    for (const CapturedPress& p : presses) {
        if (skipped(p.logical)) continue;
        bool any_modifier = p.alt || p.ctrl || p.shift || p.command || p.platform_command;
        if (p.logical == "Escape" && !any_modifier) {
            state.capturing = false;
            // begin_shortcut_capture gave up the old hotkey, so a cancel has to register it again.
            // If that fails the capture still ends, and the reason is kept in state.error.
            if (auto again = register_hotkey(state.current.combination()); !again)
                state.error = again.error();
            return CaptureCancelled{};
        }
        // The binding prefers the physical key while the label uses the logical one. On an AZERTY
        // keyboard a press with physical "KeyQ" and logical "a" binds KeyQ but is labelled from
        // KeyA, the letter the user sees.
        std::optional<HotkeyKey> key = capture_code(p.physical.value_or(p.logical));
        if (!key) {
            outcome =
                CaptureMessage{fmt::format("La touche {} ne peut pas servir de raccourci global.",
                                           key_display_name(p.logical))};
            continue;
        }
        // platform_command has no bit here: it only counts as a modifier for the Escape test
        // above.
        std::uint32_t mods = (p.alt ? x11::kHotkeyAlt : 0) | (p.ctrl ? x11::kHotkeyControl : 0) |
                             (p.shift ? x11::kHotkeyShift : 0) | (p.command ? x11::kHotkeyMeta : 0);
        if (auto alone = check_hotkey_alone(mods, *key); !alone) {
            outcome = CaptureMessage{alone.error()};
            continue;
        }
        std::string label = modifier_label(mods, key_display_name(p.logical));
        HotkeyCombination combination{mods, *key};
        if (auto registered = register_hotkey(combination); !registered) {
            outcome = CaptureMessage{fmt::format(
                "{} est déjà pris ou refusé par le système ({}). Essaie une autre combinaison.",
                label, registered.error())};
            continue;
        }
        // Replaced only once registration has succeeded, so until then state.current is still the
        // shortcut that a cancel restores.
        state.current = MarkerHotkey{label, mods, *key, combination.id()};
        state.error.reset();
        state.capturing = false;
        return CaptureAccepted{};
    }
    return outcome;
}

// Each line break becomes one space, so "a\r\nb" is stored with two spaces between the letters and
// the value stays on one line.
void insert_single_line(Settings& settings, const std::string& key, std::string_view value) {
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    settings[key] = std::move(v);
}

void finish_capture(const CaptureOutcome& outcome, const MarkerHotkey& current,
                    std::optional<std::string>& shortcut_status, Settings& settings,
                    const std::optional<std::filesystem::path>& settings_path,
                    std::vector<Notice>& notices, recorder_support::Instant now) {
    // Nothing was decided in this frame, so a message from an earlier refusal stays visible.
    if (std::holds_alternative<std::monostate>(outcome)) return;
    if (auto* m = std::get_if<CaptureMessage>(&outcome)) {
        shortcut_status = m->text;
        return;
    }
    // Both a cancel and an accepted shortcut clear the old message, but only the accepted one goes
    // on to be saved.
    shortcut_status.reset();
    if (!std::holds_alternative<CaptureAccepted>(outcome)) return;
    insert_single_line(settings, kMarkerShortcutKey, hotkey_text(current.combination()));
    insert_single_line(settings, kMarkerShortcutLabelKey, current.label);
    auto written = write_settings_file(settings_path, settings);
    // The shortcut is already registered by now, so a failed write does not undo it; the user is
    // told that it is active but not saved.
    if (!written) {
        recorder_support::log::warn(
            "trevalon::app", fmt::format("réglages non sauvegardés : {}", written.error()),
            {{"path", settings_path ? settings_path->string() : std::string("None")}});
        push_notice(notices,
                    fmt::format("Raccourci {} actif, mais pas sauvegardé ({})", current.label,
                                written.error()),
                    now);
        return;
    }
    push_notice(notices, fmt::format("Raccourci du marqueur : {}", current.label), now);
}

}  // namespace trevalon::ui
