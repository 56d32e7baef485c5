// Polling shots that trust the server's damage reports: a still picture is not read again,
// and nothing drawn in it, over it or right after it is missed. Each test has its own server:
// nothing but the test draws there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_fixtures/painting_window.h"
#include "platform/x11/screenshot.h"

#include <X11/extensions/Xcomposite.h>

using namespace platform::x11;
using capture_test::PaintingWindow;

namespace {

constexpr std::uint32_t kColour = 0x336699;

using Shoot = std::function<recorder_support::Result<ShotSize, std::string>(
    Screenshotter&, std::vector<std::uint8_t>&, PreviousShot)>;

Shoot window_shots(const PaintingWindow& window) {
    return [id = static_cast<std::uint32_t>(window.id())](Screenshotter& s, auto& pixels,
                                                          PreviousShot previous) {
        return s.window(id, pixels, previous);
    };
}

// A monitor of 320x240 at (x, 0) of the screen, named `name`.
std::optional<Shoot> monitor_shots(const PaintingWindow& any, const char* name, int x = 0) {
    const std::string command = std::string("xrandr --setmonitor ") + name + " 320/80x240/60+" +
                                std::to_string(x) + "+0 none";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(XInternAtom(any.display(), name, False));
    return [id](Screenshotter& s, auto& pixels, PreviousShot previous) {
        return s.monitor(id, pixels, previous);
    };
}

// Waits until the server has drawn what the window asked for (a new window fills itself
// once more after it is mapped): drawing that lands later would be damage.
void settle(PaintingWindow& window) {
    XSync(window.display(), False);
}

void draw_pixel(PaintingWindow& window, int x, int y, std::uint32_t rgb) {
    window.fill_rect(x, y, 1, 1, rgb);
    settle(window);
}

void move(PaintingWindow& window, int x, int y) {
    XMoveWindow(window.display(), window.id(), x, y);
    settle(window);
}

// Shoots like the polling capture: each shot against the last one handed out.
class Caller {
  public:
    explicit Caller(Shoot shoot) : shoot_(std::move(shoot)), shots_(Screenshotter::open()) {
        EXPECT_TRUE(shots_.ok()) << shots_.error();
    }

    // A shot against the last one, which it replaces unless `same`.
    ShotSize next() { return against(last_); }

    // Whether a shot against the last one with one pixel changed says `same`: only a shot
    // that was not read again can. A shot that was read is handed out.
    bool still_same() {
        auto altered = last_;
        if (!altered.empty())
            altered[(size_.height / 2 * size_.width + size_.width / 2) * 4] ^= 0xFF;
        return against(altered).same;
    }

    std::uint32_t rgb_at(std::uint32_t x, std::uint32_t y) const {
        const auto* p = last_.data() + (std::size_t{y} * size_.width + x) * 4;
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    // The last shot with pixel (x, y) painted `rgb`.
    std::vector<std::uint8_t> last_with(std::uint32_t x, std::uint32_t y, std::uint32_t rgb) const {
        auto pixels = last_;
        auto* p = pixels.data() + (std::size_t{y} * size_.width + x) * 4;
        p[0] = static_cast<std::uint8_t>(rgb >> 16);
        p[1] = static_cast<std::uint8_t>(rgb >> 8);
        p[2] = static_cast<std::uint8_t>(rgb);
        return pixels;
    }
    const std::vector<std::uint8_t>& last() const { return last_; }

  private:
    ShotSize against(const std::vector<std::uint8_t>& previous) {
        if (!shots_) return {};
        std::vector<std::uint8_t> fresh;
        const PreviousShot shown = last_.empty()
                                       ? PreviousShot{}
                                       : PreviousShot{previous.data(), size_.width, size_.height};
        auto shot = shoot_(*shots_, fresh, shown);
        if (!shot) {
            ADD_FAILURE() << shot.error();
            return {};
        }
        if (shot->same) {
            EXPECT_TRUE(fresh.empty()) << "a same shot is not copied";
        } else {
            last_ = std::move(fresh);
            size_ = *shot;
        }
        return *shot;
    }

    Shoot shoot_;
    recorder_support::Result<Screenshotter, std::string> shots_;
    std::vector<std::uint8_t> last_;
    ShotSize size_;
};

}  // namespace

// Drawn into a top-level window, a pixel is reported on the root too: the monitor sees it. A
// window redirected as a compositor does draws off the screen, where the root sees nothing.
TEST(ScreenshotDamage, AStillShotIsNotReadAgainUntilAPixelIsDrawnInIt) {
    capture_test::SizedXvfb server(640, 480);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    PaintingWindow window(40, 40, 200, 150, kColour);
    PaintingWindow offscreen(40, 250, 200, 150, kColour);
    XCompositeRedirectWindow(offscreen.display(), offscreen.id(), CompositeRedirectManual);
    offscreen.fill(kColour);
    PaintingWindow elsewhere(400, 300, 100, 100, 0x808080);
    for (PaintingWindow* w : {&window, &offscreen, &elsewhere}) settle(*w);
    auto monitor = monitor_shots(window, "shot-test");
    ASSERT_TRUE(monitor) << "xrandr --setmonitor";
    struct Case {
        const char* what;
        Shoot shoot;
        PaintingWindow& drawn;
        std::uint32_t x, y;  // where the drawn window's pixel (150, 100) lies in the shot
    } cases[] = {
        {"a window", window_shots(window), window, 150, 100},
        {"a window drawn off the screen", window_shots(offscreen), offscreen, 150, 100},
        {"a monitor", *monitor, window, 190, 140},
    };
    std::uint32_t colour = 0xA00000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Caller caller(c.shoot);
        ASSERT_FALSE(caller.next().same);
        EXPECT_TRUE(caller.still_same()) << "a still picture is read again";
        draw_pixel(elsewhere, 50, 50, ++colour);
        EXPECT_TRUE(caller.still_same()) << "after a pixel drawn outside it";

        draw_pixel(c.drawn, 150, 100, ++colour);
        const auto expected = caller.last_with(c.x, c.y, colour);
        EXPECT_FALSE(caller.next().same) << "a pixel drawn inside it is missed";
        EXPECT_TRUE(caller.last() == expected) << "not the last shot and the drawn pixel";
        EXPECT_TRUE(caller.still_same()) << "not trusted again after a shot that was read";
    }
}

// What a shot shows of a covered part is the server's choice (Xvfb shows black): the shot
// after each step is held against a grab with no damage behind it.
TEST(ScreenshotDamage, AWindowCoveredUncoveredMovedOrMappedAgainIsReadAgain) {
    capture_test::SizedXvfb server(640, 480);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    PaintingWindow window(40, 40, 200, 150, kColour);
    settle(window);
    std::optional<PaintingWindow> cover;
    Caller caller(window_shots(window));
    ASSERT_FALSE(caller.next().same);
    ASSERT_TRUE(caller.still_same());
    struct Step {
        const char* what;
        std::function<void()> act;
        bool covered;  // (150, 100) of the window afterwards
    } steps[] = {
        {"another window mapped over it",
         [&] {
             cover.emplace(140, 120, 80, 60, 0xC02020);
             settle(*cover);
         },
         true},
        {"the cover moved away", [&] { move(*cover, 400, 300); }, false},
        {"the window moved", [&] { move(window, 60, 50); }, false},
        {"the cover moved back over it", [&] { move(*cover, 160, 130); }, true},
        {"the cover unmapped",
         [&] {
             XUnmapWindow(cover->display(), cover->id());
             settle(*cover);
         },
         false},
        {"the window unmapped and mapped again",
         [&] {
             XUnmapWindow(window.display(), window.id());
             settle(window);
             window.map();
             settle(window);
         },
         false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_FALSE(caller.still_same()) << "not read again";
        EXPECT_EQ(caller.rgb_at(150, 100) != kColour, s.covered);
        Caller fresh(window_shots(window));
        fresh.next();
        EXPECT_TRUE(caller.last() == fresh.last()) << "not what the window shows";
        EXPECT_TRUE(caller.still_same()) << "not trusted again after a shot that was read";
    }
}

// Nothing is drawn when a monitor is defined anew elsewhere: its rectangle alone tells.
TEST(ScreenshotDamage, AMonitorMovedElsewhereIsReadAgain) {
    capture_test::SizedXvfb server(640, 480);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    PaintingWindow left(0, 0, 320, 240, kColour);
    PaintingWindow right(320, 0, 320, 240, 0xC02020);
    settle(left);
    settle(right);
    auto monitor = monitor_shots(left, "shot-test");
    ASSERT_TRUE(monitor) << "xrandr --setmonitor";
    Caller caller(*monitor);
    ASSERT_FALSE(caller.next().same);
    ASSERT_TRUE(caller.still_same());
    ASSERT_EQ(std::system("xrandr --delmonitor shot-test"), 0);
    ASSERT_TRUE(monitor_shots(left, "shot-test", 320)) << "xrandr --setmonitor";
    EXPECT_FALSE(caller.next().same);
    EXPECT_EQ(caller.rgb_at(10, 10), 0xC02020u);
}

// Each colour is flushed, not waited for, just before a shot: the server may take it before,
// among or after that shot's requests. The shot after it is done must show it.
TEST(ScreenshotDamage, AChangeRightAfterAShotIsNeverMissed) {
    capture_test::SizedXvfb server(640, 480);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    PaintingWindow window(40, 40, 200, 150, kColour);
    auto monitor = monitor_shots(window, "shot-test");
    ASSERT_TRUE(monitor) << "xrandr --setmonitor";
    struct Case {
        const char* what;
        Shoot shoot;
        std::uint32_t x, y;  // a point of the window in the shot
    } cases[] = {
        {"a window", window_shots(window), 100, 75},
        {"a monitor", *monitor, 140, 115},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Caller caller(c.shoot);
        caller.next();
        for (std::uint32_t k = 1; k <= 200; ++k) {
            const std::uint32_t colour = 0x400000 + k * 0x0101;
            window.fill(colour);  // flushed, not waited for
            caller.next();
            settle(window);
            caller.next();
            if (caller.rgb_at(c.x, c.y) != colour) {
                ADD_FAILURE() << "colour " << k << " missed, shows " << std::hex
                              << caller.rgb_at(c.x, c.y);
                break;
            }
        }
    }
}

TEST(ScreenshotDamage, WithoutTheDamageExtensionEveryShotIsReadAndCompared) {
    capture_test::SizedXvfb server(640, 480, {"-extension", "DAMAGE"});
    REQUIRE_STARTED(server.ok(), "a private Xvfb without DAMAGE");
    PaintingWindow window(40, 40, 200, 150, kColour);
    settle(window);
    Caller caller(window_shots(window));
    ASSERT_FALSE(caller.next().same);
    EXPECT_FALSE(caller.still_same());
    EXPECT_TRUE(caller.next().same);
    draw_pixel(window, 150, 100, 0xA00001);
    EXPECT_FALSE(caller.next().same);
    EXPECT_EQ(caller.rgb_at(150, 100), 0xA00001u);
}
