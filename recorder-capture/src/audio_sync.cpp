// The wait for late sound and the correction of a source's lead.
#include "recorder_capture/audio_sync.h"

namespace recorder_capture {

std::uint64_t reach_for(SourceSync& sync, std::uint64_t produced, std::uint64_t have,
                        std::uint64_t target, recorder_support::Instant now) {
    if (produced + have >= target) {
        sync.short_since.reset();
        return target;
    }
    if (!sync.short_since) sync.short_since = now;
    if (now - *sync.short_since < kLateSoundWait) return produced + have;
    sync.padded = true;
    return target;
}

std::int64_t lead_correction(SourceSync& sync, std::uint64_t produced, std::uint64_t have,
                             std::uint64_t target) {
    if (target == 0) return 0;  // the output has not started: no lead yet
    const std::int64_t lead = std::int64_t(produced + have) - std::int64_t(target);
    if (sync.lead_passes < kLeadPasses) {
        if (sync.padded || lead < 0) return 0;
        ++sync.lead_passes;
        sync.usual_lead += (double(lead) - sync.usual_lead) / double(sync.lead_passes);
        return 0;
    }
    const auto usual = static_cast<std::int64_t>(sync.usual_lead);
    const auto tolerance = static_cast<std::int64_t>(kLeadTolerance);
    if (lead > usual + tolerance) return lead - usual;
    // Sound back after silence took its place: what came meanwhile was really missing.
    if (sync.padded && have > 0) {
        sync.padded = false;
        if (lead + tolerance < usual) return lead - usual;
    }
    return 0;
}

}  // namespace recorder_capture
