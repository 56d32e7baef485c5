// The pacing loop: slots from the clock, missed slots filled with the previous picture, each
// frame pushed to every sink in order, losses counted where they happen.
#include "recorder_capture/pacer.h"
#include "recorder_capture/video_thread.h"

namespace recorder_capture {

// Runs the capture at the pace of the clock until stop is set or reading fails for good. Each tick
// takes the first picture or asks next for one, fills the slots skipped since the last tick, then
// pushes the new frame or a repeat of the previous one. previous carries the last frame from tick
// to tick, so the sinks are offered the indexes 0, 1, 2 and so on without gaps. A lost display or
// too many failures in a row end the loop with an error.
recorder_support::Result<VideoStats, CaptureError> run_pacing_loop(const VideoCaptureConfig& config,
                                                                   FrameSinks& sinks,
                                                                   const std::atomic<bool>& stop,
                                                                   Picture first,
                                                                   const NextPicture& next) {
    Pacer pacer(config.start, config.fps);
    VideoStats stats;
    std::optional<Picture> pending = std::move(first);
    std::optional<VideoFrame> previous;
    std::uint32_t consecutive_failures = 0;

    auto push = [&](const VideoFrame& frame) {
        // Empty sinks are passed over. A frame refused by two sinks adds two to dropped.
        for (auto& sink : sinks) {
            if (sink && !sink->push(frame)) ++stats.dropped;
        }
    };
    auto repeat = [&](const VideoFrame& frame, std::uint64_t index,
                      std::chrono::nanoseconds elapsed) {
        VideoFrame copy = frame;
        copy.index = index;
        copy.elapsed = elapsed;
        push(copy);
        ++stats.duplicated;
        return copy;
    };

    while (!stop.load()) {
        auto tick = pacer.tick();
        auto elapsed = elapsed_since(config.start, recorder_support::now());

        std::optional<Picture> picture;
        if (pending) {
            picture = std::move(pending);
            // A moved-from optional still counts as filled; without the reset the next tick would
            // take the emptied picture again.
            pending.reset();
        } else {
            auto read = next(pacer.slot_start(tick.slot));
            if (!read) {
                // No frozen picture after the display has gone: the take ends here.
                if (read.error().is<CaptureError::DisplayLost>())
                    return recorder_support::err(std::move(read).error());
                ++stats.failures;
                if (++consecutive_failures >= kMaxConsecutiveFailures) {
                    return recorder_support::err(CaptureError{CaptureError::TooManyFailures{
                        consecutive_failures, read.error().message()}});
                }
            } else {
                // A read that succeeds but finds nothing new also ends a run of failures.
                consecutive_failures = 0;
                picture = std::move(read).value();
            }
        }

        if (previous) {
            // If slot 5 was due and the clock is already in slot 8, skipped is 3 and slots 5, 6
            // and 7 get the previous picture with its old elapsed time.
            for (std::uint64_t k = tick.slot - tick.skipped; k < tick.slot; ++k) {
                repeat(*previous, k, previous->elapsed);
            }
        }
        if (!picture) {
            // The repeat becomes previous, so later fill-ins carry this slot's elapsed time.
            if (previous) previous = repeat(*previous, tick.slot, elapsed);
            continue;
        }
        VideoFrame frame{elapsed,        std::move(picture->data), picture->stride, tick.slot,
                         picture->width, picture->height,          picture->format};
        if (!previous) {
            // When the first tick lands in slot 2, slots 0 and 1 are filled with this first
            // picture, before it is pushed itself, to keep the indexes in order.
            for (std::uint64_t k = 0; k < tick.slot; ++k) repeat(frame, k, elapsed);
        }
        push(frame);
        ++stats.captured;
        previous = std::move(frame);
    }
    return stats;
}

}  // namespace recorder_capture
