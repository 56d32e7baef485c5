// The "cloud-upload" thread: one file sent to the upload server by tus, with progress events.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "recorder_cloud/api_client.h"
#include "recorder_cloud/cloud_messages.h"
#include "recorder_cloud/tus_requests.h"
#include "recorder_cloud/wire_records.h"
#include "recorder_support/channel.h"
#include "recorder_support/clock.h"
#include "recorder_support/wake.h"

namespace recorder_cloud {

// The most bytes one PATCH carries; also the size of the one buffer of a run.
inline constexpr std::size_t kUploadChunkBytes = 8 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kUploadProgressInterval{250};

// The time an upload waits and reads; tests pass their own to record the back-off.
struct UploadPacing {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<recorder_support::Instant()> now;

    static UploadPacing real();
};

// Sends UploadProgress events itself and ends with BackgroundResult::UploadFinished.
void run_upload(recorder_support::Sender<CloudEvent> event_tx,
                recorder_support::Sender<BackgroundResult> background_tx, UploadUrl grant,
                UploadJob job, ApiClient api, recorder_support::WakeFn wake);

void run_upload(recorder_support::Sender<CloudEvent> event_tx,
                recorder_support::Sender<BackgroundResult> background_tx, UploadUrl grant,
                UploadJob job, ApiClient api, recorder_support::WakeFn wake, UploadPacing pacing);

}  // namespace recorder_cloud
