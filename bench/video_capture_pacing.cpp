// Share of the 30 fps slots that repeat the picture before when "capture-video" paces a window
// painted at 60 fps for 10 s (run under scripts/with-desktop, on a quiet machine). A repeat on
// the same elapsed time filled a slot the pacer missed ("late"); the others had no new picture.
// The figure to hold: under 1 % of the slots repeated.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop_fixtures/painting_window.h"
#include "recorder_capture/video_capture.h"

using namespace recorder_capture;
using namespace std::chrono_literals;

namespace {

struct Slot {
    std::chrono::nanoseconds elapsed;
    const void* data;
};

struct SlotLog {
    std::mutex mutex;
    std::vector<Slot> slots;
};

class RecordingSink final : public FrameSink {
  public:
    explicit RecordingSink(std::shared_ptr<SlotLog> log) : log_(std::move(log)) {}
    bool push(const VideoFrame& f) override {
        std::lock_guard lock(log_->mutex);
        log_->slots.push_back({f.elapsed, f.data.get()});
        return true;
    }

  private:
    std::shared_ptr<SlotLog> log_;
};

void BM_StreamPacing60FpsWindowAt30Fps(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no DISPLAY: run under scripts/with-desktop");
        return;
    }
    double slots = 0, repeated = 0, late = 0;
    for (auto _ : state) {
        capture_test::PaintingWindow window(40, 40, 640, 480, 0x336699);
        window.start_painting(60);
        auto log = std::make_shared<SlotLog>();
        VideoCaptureConfig config;
        config.source = CaptureSource::window(static_cast<std::uint32_t>(window.id()));
        config.start = recorder_support::now();
        config.fps = 30;
        FrameSinks sinks;
        sinks.push_back(std::make_unique<RecordingSink>(log));
        auto capture = VideoCapture::start(config, std::move(sinks));
        if (!capture) {
            state.SkipWithError(capture.error().message().c_str());
            return;
        }
        std::this_thread::sleep_for(10s);
        capture = recorder_support::err(CaptureError{CaptureError::ThreadDied{}});  // stop, join
        std::lock_guard lock(log->mutex);
        for (std::size_t i = 1; i < log->slots.size(); ++i) {
            if (log->slots[i].data != log->slots[i - 1].data) continue;
            ++repeated;
            if (log->slots[i].elapsed == log->slots[i - 1].elapsed) ++late;
        }
        slots += static_cast<double>(log->slots.size());
    }
    state.counters["slots"] = slots;
    state.counters["repeated_pct"] = slots > 0 ? 100 * repeated / slots : 0;
    state.counters["late_pct"] = slots > 0 ? 100 * late / slots : 0;
}
BENCHMARK(BM_StreamPacing60FpsWindowAt30Fps)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
