// The bug report form: its limits and checks, the technical information it attaches, and its
// reactions to the cloud worker's answer.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recorder_capture/source_list.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/wire_records.h"
#include "recorder_engine/messages.h"
#include "recorder_support/clock.h"
#include "recording_config/recording_config.h"
#include "trevalon/ui/panels/notices.h"

namespace trevalon::ui {

class CloudPort;

inline constexpr std::size_t kBugTitleMaxChars = 120;
inline constexpr std::size_t kBugDescriptionMaxChars = 5000;
inline constexpr std::size_t kBugTitleMinChars = 5;
inline constexpr std::size_t kBugDescriptionMinChars = 10;
// A send that gets no answer in this time gives the form back.
inline constexpr auto kBugReportAnswerWait = std::chrono::seconds(30);

struct BugReportForm {
    std::string title;
    std::string description;
    std::optional<std::string> error;
    bool open = false;
    bool omit_technical_info = false;
    bool sending = false;
    std::optional<recorder_support::Instant> sent_at;
};

using TechnicalInfo = std::map<std::string, std::string>;

// Unicode scalar values of valid UTF-8 (continuation bytes are not counted).
std::size_t count_chars(std::string_view text);
// `text` without surrounding white space (ASCII and Unicode spaces).
std::string_view trim_spaces(std::string_view text);
// The longest prefix of at most `max_chars` characters.
std::string_view clip_chars(std::string_view text, std::size_t max_chars);

// The trimmed title and description, or the French message of the first broken rule.
std::variant<std::pair<std::string, std::string>, std::string> check_bug_report(
    const BugReportForm& form);

// "{system} {architecture}" of the running machine, lower-case system name ("linux x86_64").
std::string os_entry();

struct TechnicalInputs {
    recorder_engine::RecordingState engine = recorder_engine::RecordingState::Idle;
    std::string profile;
    const recorder_capture::SourceList* sources = nullptr;
    const recording_config::RecordingConfig* choices = nullptr;
    const std::optional<std::string>* encoder_line = nullptr;
    const std::optional<recorder_cloud::CaptureSession>* session = nullptr;
};
TechnicalInfo technical_info(const TechnicalInputs& in);

// Validates; on success the report to send (the form goes to sending), else the message is
// set on the form and nothing is returned.
std::optional<recorder_cloud::BugReport> begin_bug_report_send(BugReportForm& form,
                                                               const std::string& os,
                                                               const TechnicalInfo& technical,
                                                               const std::vector<std::string>& logs,
                                                               recorder_support::Instant now);

// Opening from the top bar: texts and box keep their values, the message goes.
void open_bug_report(BugReportForm& form);
// A send still unanswered after the wait gives the form back.
void expire_bug_report_send(BugReportForm& form, recorder_support::Instant now);

// The answers reset or update the form; each gives the notice text to show, if any, in its
// place among the frame's cloud notices.
std::string on_bug_report_sent(BugReportForm& form, std::uint64_t issue);
// With the dialog open the text is shown in it, else (closed during the send) as a notice.
std::optional<std::string> on_bug_report_failed(BugReportForm& form, std::string text);

}  // namespace trevalon::ui

namespace trevalon::ui {

// Draws the dialog while the form is open and applies the user's actions. Only a signed-in user
// sends; the report, with what `technical` collects then, goes to `cloud` (none: dropped).
void show_bug_report_dialog(BugReportForm& form, bool signed_in, CloudPort* cloud,
                            const std::function<TechnicalInfo()>& technical,
                            recorder_support::Instant now);

}  // namespace trevalon::ui
