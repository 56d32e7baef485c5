/*
 * Replaces the home path in an event's texts and hides the values of fields whose names suggest a
 * secret. The event is taken by value, changed in place and returned, while its field maps are
 * rebuilt.
 */
#include "trevalon/scrub_event.h"

#include <cctype>

#include "trevalon/privacy.h"

namespace trevalon {

namespace {

constexpr const char* kFiltered = "[filtered]";

void clean(std::string& text, const std::optional<std::string>& home) {
    text = redact_home(text, home);
}

// Names are redacted too, and map keys cannot be edited in place, hence the new map. Names that
// become equal keep the later value.
void clean_fields(std::map<std::string, std::string>& fields,
                  const std::optional<std::string>& home) {
    std::map<std::string, std::string> out;
    for (auto& [name, value] : fields)
        out[redact_home(name, home)] = is_secret_field(name) ? kFiltered : redact_home(value, home);
    fields = std::move(out);
}

}  // namespace

bool is_secret_field(std::string_view name) {
    std::string lower;
    // One byte in gives one byte out, so a position in lower is valid in name too.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"token", "verifier", "signature"})
        if (lower.find(word) != std::string::npos) return true;
    // "code" as a whole word: code, invite_code, authCode; not "encoder".
    for (std::size_t at = lower.find("code"); at != std::string::npos;
         at = lower.find("code", at + 1)) {
        // A capital in the original name also marks a boundary: authCode starts a word at C, and
        // codeValue ends one at V. In encoder the neighbours n and r are lower-case letters, so
        // neither test passes.
        bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(lower[at - 1])) ||
                      std::isupper(static_cast<unsigned char>(name[at]));
        std::size_t end = at + 4;
        bool ends = end == lower.size() || !std::isalnum(static_cast<unsigned char>(lower[end])) ||
                    std::isupper(static_cast<unsigned char>(name[end]));
        if (starts && ends) return true;
    }
    return false;
}

recorder_reports::Event scrub_event(const std::optional<std::string>& home,
                                    recorder_reports::Event event) {
    event.server_name.reset();
    if (event.message) clean(*event.message, home);
    clean(event.logger, home);
    for (auto& ex : event.exceptions) {
        clean(ex.type, home);
        if (ex.value) clean(*ex.value, home);
        for (auto& frame : ex.frames) {
            clean(frame.function, home);
            clean(frame.package, home);
        }
    }
    for (auto& crumb : event.breadcrumbs) {
        clean(crumb.message, home);
        clean(crumb.category, home);
        clean_fields(crumb.data, home);
    }
    clean_fields(event.extra, home);
    return event;
}

}  // namespace trevalon
