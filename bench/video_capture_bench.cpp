// Cost per 1920x1080 picture of the two capture backends, measured on the real X server:
// the stream path (damage -> composite pixmap read through XShm bands -> slot copy -> cursor,
// timed inside the frame-arrived handler) and the polling path (XShm screenshot -> RGBA, on a
// still screen and on one that changes at every shot).
// The whole pipeline must stay well under 5 ms so that 1080p30 leaves the encoder its time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "desktop_fixtures/painting_window.h"
#include "platform/x11/monitors.h"
#include "platform/x11/stream_capture.h"
#include "recorder_capture/frame_converter.h"
#include "recorder_capture/frame_slot.h"
#include "recorder_capture/polling_capture.h"
#include "recorder_support/channel.h"

using namespace recorder_capture;
using namespace std::chrono_literals;

namespace {

bool have_display(benchmark::State& state) {
    if (std::getenv("DISPLAY") != nullptr) return true;
    state.SkipWithError("no DISPLAY: run under scripts/with-desktop");
    return false;
}

// mapped = false: the session's path (the picture read band by band straight into the slot);
// mapped = true: the whole-picture grab alone (what the downscale path reads), no conversion.
void stream_capture_bench(benchmark::State& state, bool mapped) {
    if (!have_display(state)) return;
    capture_test::PaintingWindow window(0, 0, 1920, 1080, 0x336699);
    window.warp_pointer(960, 540);
    auto slot = std::make_shared<FrameSlot>();
    FrameConverter converter({1920, 1080}, make_bilinear_downscale());
    auto [tx, rx] = recorder_support::unbounded_channel<std::chrono::nanoseconds>();
    platform::x11::StreamHandlers handlers{[&, tx = tx](platform::x11::FramePool& pool) mutable {
                                               auto t0 = std::chrono::steady_clock::now();
                                               if (mapped) {
                                                   if (!pool.try_get_next_frame()) return;
                                               } else {
                                                   auto frame = pool.take_next_frame();
                                                   if (!frame) return;
                                                   auto done = converter.convert(
                                                       frame->surface, frame->content_width,
                                                       frame->content_height, *slot);
                                                   if (!done) return;
                                               }
                                               tx.send(std::chrono::steady_clock::now() - t0);
                                           },
                                           nullptr};
    auto item = platform::x11::StreamCapture::create_item(
        {platform::x11::StreamSource::Kind::Window, static_cast<std::uint32_t>(window.id())});
    if (!item) {
        state.SkipWithError(item.error().text.c_str());
        return;
    }
    auto capture = std::move(item).value();
    if (!capture->create_session(1920, 1080, std::move(handlers)) ||
        !capture->set_cursor_capture(true) || !capture->start_capture()) {
        state.SkipWithError("stream capture set-up failed");
        return;
    }
    rx.recv();  // the first picture
    std::uint32_t colour = 0;
    for (auto _ : state) {
        window.fill_rect(0, 0, 4, 4, ++colour);
        auto took = rx.recv_until(std::chrono::steady_clock::now() + 2s);
        if (!took) {
            state.SkipWithError("no picture within 2 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
    }
    capture.reset();
}

void BM_StreamGrabAndConvert1080p(benchmark::State& state) {
    stream_capture_bench(state, false);
}
BENCHMARK(BM_StreamGrabAndConvert1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StreamMappedGrab1080p(benchmark::State& state) {
    stream_capture_bench(state, true);
}
BENCHMARK(BM_StreamMappedGrab1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

// changing = false: a still screen; changing = true: a pixel drawn before each shot.
void polling_bench(benchmark::State& state, bool changing) {
    if (!have_display(state)) return;
    std::uint32_t monitor = 0;
    {
        auto dpy = platform::x11::DisplayConnection::open();
        if (!dpy) {
            state.SkipWithError(dpy.error().message().c_str());
            return;
        }
        auto monitors = platform::x11::list_monitors(*dpy);
        if (!monitors || monitors->empty()) {
            state.SkipWithError("no monitor");
            return;
        }
        monitor = monitors->front().id;
    }
    std::optional<capture_test::PaintingWindow> window;
    if (changing) window.emplace(0, 0, 1920, 1080, 0x336699);
    auto polling = PollingCapture::open(CaptureSource::monitor(monitor));
    if (!polling) {
        state.SkipWithError(polling.error().message().c_str());
        return;
    }
    std::uint32_t colour = 0;
    for (auto _ : state) {
        if (window) {
            state.PauseTiming();
            window->fill_rect(960, 540, 1, 1, ++colour);
            XSync(window->display(), False);
            state.ResumeTiming();
        }
        auto picture = polling->grab_polling_frame();
        benchmark::DoNotOptimize(picture);
    }
}

void BM_PollingScreenshot1080p(benchmark::State& state) {
    polling_bench(state, false);
}
BENCHMARK(BM_PollingScreenshot1080p)->Unit(benchmark::kMillisecond);

void BM_PollingScreenshotChanging1080p(benchmark::State& state) {
    polling_bench(state, true);
}
BENCHMARK(BM_PollingScreenshotChanging1080p)->Unit(benchmark::kMillisecond);

// The downscale alone (no X): a 2560x1440 surface to 1920x1080 through swscale.
void BM_Downscale1440pTo1080p(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(std::size_t{2560} * 1440 * 4, 0x80);
    recorder_support::ImageView surface{pixels.data(), 2560 * 4, 2560, 1440};
    FrameSlot slot;
    FrameConverter converter({1920, 1080}, make_bilinear_downscale());
    for (auto _ : state) {
        auto done = converter.convert(surface, 2560, 1440, slot);
        benchmark::DoNotOptimize(done);
    }
}
BENCHMARK(BM_Downscale1440pTo1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
