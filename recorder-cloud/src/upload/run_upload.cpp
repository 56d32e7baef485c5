// The body of "cloud-upload": creation, chunks with resumption from the server's offset, the
// refresh of the review's video, and the final report to the cloud worker.
#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "recorder_cloud/upload.h"
#include "recorder_support/log.h"
#include "upload/source.h"

namespace recorder_cloud {
namespace {

namespace log = recorder_support::log;
using recorder_support::err;
using recorder_support::Instant;
using recorder_support::ok_unit;
using Status = recorder_support::Status<CloudError>;

// Sends one recording to the server in chunks and reports how it ended. The public run_upload
// builds an Upload, whose transfer creates the remote upload, then loops: read a chunk, send it,
// and let next_offset say where to go on. The server's offset steers the loop, so a broken chunk
// is resumed from what actually arrived. After a full transfer the review's video is refreshed,
// and success or failure goes out as one UploadFinished result.
constexpr const char* kLogTarget = "recorder_cloud::tus";
// Five failures in a row are tolerated and the sixth ends the transfer.
constexpr unsigned kMaxFailures = 5;

// Holds references to everything it is given, so it must not outlive the caller's arguments;
// run_upload uses it as a temporary within one statement.
class Upload {
  public:
    Upload(recorder_support::Sender<CloudEvent>& events, const recorder_support::WakeFn& wake,
           const UploadPacing& pacing, const UploadUrl& grant, const UploadJob& job)
        : events_(events), wake_(wake), pacing_(pacing), grant_(grant), job_(job) {
        last_progress_ = pacing_.now() - std::chrono::seconds(1);
    }

    Status transfer() {
        auto source = UploadSource::open(job_.file);
        if (!source) return err(std::move(source).error());
        const std::uint64_t size = source->size();
        HttpAgent agent(kUploadCallLimit);
        auto address = create_upload(agent, grant_, size, job_.title);
        if (!address) return err(std::move(address).error());

        // One buffer serves all chunks, which bounds memory to a chunk whatever the file's size.
        std::vector<char> buffer(kUploadChunkBytes);
        progress(0, size);
        std::uint64_t offset = 0;
        unsigned failures = 0;
        // An empty file skips the loop and succeeds with the creation alone.
        while (offset < size) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kUploadChunkBytes));
            std::span<char> chunk(buffer.data(), n);
            // Read afresh on each round, because the offset may have stayed, moved by part of a
            // chunk or gone back.
            if (auto read = source->read_at(offset, chunk); !read)
                return err(std::move(read).error());

            std::uint64_t next = next_offset(agent, *address, offset, chunk, failures);
            // Only a gain counts as progress, even when it was found by a probe after a broken
            // chunk. An equal or lower offset adds to the failures.
            if (next > offset) {
                failures = 0;
            } else if (++failures > kMaxFailures) {
                return err(CloudError::upload("trop d'échecs consécutifs"));
            }
            // The end is reported whatever the interval, so the display can reach the total. The
            // value sent is capped at size in case the server names a larger offset.
            if (next >= size || pacing_.now() - last_progress_ > kUploadProgressInterval)
                progress(std::min(next, size), size);
            offset = next;
        }
        return ok_unit();
    }

  private:
    // Where the next chunk starts: from a 204 reply, else from a probe of the server.
    std::uint64_t next_offset(HttpAgent& agent, const std::string& address, std::uint64_t offset,
                              std::span<const char> chunk, unsigned failures) {
        auto outcome = send_upload_chunk(agent, grant_, address, offset,
                                         std::string_view(chunk.data(), chunk.size()));
        // A 204 without a readable offset is taken to mean that the whole chunk was stored.
        if (outcome && outcome->status == 204)
            return reply_upload_offset(*outcome).value_or(offset + chunk.size());
        if (outcome) {
            log::warn(kLogTarget, "morceau refusé, reprise", {{"status", outcome->status}});
        } else {
            log::warn(kLogTarget, fmt::format("morceau interrompu ({}), reprise", outcome.error()));
            // The wait doubles with each earlier failure, 1, 2, 4, 8 then 16 seconds, where the
            // cap of 4 holds it. Only a broken exchange waits; a refusal goes straight to the
            // probe.
            pacing_.sleep(std::chrono::seconds(1u << std::min(failures, 4u)));
        }
        auto probed = probe_upload_offset(agent, grant_, address);
        // When the probe fails too, the unchanged offset makes transfer count a failure and send
        // the same chunk again.
        return probed ? *probed : offset;
    }

    void progress(std::uint64_t sent, std::uint64_t total) {
        events_.send(event::UploadProgress{job_.pov_id, sent, total});
        // The event is queued before the wake, so whoever is woken finds it there.
        wake_();
        last_progress_ = pacing_.now();
    }

    recorder_support::Sender<CloudEvent>& events_;
    const recorder_support::WakeFn& wake_;
    const UploadPacing& pacing_;
    const UploadUrl& grant_;
    const UploadJob& job_;
    Instant last_progress_;
};

}  // namespace

// The real sleep and clock; the other run_upload overload accepts substitutes for both.
UploadPacing UploadPacing::real() {
    return {[](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
            [] { return recorder_support::now(); }};
}

void run_upload(recorder_support::Sender<CloudEvent> event_tx,
                recorder_support::Sender<BackgroundResult> background_tx, UploadUrl grant,
                UploadJob job, ApiClient api, recorder_support::WakeFn wake) {
    run_upload(std::move(event_tx), std::move(background_tx), std::move(grant), std::move(job),
               std::move(api), std::move(wake), UploadPacing::real());
}

void run_upload(recorder_support::Sender<CloudEvent> event_tx,
                recorder_support::Sender<BackgroundResult> background_tx, UploadUrl grant,
                UploadJob job, ApiClient api, recorder_support::WakeFn wake, UploadPacing pacing) {
    Status outcome = ok_unit();
    try {
        outcome = Upload(event_tx, wake, pacing, grant, job).transfer();
        // The refresh runs only after a complete transfer, and its own failure becomes the outcome
        // of the job.
        if (outcome) outcome = refresh_video(api, job.review_id, job.pov_id);
    } catch (const std::exception& e) {
        // Exceptions are turned into an error outcome so that UploadFinished is still sent below;
        // otherwise the receiver would wait for a result that never comes.
        outcome = err(CloudError::upload(e.what()));
    } catch (...) {
        outcome = err(CloudError::upload("erreur inconnue"));
    }
    // The job is moved away here, which is possible because the Upload that referred to it is
    // already gone.
    background_tx.send(background::UploadFinished{std::move(job), std::move(outcome)});
    wake();
}

}  // namespace recorder_cloud
