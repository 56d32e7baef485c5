// The "cloud-upload" thread: one file sent to the upload server by tus, with progress events.
#pragma once

#include "recorder_cloud/api_client.h"
#include "recorder_cloud/cloud_messages.h"
#include "recorder_cloud/wire_records.h"
#include "recorder_support/channel.h"
#include "recorder_support/wake.h"

namespace recorder_cloud {

// Sends UploadProgress events itself and ends with BackgroundResult::UploadFinished.
void run_upload(recorder_support::Sender<CloudEvent> event_tx,
                recorder_support::Sender<BackgroundResult> background_tx, UploadUrl grant,
                UploadJob job, ApiClient api, recorder_support::WakeFn wake);

}  // namespace recorder_cloud
