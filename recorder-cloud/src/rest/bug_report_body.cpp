// The JSON body of a bug report, with its cuts and trims.
#include <algorithm>

#include "recorder_cloud/rest_calls.h"
#include "recorder_support/text.h"

namespace recorder_cloud {

namespace {
// Limits applied while the body is built from the report, which is left unchanged. Blank context
// values and an empty log list are left out, while "context" itself is sent even when it is an
// empty object.
constexpr std::size_t kVersionChars = 64;
constexpr std::size_t kContextValueChars = 500;
constexpr std::size_t kLogLines = 200;
constexpr std::size_t kLogLineChars = 1000;
}  // namespace

nlohmann::json bug_report_body(const BugReport& report) {
    using recorder_support::trim;
    using recorder_support::truncate_chars;
    nlohmann::json body = nlohmann::json::object();
    body["source"] = "companion";
    body["title"] = std::string(trim(report.title));
    body["description"] = std::string(trim(report.description));
    body["appVersion"] = truncate_chars(report.app_version, kVersionChars);

    nlohmann::json context = nlohmann::json::object();
    for (const auto& [key, value] : report.context) {
        // Trimming serves only this test; the value kept below retains its outer blanks.
        if (trim(value).empty()) continue;
        context[key] = truncate_chars(value, kContextValueChars);
    }
    body["context"] = std::move(context);

    if (!report.logs.empty()) {
        nlohmann::json logs = nlohmann::json::array();
        // Keeps the newest lines in order: 250 lines start at index 50, 3 lines at 0. The min
        // stops the unsigned subtraction from wrapping on short logs.
        std::size_t first = report.logs.size() - std::min(report.logs.size(), kLogLines);
        for (std::size_t i = first; i < report.logs.size(); ++i)
            logs.push_back(truncate_chars(report.logs[i], kLogLineChars));
        body["logs"] = std::move(logs);
    }
    return body;
}

}  // namespace recorder_cloud
