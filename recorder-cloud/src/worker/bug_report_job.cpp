// The body of the "cloud-bug-report" thread and the texts the user sees for its outcome.
#include "recorder_cloud/bug_report_job.h"

#include "recorder_support/log.h"

namespace recorder_cloud {

namespace {
// Sends one bug report through its own API client and turns the outcome into a single event: the
// issue number, or a French sentence chosen by the kind of error. The detailed error goes to the
// log only. In both cases the wake call comes after the send, so whoever it wakes finds the event
// already in the channel.
constexpr std::string_view kUnavailableKey = "errors.bugReportsUnavailable";
}  // namespace

// The message key is tested before the status: a 429 carrying kUnavailableKey gives the support
// address, not the advice to wait. Other rejections, such as a 500, fall through to the last line.
std::string bug_report_failure_text(const CloudError& error) {
    if (error.is<CloudError::Unreachable>())
        return "Morwick est injoignable : réessayez dans un instant.";
    if (error.is<CloudError::NotSignedIn>()) return std::string(kBugReportSignInText);
    if (error.is<CloudError::Rejected>()) {
        const auto& rejected = error.as<CloudError::Rejected>();
        if (rejected.message == kUnavailableKey)
            return std::string("Les signalements ne sont pas encore activés. Écrivez-nous à ") +
                   TREVALON_SUPPORT_EMAIL + ".";
        if (rejected.status == 429)
            return "Trop de signalements d'affilée : réessayez dans quelques minutes.";
    }
    return "Le signalement n'a pas pu être envoyé. Réessayez dans un instant.";
}

void run_bug_report_job(ApiClient api, BugReport report,
                        recorder_support::Sender<CloudEvent> event_tx,
                        recorder_support::WakeFn wake) {
    auto sent = send_bug_report(api, report);
    if (sent) {
        event_tx.send(event::BugReportSent{sent->issue_number});
    } else {
        recorder_support::log::warn("recorder_cloud::worker",
                                    "signalement de bug : " + sent.error().message());
        event_tx.send(event::BugReportFailed{bug_report_failure_text(sent.error())});
    }
    if (wake) wake();
}

}  // namespace recorder_cloud
