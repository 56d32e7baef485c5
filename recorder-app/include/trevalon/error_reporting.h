// Error reporting as the program starts it from MW_SENTRY_DSN, and its release at the end.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "recorder_reports/client.h"
#include "recorder_support/result.h"
#include "recorder_support/thread.h"

namespace trevalon {

inline constexpr std::string_view kInvalidDsnText = "invalid value for DSN";
inline constexpr const char* kDsnVariable = "MW_SENTRY_DSN";

class ErrorReporting {
  public:
    // Off when MW_SENTRY_DSN is absent, not valid UTF-8 or blank. Otherwise the trimmed
    // value must be a DSN (else kInvalidDsnText); the client starts with the release, the
    // environment and scrub_event holding the home folder found now, the crash handler is
    // installed, and the crash reports of earlier runs are queued on a thread of their own,
    // beside the start-up.
    static recorder_support::Result<ErrorReporting, std::string> start_from_env();

    ErrorReporting() = default;
    ErrorReporting(ErrorReporting&&) noexcept = default;
    ErrorReporting& operator=(ErrorReporting&&) noexcept = default;
    // Waits until the crash reports of earlier runs are queued (each file's reading is
    // bounded), detaches from the log and closes the client, waiting at most 2 s.
    ~ErrorReporting();

    bool on() const { return client_ != nullptr; }
    // Error records become reports, info and warning records breadcrumbs.
    void attach_to_log() const;
    const std::shared_ptr<recorder_reports::Client>& client() const { return client_; }

  private:
    std::shared_ptr<recorder_reports::Client> client_;
    recorder_support::NamedThread pending_;  // queues the crash reports of earlier runs
};

}  // namespace trevalon
