// Measuring the service clock on the cloud thread: six /time samples, the quickest kept.
#include <array>

#include "recorder_cloud/cloud_worker.h"
#include "recorder_cloud/rest_calls.h"
#include "recorder_cloud/server_clock.h"
#include "recorder_support/log.h"
#include "worker/steps.h"

namespace recorder_cloud {

// Measures the offset between the local wall clock and the service by timing several requests and
// letting choose_clock_sample pick one. The wall clock brackets each request, while the monotonic
// clock records when the measurement was made, so its age does not depend on clock changes. One
// failed request abandons the whole measurement and keeps the previous offset.
CloudStatus sync_server_clock(CloudWorker& worker) {
    std::array<ClockSample, kClockSamples> samples;
    for (ClockSample& sample : samples) {
        sample.t0 = unix_ms_of_filetime(worker.clock.wall_filetime());
        auto reply = get_server_time(worker.api);
        // Read before the reply is checked, so the interval holds little but the request.
        sample.t1 = unix_ms_of_filetime(worker.clock.wall_filetime());
        if (!reply) return recorder_support::err(std::move(reply).error());
        sample.server = reply->now_ms;
    }
    auto measure = choose_clock_sample(samples);
    // Having no usable sample is not an error: the old offset and sync time stay.
    if (!measure) return recorder_support::ok_unit();
    recorder_support::log::info(kWorkerTarget, "horloge serveur",
                                {{"offset_ms", measure->offset_ms}, {"rtt_ms", measure->rtt_ms}});
    worker.clock_offset = measure->offset_ms;
    worker.last_clock_sync = worker.clock.monotonic();
    worker.emit(event::ClockSynced{measure->offset_ms});
    return recorder_support::ok_unit();
}

}  // namespace recorder_cloud
