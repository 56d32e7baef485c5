// "capture-video" end to end against the test X server: backend choice, pacing of a 60 fps
// window at 30 fps, delivered sizes, the minimised and vanished windows, and the end of the
// thread.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixtures/painting_window.h"
#include "desktop_fixtures/picture_player.h"
#include "platform/x11/monitors.h"
#include "recorder_capture/video_capture.h"
#include "test_support/log_recorder.h"

using namespace recorder_capture;
using namespace std::chrono_literals;
using capture_test::PaintingWindow;
namespace rlog = recorder_support::log;

namespace {

struct Seen {
    std::uint64_t index;
    std::chrono::nanoseconds elapsed;
    const void* data;
    PixelFormat format;
    std::uint32_t width, height;
    std::array<std::uint8_t, 4> centre;

    // The centre pixel as the frame promises it: polling's Rgba is opaque; the stream's Bgra
    // keeps the server's undefined fourth byte, shown here as 0xFF.
    std::array<std::uint8_t, 4> promised() const {
        return {centre[0], centre[1], centre[2],
                format == PixelFormat::Rgba ? centre[3] : std::uint8_t{0xFF}};
    }
};

// Shared with the capture thread; outlives the sink.
struct SinkLog {
    std::mutex mutex;
    std::vector<Seen> frames;
    bool destroyed = false;

    std::vector<Seen> snapshot() {
        std::lock_guard lock(mutex);
        return frames;
    }
    bool wait_for(const std::function<bool(const std::vector<Seen>&)>& pred,
                  std::chrono::milliseconds timeout = 5000ms) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred(snapshot())) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

class LoggingSink final : public FrameSink {
  public:
    explicit LoggingSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
    ~LoggingSink() override {
        std::lock_guard lock(log_->mutex);
        log_->destroyed = true;
    }
    bool push(const VideoFrame& f) override {
        std::array<std::uint8_t, 4> centre{};
        std::size_t at = f.stride * (f.height / 2) + std::size_t{f.width / 2} * 4;
        if (f.data && at + 4 <= f.data->size()) std::copy_n(f.data->data() + at, 4, centre.begin());
        std::lock_guard lock(log_->mutex);
        log_->frames.push_back(
            {f.index, f.elapsed, f.data.get(), f.format, f.width, f.height, centre});
        return true;
    }

  private:
    std::shared_ptr<SinkLog> log_;
};

struct Started {
    std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
    recorder_support::Result<VideoCapture, CaptureError> capture =
        recorder_support::err(CaptureError{CaptureError::ThreadDied{}});
};

Started start(CaptureSource source, std::uint32_t fps = 30, std::uint32_t max_width = 1920,
              std::uint32_t max_height = 1080) {
    Started s;
    VideoCaptureConfig config;
    config.source = source;
    config.start = recorder_support::now();
    config.fps = fps;
    config.max_width = max_width;
    config.max_height = max_height;
    FrameSinks sinks;
    sinks.push_back(std::make_unique<LoggingSink>(s.log));
    s.capture = VideoCapture::start(config, std::move(sinks));
    return s;
}

CaptureSource window_of(const PaintingWindow& w) {
    return CaptureSource::window(static_cast<std::uint32_t>(w.id()));
}

// True when a record of the capture targets has that level and its message starts so.
bool capture_logged(const test_support::LogRecorder& logs, rlog::Level level,
                    const std::string& prefix) {
    for (const auto& r : logs.starting_with(prefix))
        if (r.target.starts_with("recorder_capture") && r.level == level) return true;
    return false;
}

// The warning messages of the capture targets, one a line.
std::string capture_warnings(const test_support::LogRecorder& logs) {
    std::string out;
    for (const auto& r : logs.records(rlog::Level::Warn))
        if (r.target.starts_with("recorder_capture")) out += r.message + "\n";
    return out;
}

class EnvGuard {
  public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace

// Every slot of the 30 fps timeline is filled, in order, mostly with new pictures. How few
// repeat on a quiet machine (under 1 %) is bench/video_capture_pacing's figure: a busy machine
// starves the painter and the capture thread alike.
TEST(VideoCapture, StreamPacesA60FpsWindowAt30FpsFillingEverySlotMostlyWithNewPictures) {
    REQUIRE_DESKTOP(Display);
    PaintingWindow window(40, 40, 640, 480, 0x336699);
    window.start_painting(60);
    auto s = start(window_of(window));
    ASSERT_TRUE(s.capture.ok()) << s.capture.error().message();
    std::this_thread::sleep_for(10s);
    s.capture = recorder_support::err(CaptureError{CaptureError::ThreadDied{}});  // stop, join

    auto frames = s.log->snapshot();
    ASSERT_GE(frames.size(), 295u);
    std::size_t repeated = 0;
    std::string where;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].index, i);
        EXPECT_EQ(frames[i].format, PixelFormat::Bgra);
        if (i > 0 && frames[i].data == frames[i - 1].data) {
            ++repeated;
            // A repeat on the same elapsed time filled a slot the pacer missed.
            where +=
                fmt::format(" {}{}", i, frames[i].elapsed == frames[i - 1].elapsed ? "(late)" : "");
        }
    }
    EXPECT_EQ(frames.back().width, 640u);
    EXPECT_EQ(frames.back().height, 480u);
    // A pacer taking every other picture, or none, repeats half the slots or more.
    EXPECT_LT(repeated * 4, frames.size()) << repeated << " of " << frames.size() << ":" << where;
    EXPECT_TRUE(s.log->destroyed);
}

// A full-screen player putting a new 1080p picture every 16 ms keeps the X server busy, so
// grabs are slow and uneven: the stream must still give nearly every slot a new picture.
TEST(VideoCapture, StreamKeepsNearlyEverySlotOfAFullScreenPlayerOnABusyServer) {
    REQUIRE_DESKTOP(Display);
    auto display = platform::x11::DisplayConnection::open();
    ASSERT_TRUE(display.ok());
    auto monitors = platform::x11::list_monitors(*display);
    ASSERT_TRUE(monitors.ok() && !monitors->empty());
    const auto& monitor = monitors->front();
    capture_test::PicturePlayer player(monitor.bounds.width, monitor.bounds.height);
    player.play(60);
    auto s = start(CaptureSource::monitor(monitor.id));
    ASSERT_TRUE(s.capture.ok()) << s.capture.error().message();
    std::this_thread::sleep_for(10s);
    s.capture = recorder_support::err(CaptureError{CaptureError::ThreadDied{}});  // stop, join
    player.stop();

    auto frames = s.log->snapshot();
    ASSERT_GE(frames.size(), 295u);
    // From the second second on: the first picture's wait and the first grabs into fresh
    // buffers (page faults under load) are the start-up's, not the pacing's.
    std::size_t repeated = 0;
    std::string where;
    for (std::size_t i = 31; i < frames.size(); ++i) {
        if (frames[i].data != frames[i - 1].data) continue;
        ++repeated;
        where +=
            fmt::format(" {}{}", i, frames[i].elapsed == frames[i - 1].elapsed ? "(late)" : "");
    }
    EXPECT_LE(repeated * 100, (frames.size() - 31) * 2)
        << repeated << " of " << frames.size() - 31 << ":" << where;
}

// A capture prepared ahead of its start pushes nothing until begin(), then gives slot 0 at
// once, in time, with what the screen showed at the start rather than at the set-up.
TEST(VideoCapture, PreparedCaptureGivesSlotZeroAFreshPictureOnTime) {
    REQUIRE_DESKTOP(Display);
    struct Case {
        const char* capture;                // TREVALON_CAPTURE; nullptr: the stream
        std::array<std::uint8_t, 4> after;  // the centre once repainted, in the frame's order
    } cases[] = {
        {nullptr, {0x10, 0x30, 0xC0, 0xFF}},
        {"poll", {0xC0, 0x30, 0x10, 0xFF}},
    };
    constexpr auto kSlot = 33'333'333ns;
    for (const auto& c : cases) {
        const std::string label = c.capture ? c.capture : "stream";
        EnvGuard env("TREVALON_CAPTURE", c.capture);
        PaintingWindow window(900, 600, 200, 150, 0x2080FF);
        window.warp_pointer(1919, 1079);
        auto log = std::make_shared<SinkLog>();
        VideoCaptureConfig config;
        config.source = window_of(window);
        FrameSinks sinks;
        sinks.push_back(std::make_unique<LoggingSink>(log));
        auto capture = VideoCapture::prepare(config, std::move(sinks));
        ASSERT_TRUE(capture.ok()) << label << ": " << capture.error().message();

        window.fill(0xC03010);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(log->snapshot().empty()) << label;
        capture->begin(recorder_support::now() + 100ms);
        ASSERT_TRUE(log->wait_for([](const auto& f) { return f.size() >= 5; })) << label;
        capture = recorder_support::err(CaptureError{CaptureError::ThreadDied{}});  // stop, join

        auto frames = log->snapshot();
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(frames[i].index, i) << label;
        EXPECT_LT(frames[0].elapsed, kSlot) << label;
        EXPECT_EQ(frames[0].promised(), c.after) << label;
    }
}

TEST(VideoCapture, BackendChoiceFollowsTheCaptureVariable) {
    REQUIRE_DESKTOP(Display);
    struct Case {
        const char* value;  // nullptr: unset
        PixelFormat format;
    } cases[] = {
        {"poll", PixelFormat::Rgba},  {"POLL", PixelFormat::Bgra},    {"Poll", PixelFormat::Bgra},
        {" poll", PixelFormat::Bgra}, {"polling", PixelFormat::Bgra}, {"", PixelFormat::Bgra},
        {nullptr, PixelFormat::Bgra},
    };
    PaintingWindow window(1200, 100, 320, 240, 0xFF8040);
    window.warp_pointer(1919, 1079);
    for (const auto& c : cases) {
        std::string label = c.value ? std::string("\"") + c.value + "\"" : "unset";
        EnvGuard env("TREVALON_CAPTURE", c.value);
        test_support::LogRecorder logs;
        auto s = start(window_of(window));
        ASSERT_TRUE(s.capture.ok()) << label << ": " << s.capture.error().message();
        ASSERT_TRUE(s.log->wait_for([](auto& f) { return !f.empty(); })) << label;
        auto first = s.log->snapshot().front();
        EXPECT_EQ(first.format, c.format) << label;
        // The painted colour in the backend's byte order, alpha 255 where promised.
        std::array<std::uint8_t, 4> expected =
            c.format == PixelFormat::Rgba ? std::array<std::uint8_t, 4>{0xFF, 0x80, 0x40, 0xFF}
                                          : std::array<std::uint8_t, 4>{0x40, 0x80, 0xFF, 0xFF};
        EXPECT_EQ(first.promised(), expected) << label;
        EXPECT_EQ(capture_warnings(logs), "") << label;
    }
}

TEST(VideoCapture, StreamPicturesFitTheBoundsWithEvenSides) {
    REQUIRE_DESKTOP(Display);
    struct Case {
        unsigned w, h;
        std::uint32_t max_w, max_h;
        std::uint32_t out_w, out_h;
    } cases[] = {
        {1001, 601, 1920, 1080, 1000, 600},
        {800, 600, 400, 400, 400, 300},
        {333, 111, 1920, 1080, 332, 110},
    };
    for (const auto& c : cases) {
        PaintingWindow window(0, 0, c.w, c.h, 0x00FF00);
        auto s = start(window_of(window), 30, c.max_w, c.max_h);
        ASSERT_TRUE(s.capture.ok()) << s.capture.error().message();
        ASSERT_TRUE(s.log->wait_for([](auto& f) { return !f.empty(); }));
        auto first = s.log->snapshot().front();
        EXPECT_EQ(first.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(first.height, c.out_h) << c.w << "x" << c.h;
        EXPECT_NEAR(first.centre[1], 0xFF, 3);  // green, downscaled or not
    }
}

TEST(VideoCapture, LargeMonitorIsDownscaledToTheBounds) {
    capture_test::SizedXvfb server(2560, 1440);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    std::uint32_t monitor_id = 0;
    {
        auto dpy = platform::x11::DisplayConnection::open();
        ASSERT_TRUE(dpy.ok());
        auto monitors = platform::x11::list_monitors(*dpy);
        ASSERT_TRUE(monitors.ok() && monitors->size() == 1);
        EXPECT_EQ(monitors->front().bounds.width, 2560u);
        monitor_id = monitors->front().id;
    }
    PaintingWindow window(0, 0, 2560, 1440, 0x0000FF);
    window.warp_pointer(0, 0);
    auto s = start(CaptureSource::monitor(monitor_id));
    ASSERT_TRUE(s.capture.ok()) << s.capture.error().message();
    ASSERT_TRUE(s.log->wait_for([](auto& f) { return !f.empty(); }));
    auto first = s.log->snapshot().front();
    EXPECT_EQ(first.format, PixelFormat::Bgra);
    EXPECT_EQ(first.width, 1920u);
    EXPECT_EQ(first.height, 1080u);
    // Blue after the downscale (fast bilinear may round a flat colour down a little).
    EXPECT_NEAR(first.centre[0], 0xFF, 3);
    EXPECT_EQ(first.centre[1], 0);
    EXPECT_EQ(first.centre[2], 0);
    EXPECT_EQ(first.centre[3], 0xFF);
}

TEST(VideoCapture, MissingSourceIsReportedThroughTheStart) {
    REQUIRE_DESKTOP(Display);
    for (auto source : {CaptureSource::window(0x7ffffff0), CaptureSource::monitor(0x7ffffff0)}) {
        auto s = start(source);
        ASSERT_FALSE(s.capture.ok());
        EXPECT_EQ(s.capture.error().message(), "source vidéo introuvable : " + debug_text(source));
    }
}

TEST(VideoCapture, DestroyedWindowEndsTheThreadAfterNinetyFailures) {
    REQUIRE_DESKTOP(Display);
    auto window = std::make_unique<PaintingWindow>(60, 60, 200, 150, 0x777777);
    auto s = start(window_of(*window));
    ASSERT_TRUE(s.capture.ok()) << s.capture.error().message();
    ASSERT_TRUE(s.log->wait_for([](auto& f) { return f.size() >= 5; }));
    window->destroy();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!s.capture->ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(s.capture->ended());
    auto outcome = s.capture->outcome();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().message(),
              "trop d'échecs de capture consécutifs (90), dernier : capture en flux : la source "
              "capturée a été fermée");
    EXPECT_TRUE(s.log->destroyed);  // the sinks went with the thread
    auto frames = s.log->snapshot();
    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].index, i);

    auto before = std::chrono::steady_clock::now();
    s.capture = recorder_support::err(CaptureError{CaptureError::ThreadDied{}});
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
}

TEST(VideoCapture, MinimisedWindowGivesBlackUntilRestored) {
    REQUIRE_DESKTOP(Display);
    PaintingWindow window(100, 100, 300, 200, 0x00FF00, /*map=*/false);
    window.set_iconic();
    test_support::LogRecorder logs;
    auto s = start(window_of(window));
    ASSERT_TRUE(s.capture.ok()) << s.capture.error().message();
    EXPECT_TRUE(capture_logged(logs, rlog::Level::Info,
                               "fenêtre réduite : image noire jusqu'à sa restauration"));
    EXPECT_EQ(capture_warnings(logs), "");
    ASSERT_TRUE(s.log->wait_for([](auto& f) { return !f.empty(); }));
    auto first = s.log->snapshot().front();
    EXPECT_EQ(first.format, PixelFormat::Bgra);
    EXPECT_EQ(first.width, 1920u);  // the monitor's size, fitted to the bounds
    EXPECT_EQ(first.height, 1080u);
    EXPECT_EQ(first.centre, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));

    window.map();
    ASSERT_TRUE(s.log->wait_for(
        [](auto& f) { return !f.empty() && f.back().width == 300 && f.back().centre[1] == 0xFF; }));
    auto restored = s.log->snapshot().back();
    EXPECT_EQ(restored.height, 200u);
    EXPECT_EQ(restored.centre[1], 0xFF);
}

TEST(VideoCapture, NoStreamPictureFallsBackToPollingWithAWarning) {
    REQUIRE_DESKTOP(Display);
    // Never shown and not minimised: the stream never delivers, and polling does not list it.
    PaintingWindow window(100, 100, 300, 200, 0x00FF00, /*map=*/false);
    test_support::LogRecorder logs;
    auto s = start(window_of(window));
    ASSERT_FALSE(s.capture.ok());
    EXPECT_EQ(s.capture.error().message(),
              "source vidéo introuvable : " + debug_text(window_of(window)));
    EXPECT_EQ(capture_warnings(logs),
              "capture en flux indisponible, repli sur poll : capture en flux : aucune image "
              "reçue\n");
}

TEST(VideoCapture, DestroyingTheHandleStopsTheThreadAndClosesTheEncoderChannel) {
    REQUIRE_DESKTOP(Display);
    PaintingWindow window(500, 500, 160, 120, 0x123456);
    window.start_painting(60);
    auto [tx, rx] = recorder_support::bounded_channel<VideoFrame>(kEncoderVideoChannelFrames);
    VideoCaptureConfig config;
    config.source = window_of(window);
    config.start = recorder_support::now();
    FrameSinks sinks;
    sinks.push_back(std::make_unique<EncoderFrameSink>(std::move(tx)));
    auto capture = VideoCapture::start(config, std::move(sinks));
    ASSERT_TRUE(capture.ok()) << capture.error().message();
    auto frame = rx.recv();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->index, 0u);
    EXPECT_FALSE(capture->ended());
    capture = recorder_support::err(CaptureError{CaptureError::ThreadDied{}});
    while (rx.try_recv()) {
    }
    EXPECT_TRUE(rx.is_closed());
}

TEST(VideoCapture, ResizedWindowKeepsTheTargetFixedAtSetUp) {
    REQUIRE_DESKTOP(Display);
    PaintingWindow window(700, 50, 641, 481, 0x00FF00);
    auto s = start(window_of(window), 30, 640, 480);
    ASSERT_TRUE(s.capture.ok()) << s.capture.error().message();
    auto last_is = [&](std::uint32_t w, std::uint32_t h) {
        return s.log->wait_for(
            [&](auto& f) { return !f.empty() && f.back().width == w && f.back().height == h; });
    };
    EXPECT_TRUE(last_is(640, 480));
    // Smaller than the target: its own size, sides made even.
    window.resize(321, 201);
    EXPECT_TRUE(last_is(320, 200));
    // Larger again: downscaled to the target chosen at set-up.
    window.resize(1000, 800);
    EXPECT_TRUE(last_is(640, 480));
    auto frames = s.log->snapshot();
    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].index, i);
}
