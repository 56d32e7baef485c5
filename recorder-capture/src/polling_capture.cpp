// Polling set-up (the source looked up in the listing) and one screenshot per call.
#include "recorder_capture/polling_capture.h"

#include <algorithm>

#include "platform/x11/monitors.h"
#include "platform/x11/screenshot.h"
#include "platform/x11/windows.h"

namespace recorder_capture {

using recorder_support::err;

namespace {
// Shared by set-up and grabbing, so connection, listing and screenshot failures reach the caller
// as the same error kind.
CaptureError screen_error(std::string text) {
    return CaptureError{CaptureError::Screen{std::move(text)}};
}
}  // namespace

// Reached through open(), which has already found the source on the display that shots is
// connected to.
PollingCapture::PollingCapture(CaptureSource source,
                               std::unique_ptr<platform::x11::Screenshotter> shots)
    : source_(source), shots_(std::move(shots)) {}
// unique_ptr needs the complete Screenshotter type to destroy it, which the screenshot header
// included here provides.
PollingCapture::PollingCapture(PollingCapture&&) noexcept = default;
PollingCapture& PollingCapture::operator=(PollingCapture&&) noexcept = default;
PollingCapture::~PollingCapture() = default;

// The source is looked up on the same connection that later takes the shots, and that connection
// moves into the returned capture. A failed connection or listing gives a Screen error; a listing
// that works but lacks the id gives SourceNotFound.
recorder_support::Result<PollingCapture, CaptureError> PollingCapture::open(
    const CaptureSource& source) {
    auto shots = platform::x11::Screenshotter::open();
    if (!shots) return err(screen_error(shots.error()));
    ::Display* dpy = shots->display();
    bool found = false;
    if (source.kind == CaptureSource::Kind::Window) {
        auto windows = platform::x11::list_top_level_windows(dpy);
        if (!windows) return err(screen_error(windows.error()));
        // An X Window is an unsigned long, so it is narrowed to the 32 bits that list_sources
        // keeps as the id.
        found = std::any_of(windows->begin(), windows->end(),
                            [&](::Window w) { return static_cast<std::uint32_t>(w) == source.id; });
    } else {
        auto monitors = platform::x11::list_monitors(dpy);
        if (!monitors) return err(screen_error(monitors.error()));
        found = std::any_of(monitors->begin(), monitors->end(),
                            [&](const platform::x11::MonitorInfo& m) { return m.id == source.id; });
    }
    if (!found) return err(CaptureError{CaptureError::SourceNotFound{source}});
    return PollingCapture(source,
                          std::make_unique<platform::x11::Screenshotter>(std::move(shots).value()));
}

// The source's presence is not looked up again here: a shot that fails comes back as a Screen
// error, and the caller may try again.
recorder_support::Result<Picture, CaptureError> PollingCapture::grab_polling_frame() {
    auto buffer = buffers_.acquire();
    auto shot = source_.kind == CaptureSource::Kind::Window ? shots_->window(source_.id, *buffer)
                                                            : shots_->monitor(source_.id, *buffer);
    if (!shot) return err(screen_error(shot.error()));
    // Rows are tightly packed, so a width of 1920 gives a stride of 7680 bytes; the factor is
    // widened first so the product is 64-bit. The buffer travels with the picture and is Rgba,
    // unlike the Bgra pictures of FrameReader.
    return Picture{std::move(buffer), std::uint64_t{shot->width} * 4, shot->width, shot->height,
                   PixelFormat::Rgba};
}

}  // namespace recorder_capture
