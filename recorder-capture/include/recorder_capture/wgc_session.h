// The stream capture session of the video thread (the X11 stand-in for Windows Graphics
// Capture): set-up, the frame-arrived and closed handlers feeding a FrameSlot, and the reader
// of the latest picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "recorder_capture/frame_slot.h"
#include "recorder_capture/picture.h"
#include "recorder_capture/records.h"
#include "recorder_capture/target_size.h"
#include "recorder_support/clock.h"
#include "recorder_support/result.h"

namespace platform::x11 {
class StreamCapture;
}

namespace recorder_capture {

// The close message that every read returns once the source has gone.
inline constexpr const char* kSourceClosedMessage = "la source capturée a été fermée";

// CaptureError::Stream with "capture X11, {step} : {text}".
CaptureError wgc_error(const std::string& step, const std::string& text);

class WgcSession {
  public:
    WgcSession(WgcSession&&) noexcept;
    WgcSession& operator=(WgcSession&&) noexcept;
    // Deactivates the slot, then stops the capture and joins its event thread.
    ~WgcSession();

    std::uint32_t width() const { return target_.width; }
    std::uint32_t height() const { return target_.height; }
    bool minimized() const { return minimized_; }

    // Lays the updates on the pacing clock that starts at `pacing_start`, from now on.
    void align(recorder_support::Instant pacing_start);

    // Only the preview reads the pictures (see FrameSlot::set_preview_only).
    void set_preview_only() { slot_->set_preview_only(); }

    // A new picture, nothing when none came since the last read, or the close message; see
    // FrameReader::read_latest for the bounds; DisplayLost once the display has gone.
    recorder_support::Result<std::optional<Picture>, CaptureError> read_latest(
        std::optional<recorder_support::Instant> taken_before = std::nullopt,
        recorder_support::Instant wait_until = recorder_support::Instant::min());

  private:
    friend recorder_support::Result<WgcSession, CaptureError> open_wgc_session(
        const CaptureSource&, std::uint32_t, std::uint32_t, std::uint32_t,
        std::optional<recorder_support::Instant>);
    WgcSession(std::unique_ptr<platform::x11::StreamCapture> capture,
               std::shared_ptr<FrameSlot> slot, PictureSize target, bool minimized,
               std::uint32_t fps);

    std::unique_ptr<platform::x11::StreamCapture> capture_;
    std::shared_ptr<FrameSlot> slot_;
    FrameReader reader_;
    PictureSize target_;
    bool minimized_ = false;
    std::uint32_t fps_ = 1;
};

// Opens the capture of `source`, delivering pictures of at most max_width x max_height, at
// most one per slot of the pacing clock that starts at `pacing_start` with `fps` slots a
// second, each taken early in its slot (without `pacing_start`, at most `fps` a second until
// align() is called). Errors: SourceNotFound, or Stream for a failed step.
recorder_support::Result<WgcSession, CaptureError> open_wgc_session(
    const CaptureSource& source, std::uint32_t max_width, std::uint32_t max_height,
    std::uint32_t fps, std::optional<recorder_support::Instant> pacing_start);

}  // namespace recorder_capture
