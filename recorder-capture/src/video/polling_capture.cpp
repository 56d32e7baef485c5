// Polling set-up (the source looked up in the listing) and one screenshot per call.
#include "recorder_capture/polling_capture.h"

#include "platform/x11/screenshot.h"

namespace recorder_capture {

using recorder_support::err;

namespace {
// Captures by taking a screenshot whenever it is asked for a picture. open connects to the display
// and checks that the window or monitor exists before a PollingCapture is built.
// grab_polling_frame then keeps its last picture in last_, both for the screenshotter to compare
// with and to return again when nothing has changed.
CaptureError screen_error(std::string text) {
    return CaptureError{CaptureError::Screen{std::move(text)}};
}
}  // namespace

PollingCapture::PollingCapture(CaptureSource source,
                               std::unique_ptr<platform::x11::Screenshotter> shots)
    : source_(source), shots_(std::move(shots)) {}
PollingCapture::PollingCapture(PollingCapture&&) noexcept = default;
PollingCapture& PollingCapture::operator=(PollingCapture&&) noexcept = default;
PollingCapture::~PollingCapture() = default;

recorder_support::Result<PollingCapture, CaptureError> PollingCapture::open(
    const CaptureSource& source) {
    auto shots = platform::x11::Screenshotter::open();
    if (!shots) return err(screen_error(shots.error()));
    auto found = source.kind == CaptureSource::Kind::Window ? shots->has_window(source.id)
                                                            : shots->has_monitor(source.id);
    if (!found) return err(screen_error(found.error()));
    // The lookup itself worked but did not find the source, which is a different error from a
    // failed lookup.
    if (!*found) return err(CaptureError{CaptureError::SourceNotFound{source}});
    return PollingCapture(source,
                          std::make_unique<platform::x11::Screenshotter>(std::move(shots).value()));
}

recorder_support::Result<Picture, CaptureError> PollingCapture::grab_polling_frame() {
    auto buffer = buffers_.acquire();
    platform::x11::PreviousShot previous;
    // Lends the pixels of last_ for this one call; last_ is replaced only after the shot is done.
    if (last_) previous = {last_->data->data(), last_->width, last_->height};
    auto shot = source_.kind == CaptureSource::Kind::Window
                    ? shots_->window(source_.id, *buffer, previous)
                    : shots_->monitor(source_.id, *buffer, previous);
    if (!shot) {
        // Told apart from other failures because the pacing loop stops at once on a lost display
        // but tolerates a number of other errors.
        if (shots_->display_lost())
            return err(CaptureError{CaptureError::DisplayLost{shots_->display_name()}});
        return err(screen_error(shot.error()));
    }
    // Relies on same being reported only when a previous shot was passed in, as last_ is empty
    // before the first grab.
    if (shot->same) return *last_;
    // Pointer and length are read before buffer is moved, since the order in which call arguments
    // are evaluated is not fixed.
    const std::uint8_t* bytes = buffer->data();
    const std::size_t len = buffer->size();
    Picture fresh{std::make_shared<const PixelBuffer>(bytes, len, std::move(buffer)),
                  std::uint64_t{shot->width} * 4, shot->width, shot->height, PixelFormat::Rgba};
    if (preview_only_) {
        // With A then B returned, a new A gives B again, so a preview that flips between two
        // pictures settles on one.
        if (earlier_ && shows_same(fresh, *earlier_)) return *last_;
        earlier_ = last_;
    }
    last_ = std::move(fresh);
    return *last_;
}

}  // namespace recorder_capture
