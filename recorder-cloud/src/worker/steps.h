// Command handlers of the cloud worker shared between its source files.
#pragma once

#include <string>

#include "recorder_cloud/cloud_worker.h"

namespace recorder_cloud {

inline constexpr std::string_view kWorkerTarget = "recorder_cloud::worker";

// A worker thread that could not be created, as the error the user sees.
CloudError thread_start_error(const std::string& system_text);

void sign_in(CloudWorker& worker);
void sign_out(CloudWorker& worker);
void finish_sign_in(CloudWorker& worker, background::SignInFinished finished);
void send_bug_report_command(CloudWorker& worker, BugReport report);

}  // namespace recorder_cloud
