// Band-by-band grabs against a player that puts a whole new picture on the screen in one
// request every frame: each grab must show one picture, never the top of one and the bottom
// of the next.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "desktop_fixtures/painting_window.h"
#include "platform/x11/shm_image.h"

using namespace std::chrono_literals;

namespace {

// Full-screen pictures put with XShmPutImage: each one lands whole, in a single request.
class ShmPlayer {
  public:
    ShmPlayer(std::uint32_t width, std::uint32_t height)
        : dpy_(std::move(platform::x11::DisplayConnection::open().value())),
          width_(width),
          height_(height) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        const int screen = dpy_.screen();
        window_ = XCreateWindow(dpy_, dpy_.root(), 0, 0, width, height, 0,
                                DefaultDepth(dpy_.get(), screen), InputOutput,
                                DefaultVisual(dpy_.get(), screen), CWOverrideRedirect, &attrs);
        XMapRaised(dpy_, window_);
        gc_ = XCreateGC(dpy_, window_, 0, nullptr);
        // Made without pixels: its bytes_per_line sizes the segment that follows. The image keeps
        // a pointer to shm_, so this object must not move.
        image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_.get(), screen),
                                 static_cast<unsigned>(DefaultDepth(dpy_.get(), screen)), ZPixmap,
                                 nullptr, &shm_, width, height);
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height,
                            IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(dpy_, &shm_);
        XSync(dpy_, False);
        // The XSync above made sure the server has attached. Marked now, the segment goes away
        // with its last detach, even if the test crashes.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        // Started last, once everything it reads exists. From here to the join only this thread
        // uses dpy_, so no lock is needed.
        thread_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            for (std::uint32_t n = 0; !stop_.load(); ++n) {
                for (std::uint32_t y = 0; y < height_; ++y) {
                    auto* row = reinterpret_cast<std::uint32_t*>(
                        image_->data + std::size_t{y} * image_->bytes_per_line);
                    for (std::uint32_t x = 0; x < width_; ++x) row[x] = played(x, y, n);
                }
                XShmPutImage(dpy_, window_, gc_, image_, 0, 0, 0, 0, width_, height_, False);
                XSync(dpy_, False);  // the memory is reused: wait until it was read
                next += 16ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~ShmPlayer() {
        stop_.store(true);
        // The thread draws from image_ through dpy_, so it ends before anything is released; then
        // the server lets go of the segment before this process unmaps it.
        thread_.join();
        XShmDetach(dpy_, &shm_);
        XSync(dpy_, False);
        shmdt(shm_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
        XFreeGC(dpy_, gc_);
        XDestroyWindow(dpy_, window_);
        XSync(dpy_, False);
    }
    ShmPlayer(const ShmPlayer&) = delete;
    ShmPlayer& operator=(const ShmPlayer&) = delete;

    // The pixel at (x, y) of picture n, without the undefined fourth byte.
    static std::uint32_t played(std::uint32_t x, std::uint32_t y, std::uint32_t n) {
        // Each picture shifts the pattern by four columns and raises the row term by one: at (0,
        // 0) picture 0 gives 0 and picture 1 gives 0x04080C ^ 1 = 0x04080D.
        return (((x + n * 4) * 0x010203u) ^ (y + n)) & 0xFFFFFFu;
    }

  private:
    platform::x11::DisplayConnection dpy_;
    std::uint32_t width_, height_;
    ::Window window_ = None;
    GC gc_{};
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::uint32_t played(std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    return ShmPlayer::played(x, y, n);
}

// Rows are packed with no padding: at width 1280, pixel (0, 1) starts at byte 5120.
std::uint32_t pixel(const std::vector<std::uint8_t>& p, std::uint32_t width, std::uint32_t x,
                    std::uint32_t y) {
    std::uint32_t v = 0;
    std::memcpy(&v, p.data() + (std::size_t{y} * width + x) * 4, 4);
    return v & 0xFFFFFFu;
}

// The picture that row y shows, if it is one of the player's.
std::optional<std::uint32_t> picture_of_row(const std::vector<std::uint8_t>& p, std::uint32_t width,
                                            std::uint32_t y, std::uint32_t up_to) {
    // Both ends have to match, because one pixel is not enough: in an all-black row 0 of width
    // 1280 the left pixel equals that of picture 0, but the right one would have to be 0x090CFD.
    for (std::uint32_t n = 0; n <= up_to; ++n) {
        if (pixel(p, width, 0, y) == played(0, y, n) &&
            pixel(p, width, width - 1, y) == played(width - 1, y, n))
            return n;
    }
    return std::nullopt;
}

}  // namespace

TEST(ShmBands, EveryGrabShowsOnePictureOfAPlayerThatRepaintsEverything) {
    // Its own server: the player covers the whole screen.
    constexpr std::uint32_t kWidth = 1280, kHeight = 720;
    // Declared first so that it sets DISPLAY before the connections open and is destroyed after
    // them.
    capture_test::SizedXvfb server(kWidth, kHeight);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    auto dpy = platform::x11::DisplayConnection::open();
    ASSERT_TRUE(dpy.ok());
    auto bands =
        platform::x11::ShmBands::create(*dpy, DefaultDepth(dpy->get(), dpy->screen()), kWidth);
    ASSERT_TRUE(bands.ok()) << bands.error();

    // Optional so that the player can be stopped before the results are judged.
    std::optional<ShmPlayer> player(std::in_place, kWidth, kHeight);
    std::vector<std::uint8_t> grabbed(std::size_t{kWidth} * kHeight * 4);
    int checked = 0, torn = 0;
    std::string where;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        auto done =
            bands->read(dpy->root(), 0, 0, kWidth, kHeight,
                        [&](platform::x11::ImageView band, std::uint32_t first) {
                            for (std::uint32_t r = 0; r < band.height; ++r) {
                                // first is the band's first row in the whole grab, so row r lands
                                // at first + r; the copy also drops any padding in the band's
                                // stride.
                                std::memcpy(grabbed.data() + std::size_t{first + r} * kWidth * 4,
                                            band.data + band.stride * r, kWidth * 4);
                            }
                        });
        ASSERT_TRUE(done.ok()) << done.error();
        // Row 0 names the picture that the rest must show. The limit of 1000 is far above what 3 s
        // at 16 ms a picture can reach, about 188.
        auto top = picture_of_row(grabbed, kWidth, 0, 1000);
        if (!top) continue;  // before the player's first picture
        ++checked;
        for (std::uint32_t y = 1; y < kHeight; ++y) {
            if (pixel(grabbed, kWidth, 0, y) != played(0, y, *top) ||
                pixel(grabbed, kWidth, kWidth - 1, y) != played(kWidth - 1, y, *top)) {
                // The first bad row ends the check, so torn counts grabs, not rows.
                ++torn;
                where += " " + std::to_string(y);
                break;
            }
        }
    }
    player.reset();
    // Guards the next line, which would also hold if no grab had shown a picture.
    EXPECT_GE(checked, 30);
    EXPECT_EQ(torn, 0) << "torn at rows" << where;
}
