/*
 * Holds the rules of the bug report form without any drawing: counting and trimming UTF-8 text,
 * checking lengths, collecting technical details and moving the form through its send.
 * begin_bug_report_send checks the form and marks it as sending; after that, on_bug_report_sent,
 * on_bug_report_failed or expire_bug_report_send ends that state. The sending flag and sent_at are
 * set and cleared together, as the expiry needs both.
 */
#include <fmt/format.h>
#include <sys/utsname.h>

#include <cctype>

#include "trevalon/ui/dialogs/bug_report.h"
#include "trevalon/version.h"

namespace trevalon::ui {

namespace {

// The code point starting at `i` and its length; a broken byte counts as one.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 110 is 2 bytes, 1110 is 3, 11110 is 4. Anything
    // else, a stray continuation byte included, is taken alone.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text must not be read past it.
    if (i + n > s.size()) return {c, 1};
    // The mask strips the length bits from the lead byte. For "é", bytes C3 A9: C3 & 1F is 3, then
    // 3 << 6 | 29 gives E9.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, n};
}

// Lists the Unicode white space beyond ASCII too, such as the no-break spaces A0 and 202F, which
// French typing puts before some punctuation.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Bytes of the form 10xxxxxx continue a character, so skipping them leaves one byte to count per
// character.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// Counts code points and not bytes: "été" gives 3 although it takes 5 bytes.
std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if (!is_continuation(c)) ++n;
    return n;
}

std::string_view clip_chars(std::string_view text, std::size_t max_chars) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        // The cut falls on the first byte of the character after the limit, so no character is
        // split. Text of exactly max_chars never gets here and is returned whole.
        if (n == max_chars) return text.substr(0, i);
        ++n;
    }
    return text;
}

// Returns a view into the caller's text, which must outlive it; text made only of spaces gives an
// empty view.
std::string_view trim_spaces(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, len] = decode_at(text, begin);
        if (!is_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back from the last byte to the lead byte of the last character.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(text[start])) --start;
        auto [cp, len] = decode_at(text, start);
        // The decoded length must end exactly at the current end; otherwise the bytes are
        // malformed and trimming stops rather than cutting into them.
        if (!is_space(cp) || start + len != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Gives either the trimmed title and description or the message to show. The title is checked
// first, so only one problem is reported at a time.
std::variant<std::pair<std::string, std::string>, std::string> check_bug_report(
    const BugReportForm& form) {
    std::string_view t = trim_spaces(form.title);
    if (count_chars(t) < kBugTitleMinChars)
        return fmt::format("Le titre doit faire au moins {} caractères.", kBugTitleMinChars);
    std::string_view d = trim_spaces(form.description);
    if (count_chars(d) < kBugDescriptionMinChars)
        return fmt::format("Décrivez le problème en au moins {} caractères.",
                           kBugDescriptionMinChars);
    // Copied into strings because the trimmed views point into the form.
    return std::pair{std::string(t), std::string(d)};
}

std::string os_entry() {
    utsname u{};
    if (uname(&u) != 0) return "unknown unknown";
    std::string system = u.sysname;
    // tolower is defined only for unsigned char values and EOF, hence the inner cast.
    for (char& c : system) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return system + " " + u.machine;
}

// in.choices is required, while sources, encoder line and session may each be absent, in which
// case their entry is left out.
TechnicalInfo technical_info(const TechnicalInputs& in) {
    TechnicalInfo info;
    info["Engine"] = std::string(recorder_engine::debug_text(in.engine));
    info["Profile"] = in.profile;
    const recording_config::RecordingConfig& c = *in.choices;
    // A chosen source that is no longer in the list gives no entry.
    if (c.video_source && in.sources) {
        for (const auto& v : in.sources->video_sources) {
            if (v.source != *c.video_source) continue;
            const char* kind = v.source.kind == recorder_capture::CaptureSource::Kind::Monitor
                                   ? "Écran"
                                   : "Fenêtre";
            info["Video source"] = fmt::format("{} · {} · {}×{}", kind, v.label, v.width, v.height);
            break;
        }
    }
    info["Video"] = fmt::format("max {}×{} @ {} FPS · {} {} · {} kbit/s", c.max_width, c.max_height,
                                c.fps, recording_config::debug_text(c.codec),
                                recording_config::debug_text(c.preset), c.video_kbps);
    if (in.encoder_line && *in.encoder_line) info["Encoder"] = **in.encoder_line;
    if (in.session && *in.session) {
        const auto& s = **in.session;
        info["Capture session"] = fmt::format(
            "{} ({}, {} players)", s.id, recorder_cloud::name(s.status), s.participants.size());
    }
    return info;
}

std::optional<recorder_cloud::BugReport> begin_bug_report_send(BugReportForm& form,
                                                               const std::string& os,
                                                               const TechnicalInfo& technical,
                                                               const std::vector<std::string>& logs,
                                                               recorder_support::Instant now) {
    auto checked = check_bug_report(form);
    if (auto* message = std::get_if<std::string>(&checked)) {
        form.error = *message;
        return std::nullopt;
    }
    auto& [t, d] = std::get<0>(checked);
    recorder_cloud::BugReport report{t, d, std::string(kVersion), {}, {{"OS", os}}};
    // The version and the system are already in the report; the tick box governs the other details
    // and the log.
    if (!form.omit_technical_info) {
        for (const auto& [k, v] : technical) report.context.emplace(k, v);
        report.logs = logs;
    }
    form.error.reset();
    form.sending = true;
    form.sent_at = now;
    return report;
}

// Text from an earlier visit is kept; only the old error goes.
void open_bug_report(BugReportForm& form) {
    form.open = true;
    form.error.reset();
}

void expire_bug_report_send(BugReportForm& form, recorder_support::Instant now) {
    // Allows another attempt when no answer came in time; the typed text stays for it.
    if (form.sending && form.sent_at && now - *form.sent_at >= kBugReportAnswerWait) {
        form.sending = false;
        form.sent_at.reset();
    }
}

std::string on_bug_report_sent(BugReportForm& form, std::uint64_t issue) {
    // Resets everything at once, the pending send and the typed text included.
    form = BugReportForm{};
    return fmt::format("Merci ! Votre signalement n° {} est bien arrivé.", issue);
}

std::optional<std::string> on_bug_report_failed(BugReportForm& form, std::string text) {
    form.sending = false;
    form.sent_at.reset();
    // With the dialog closed the text goes back to the caller to show elsewhere; with it open the
    // form shows it and nothing is returned. Exactly one of the two happens.
    if (!form.open) return text;
    form.error = std::move(text);
    return std::nullopt;
}

}  // namespace trevalon::ui
