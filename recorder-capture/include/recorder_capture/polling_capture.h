// The polling backend of the video thread: one screenshot of the window or monitor per pass.
#pragma once

#include <memory>
#include <optional>

#include "recorder_capture/buffer_pool.h"
#include "recorder_capture/picture.h"
#include "recorder_capture/records.h"
#include "recorder_support/result.h"

namespace platform::x11 {
class Screenshotter;
}

namespace recorder_capture {

class PollingCapture {
  public:
    // Finds the source among the listed windows or monitors. Errors: Screen when the list
    // cannot be read, SourceNotFound when the source is not in it.
    static recorder_support::Result<PollingCapture, CaptureError> open(const CaptureSource& source);

    PollingCapture(PollingCapture&&) noexcept;
    PollingCapture& operator=(PollingCapture&&) noexcept;
    ~PollingCapture();

    // An Rgba picture (stride = width * 4), or CaptureError::Screen. A shot that shows exactly
    // what the last one showed is that picture again, its very buffer: nothing new to
    // convert or to show.
    recorder_support::Result<Picture, CaptureError> grab_polling_frame();

    // Only the preview reads the pictures: a shot equal to the one before the last is nothing
    // new either, so that a window showing its own picture, where a pixel may flip between two
    // values at each repaint, settles (as FrameSlot::set_preview_only).
    void set_preview_only() { preview_only_ = true; }

  private:
    PollingCapture(CaptureSource source, std::unique_ptr<platform::x11::Screenshotter> shots);
    CaptureSource source_;
    std::unique_ptr<platform::x11::Screenshotter> shots_;
    BufferPool buffers_{16};
    std::optional<Picture> last_;
    std::optional<Picture> earlier_;  // the one last_ replaced, kept for the preview only
    bool preview_only_ = false;
};

}  // namespace recorder_capture
