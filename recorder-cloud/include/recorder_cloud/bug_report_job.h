// The "cloud-bug-report" thread: posts one bug report and tells the window how it went.
#pragma once

#include <string>
#include <string_view>

#include "recorder_cloud/api_client.h"
#include "recorder_cloud/cloud_messages.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_support/channel.h"
#include "recorder_support/wake.h"

namespace recorder_cloud {

// Shown when the report cannot be sent because nobody is signed in.
inline constexpr std::string_view kBugReportSignInText =
    "Connectez-vous à Morwick pour envoyer un signalement.";

// The user's text for a failed report; the technical text goes to the log only.
std::string bug_report_failure_text(const CloudError& error);

// Ends with BugReportSent or BugReportFailed, each followed by a call of `wake`.
void run_bug_report_job(ApiClient api, BugReport report,
                        recorder_support::Sender<CloudEvent> event_tx,
                        recorder_support::WakeFn wake);

}  // namespace recorder_cloud
