// The "cloud-bug-report" thread: posts one bug report and tells the window how it went.
#pragma once

#include "recorder_cloud/api_client.h"
#include "recorder_cloud/cloud_messages.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_support/channel.h"
#include "recorder_support/wake.h"

namespace recorder_cloud {

// Ends with BugReportSent or BugReportFailed, each followed by a call of `wake`.
void run_bug_report_job(ApiClient api, BugReport report,
                        recorder_support::Sender<CloudEvent> event_tx,
                        recorder_support::WakeFn wake);

}  // namespace recorder_cloud
