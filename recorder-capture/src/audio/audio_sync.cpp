// The wait for late sound and the correction of a source's lead.
#include "recorder_capture/audio_sync.h"

#include <algorithm>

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
    const auto tolerance = static_cast<std::int64_t>(kLeadTolerance);
    const bool learned = sync.lead_passes >= kLeadPasses;
    if (sync.padded) {
        if (have == 0) return 0;
        // Sound back after silence took its place: a late surplus is trimmed, and what did
        // not come meanwhile was really missing. Sound delivered at once leads by the output
        // latency until the source's own lead is known.
        sync.padded = false;
        const std::int64_t usual = learned ? sync.usual_lead : kUnknownLead;
        return lead > usual + tolerance || lead + tolerance < usual ? lead - usual : 0;
    }
    if (lead < 0) return 0;  // late: waited for
    if (learned && lead > sync.usual_lead + tolerance) return lead - sync.usual_lead;
    sync.usual_lead = std::max(sync.usual_lead, lead);
    if (!learned) ++sync.lead_passes;
    return 0;
}

}  // namespace recorder_capture
