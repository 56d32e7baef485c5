// Grabs of the whole screen (polling screenshots, stream copies) against a player that puts a
// whole new picture on the screen in one request every frame.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_fixtures/painting_window.h"
#include "desktop_fixtures/picture_player.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screenshot.h"
#include "platform/x11/shm_image.h"
#include "platform/x11/stream_capture.h"

using namespace std::chrono_literals;

namespace {

std::uint32_t played(std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    return capture_test::PicturePlayer::pixel(x, y, n);
}

// Rows of 32-bit pixels in either byte order, as a grab delivers them.
struct Grabbed {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;
    bool rgba = false;

    std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * 4;
        const std::uint32_t r = rgba ? p[0] : p[2], b = rgba ? p[2] : p[0];
        return (r << 16) | (std::uint32_t{p[1]} << 8) | b;
    }
    bool row_is(std::uint32_t y, std::uint32_t n) const {
        return at(0, y) == played(0, y, n) && at(width - 1, y) == played(width - 1, y, n) &&
               at(width / 2, y) == played(width / 2, y, n);
    }
};

// The rows at which a grab stops showing the picture its first row shows ("" when it shows
// one picture; nothing when the first row is none of the player's).
std::optional<std::string> seams(const Grabbed& g) {
    std::optional<std::uint32_t> top;
    for (std::uint32_t n = 0; n < 2000 && !top; ++n)
        if (g.row_is(0, n)) top = n;
    if (!top) return std::nullopt;
    for (std::uint32_t y = 1; y < g.height; ++y) {
        if (!g.row_is(y, *top)) return fmt::format(" {}", y);
    }
    return std::string();
}

constexpr std::uint32_t kWidth = 1280, kHeight = 720;

// Grabs for 2 s while the player runs, and on until 20 grabs are checked (a busy machine grabs
// fewer per second): each must show a single picture.
template <class Grab>
void expect_whole_pictures(const char* what, Grab grab) {
    std::optional<capture_test::PicturePlayer> player(std::in_place, kWidth, kHeight);
    player->play(60, capture_test::PicturePlayer::Put::Whole);
    int checked = 0;
    std::string torn;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto spent = std::chrono::steady_clock::now() - start;
        if ((spent >= 2s && checked >= 20) || spent >= 45s) break;
        auto g = grab();
        if (!g) continue;
        auto rows = seams(*g);
        if (!rows) continue;  // before the player's first picture
        ++checked;
        torn += *rows;
    }
    player.reset();
    EXPECT_GE(checked, 20) << what;
    EXPECT_EQ(torn, "") << what << ": torn at rows";
}

}  // namespace

// A player that puts a whole new picture in one request every frame: a grab must show one of
// its pictures, never the top of one and the bottom of the next, however long it is held.
TEST(PictureGrab, ScreenshotsAndStreamCopiesNeverTear) {
    // Its own server: the player covers the whole screen.
    capture_test::SizedXvfb server(kWidth, kHeight);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    auto dpy = platform::x11::DisplayConnection::open();
    ASSERT_TRUE(dpy.ok());
    auto monitors = platform::x11::list_monitors(*dpy);
    ASSERT_TRUE(monitors.ok() && !monitors->empty());
    const std::uint32_t monitor = monitors->front().id;

    auto shots = platform::x11::Screenshotter::open();
    ASSERT_TRUE(shots.ok()) << shots.error();
    expect_whole_pictures("screenshot", [&]() -> std::optional<Grabbed> {
        Grabbed g;
        g.rgba = true;
        auto size = shots->monitor(monitor, g.pixels);
        if (!size || size->width != kWidth || size->height != kHeight) return std::nullopt;
        g.width = size->width;
        g.height = size->height;
        return g;
    });

    using platform::x11::StreamCapture;
    using platform::x11::StreamSource;
    // Each stream picture is looked at only after eight more were grabbed while it was held:
    // a later grab must never land on it.
    std::mutex mutex;
    std::deque<recorder_support::SharedView> held;
    std::optional<Grabbed> latest;
    auto item = StreamCapture::create_item({StreamSource::Kind::Monitor, monitor});
    ASSERT_TRUE(item.ok()) << item.error().text;
    auto capture = std::move(item).value();
    platform::x11::StreamHandlers handlers{
        [&](platform::x11::FramePool& pool) {
            auto taken = pool.take_next_frame();
            if (!taken) return;
            auto shared = taken->surface.share();
            if (!shared.ok()) return;
            std::lock_guard lock(mutex);
            held.push_back(std::move(shared).value());
            if (held.size() <= 8) return;
            const recorder_support::ImageView& v = held.front().view;
            Grabbed g;
            g.width = v.width;
            g.height = v.height;
            g.pixels.assign(v.data, v.data + v.stride * v.height);
            held.pop_front();
            latest = std::move(g);
        },
        {}};
    ASSERT_TRUE(capture->create_session(kWidth, kHeight, std::move(handlers)).ok());
    ASSERT_TRUE(capture->start_capture().ok());
    expect_whole_pictures("stream", [&]() -> std::optional<Grabbed> {
        std::this_thread::sleep_for(10ms);
        std::lock_guard lock(mutex);
        return std::exchange(latest, std::nullopt);
    });
    capture.reset();
    held.clear();
}
