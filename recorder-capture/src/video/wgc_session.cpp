// The stream capture session: set-up steps with their error texts, the handlers that convert
// each arrived picture into the slot, and the teardown order.
#include "recorder_capture/wgc_session.h"

#include <algorithm>
#include <mutex>

#include "platform/x11/stream_capture.h"
#include "recorder_capture/frame_converter.h"
#include "recorder_capture/pacer.h"
#include "recorder_support/log.h"

namespace recorder_capture {

namespace {

namespace log = recorder_support::log;
using platform::x11::StreamStep;
// Runs an X11 stream capture that converts each arriving picture into a FrameSlot, from which the
// session reads. open_wgc_session creates the capture, the slot and the handlers, sets the options
// and starts the stream last. From then on on_frame_arrived fills the slot, and the closing of the
// source leaves a message there that makes later reads fail. The handlers and the session share
// the slot, so deactivating it first on teardown makes late arrivals return without work.
constexpr const char* kTarget = "recorder_capture::wgc";

const char* step_text(StreamStep step) {
    switch (step) {
        case StreamStep::Factory:
            return "connexion à l'affichage X11";
        case StreamStep::Item:
            return "création de l'élément de capture";
        case StreamStep::Size:
            return "taille de la source";
        case StreamStep::Device:
            return "mémoire partagée MIT-SHM";
        case StreamStep::FramePool:
            return "réserve d'images partagées";
        case StreamStep::FrameArrived:
            return "suivi des changements (extension X Damage)";
        case StreamStep::Closed:
            return "suivi de la fermeture de la source";
        case StreamStep::Session:
            return "redirection de la fenêtre (extension X Composite)";
        case StreamStep::Start:
            return "démarrage";
    }
    return "capture";
}

CaptureError step_error(const CaptureSource& source, const platform::x11::StreamError& e) {
    // A failure to create the item is reported as a missing source, without its text; other steps
    // keep theirs, with the step's name in front.
    if (e.step == StreamStep::Item) return CaptureError{CaptureError::SourceNotFound{source}};
    return wgc_error(step_text(e.step), e.text);
}

// The frame-arrived handler's state: the converter and the last content size, under a lock.
struct FrameHandler {
    std::shared_ptr<FrameSlot> slot;
    // Held for the whole handling of a picture, because the converter may drop its downscaler and
    // the last size may change on the way.
    std::mutex lock;
    FrameConverter converter;
    // The content size the pool was last made for, which starts as the source's size at opening.
    std::int32_t last_width;
    std::int32_t last_height;

    FrameHandler(std::shared_ptr<FrameSlot> s, PictureSize target, PictureSize pool)
        : slot(std::move(s)),
          converter(target, make_bilinear_downscale()),
          last_width(static_cast<std::int32_t>(pool.width)),
          last_height(static_cast<std::int32_t>(pool.height)) {}
};

void recreate_frame_pool(platform::x11::FramePool& pool, FrameHandler& h, std::int32_t width,
                         std::int32_t height) {
    auto done =
        pool.recreate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // The size is remembered only on success, so after a failure the next picture of the new size
    // tries again.
    if (done.ok()) {
        h.last_width = width;
        h.last_height = height;
    } else {
        log::debug(kTarget, "image de capture ignorée : " + done.error());
    }
}

void on_frame_arrived(FrameHandler& h, platform::x11::FramePool& pool) {
    if (!h.slot->active()) return;
    std::lock_guard guard(h.lock);
    auto frame = pool.take_next_frame();
    if (!frame) {
        log::debug(kTarget, "image de capture ignorée : " + frame.error());
        return;
    }
    // A reader of the next slot may wait for this picture while its pixels are read.
    auto converted = [&] {
        // The mark lives only inside this lambda, so a waiting reader is not kept waiting while
        // the pool is recreated below.
        FlightMark flight(*h.slot, frame->taken_at);
        return h.converter.convert(frame->surface, frame->content_width, frame->content_height,
                                   *h.slot, frame->taken_at);
    }();
    // A failed conversion costs this one picture; the stream goes on.
    if (!converted) log::debug(kTarget, "image de capture ignorée : " + converted.error());
    // Sizes of zero or less are left out, as the cast to unsigned would turn -1 into 4294967295.
    // The check follows the conversion because this picture still has the old surface: when a
    // window grows from 800x600 to 1000x700, it is cropped to 800x600 and the pool is then remade
    // for the new size.
    if (frame->content_width > 0 && frame->content_height > 0 &&
        (frame->content_width != h.last_width || frame->content_height != h.last_height)) {
        recreate_frame_pool(pool, h, frame->content_width, frame->content_height);
    }
}

void on_item_closed(FrameSlot& slot) {
    slot.set_close_message(kSourceClosedMessage);
}

// Options are not essential: a refusal is logged and the capture carries on.
void set_option(recorder_support::Status<std::string> done, const char* message) {
    if (!done) log::debug(kTarget, std::string(message) + done.error());
}

}  // namespace

CaptureError wgc_error(const std::string& step, const std::string& text) {
    return CaptureError{CaptureError::Stream{"capture X11, " + step + " : " + text}};
}

// slot is copied into slot_ and then moved into reader_, which needs slot_ to be declared before
// reader_. fps is raised to at least 1 because Pacer aborts on 0.
WgcSession::WgcSession(std::unique_ptr<platform::x11::StreamCapture> capture,
                       std::shared_ptr<FrameSlot> slot, PictureSize target, bool minimized,
                       std::uint32_t fps)
    : capture_(std::move(capture)),
      slot_(slot),
      reader_(std::move(slot)),
      target_(target),
      minimized_(minimized),
      fps_(std::max<std::uint32_t>(fps, 1)) {}

WgcSession::WgcSession(WgcSession&&) noexcept = default;
WgcSession& WgcSession::operator=(WgcSession&& other) noexcept {
    if (this != &other) {
        // The slot being replaced is deactivated before its capture goes, in the same order as in
        // the destructor; a default assignment would skip this.
        if (slot_) slot_->deactivate();
        capture_ = std::move(other.capture_);
        slot_ = std::move(other.slot_);
        reader_ = std::move(other.reader_);
        target_ = other.target_;
        minimized_ = other.minimized_;
        fps_ = other.fps_;
    }
    return *this;
}

// For a session opened before its start time was known; otherwise open_wgc_session has already
// aligned the updates.
void WgcSession::align(recorder_support::Instant pacing_start) {
    // On the pacer's own slots, so that every tick finds the picture of the slot before.
    set_option(capture_->align_updates(pacing_start, Pacer(pacing_start, fps_).interval()),
               "alignement sur les créneaux impossible : ");
}

recorder_support::Result<std::optional<Picture>, CaptureError> WgcSession::read_latest(
    std::optional<recorder_support::Instant> taken_before, recorder_support::Instant wait_until) {
    auto read = reader_.read_latest(taken_before, wait_until);
    // Once the display is lost, a read error is replaced by DisplayLost, so that the pacing loop
    // ends at once instead of counting failures.
    if (!read && capture_ && capture_->display_lost())
        return recorder_support::err(
            CaptureError{CaptureError::DisplayLost{capture_->display_name()}});
    return read;
}

WgcSession::~WgcSession() {
    // Null in a session that has been moved from, which then has nothing to shut down.
    if (slot_) slot_->deactivate();
    capture_.reset();
}

recorder_support::Result<WgcSession, CaptureError> open_wgc_session(
    const CaptureSource& source, std::uint32_t max_width, std::uint32_t max_height,
    std::uint32_t fps, std::optional<recorder_support::Instant> pacing_start) {
    using platform::x11::StreamCapture;
    using platform::x11::StreamSource;
    StreamSource target{source.kind == CaptureSource::Kind::Window ? StreamSource::Kind::Window
                                                                   : StreamSource::Kind::Monitor,
                        source.id};
    auto item = StreamCapture::create_item(target);
    if (!item) return recorder_support::err(step_error(source, item.error()));
    std::unique_ptr<StreamCapture> capture = std::move(item).value();

    PictureSize size{capture->item_width(), capture->item_height()};
    bool minimized = capture->minimized();
    PictureSize target_size_ = target_size(size.width, size.height, max_width, max_height);

    auto slot = std::make_shared<FrameSlot>();
    auto handler = std::make_shared<FrameHandler>(slot, target_size_, size);
    // The lambdas own references to the handler and the slot, which therefore stay alive as long
    // as the capture holds the callbacks.
    platform::x11::StreamHandlers handlers{
        [handler](platform::x11::FramePool& pool) { on_frame_arrived(*handler, pool); },
        [slot] { on_item_closed(*slot); }};
    auto session = capture->create_session(size.width, size.height, std::move(handlers));
    if (!session) return recorder_support::err(step_error(source, session.error()));

    set_option(capture->set_cursor_capture(true), "curseur : ");
    set_option(capture->set_border_required(false), "bordure jaune non désactivable : ");
    // Computed in steps of 100 ns and rounded down: 30 fps gives 333333 steps, or 33333300 ns,
    // just under the pacer's 33333333 ns. An fps of 0 counts as 1.
    set_option(capture->set_min_update_interval(std::chrono::nanoseconds{
                   std::int64_t{10'000'000 / std::max<std::uint32_t>(fps, 1)} * 100}),
               "intervalle minimal non pris en charge : ");
    // Absent when the capture is prepared behind a start gate; align then does this once the start
    // is known.
    if (pacing_start) {
        // On the pacer's own slots, so that every tick finds the picture of the slot before.
        set_option(
            capture->align_updates(
                *pacing_start, Pacer(*pacing_start, std::max<std::uint32_t>(fps, 1)).interval()),
            "alignement sur les créneaux impossible : ");
    }

    // Comes after the options, so that they are in place before the first picture arrives.
    auto started = capture->start_capture();
    if (!started) return recorder_support::err(step_error(source, started.error()));

    log::info(kTarget, "capture en flux X11 démarrée",
              {{"source", debug_text(source)},
               {"width", target_size_.width},
               {"height", target_size_.height},
               {"fps", fps},
               {"minimized", minimized}});
    return WgcSession(std::move(capture), std::move(slot), target_size_, minimized, fps);
}

}  // namespace recorder_capture
