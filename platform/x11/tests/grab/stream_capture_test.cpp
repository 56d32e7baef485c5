// The stream capture stand-in against a real X server: pictures and their sizes, resizes,
// the minimum interval, the cursor, the closed handler, monitors, and the polling shots.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop_fixtures/eventually.h"
#include "desktop_fixtures/painting_window.h"
#include "desktop_fixtures/window_manager.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screen_sources.h"
#include "platform/x11/screenshot.h"
#include "platform/x11/stream_capture.h"
#include "test_support/scoped_env.h"

using namespace platform::x11;
using namespace std::chrono_literals;
using capture_test::PaintingWindow;

namespace {

// A copy made inside the handler, so a test can still look at a picture after its frame has gone.
// Surface and content sizes are kept apart because they differ for a picture taken between a
// resize and the pool's recreation.
struct Delivered {
    std::uint32_t surface_width = 0, surface_height = 0;
    std::int32_t content_width = 0, content_height = 0;
    std::vector<std::uint8_t> pixels;  // tightly packed BGRA of the surface
    std::chrono::steady_clock::time_point taken_at;
};

// Collects what the handlers see; optionally follows resizes like the session does.
struct Recorder {
    // Guards frames and closed, which the handlers write while a test reads them. The other fields
    // are used without it: on_frame alone touches last_width and last_height, and a test that
    // changes handler_delay must do so before the capture starts.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivered> frames;
    int closed = 0;
    bool follow_resize = true;
    // -1 means no picture has come yet; on_frame then takes the first picture's content size as
    // the pool's size.
    std::int32_t last_width = -1, last_height = -1;  // what the pool was last made for
    std::chrono::milliseconds handler_delay{0};

    // The handlers keep a bare pointer to this recorder, so it must outlive the capture. The tests
    // declare the recorder first, which makes the capture go first at the end of the scope.
    StreamHandlers handlers() {
        return {[this](FramePool& pool) { on_frame(pool); },
                [this] {
                    std::lock_guard lock(mutex);
                    ++closed;
                    changed.notify_all();
                }};
    }
    // Copies the picture out, follows a resize if asked to, and publishes the copy as its last
    // step. The mutex is taken only for that last step, so a test can read earlier pictures during
    // the copying and the delay.
    void on_frame(FramePool& pool) {
        auto frame = pool.try_get_next_frame();
        if (!frame) {
            ADD_FAILURE() << frame.error();
            return;
        }
        Delivered d;
        d.surface_width = frame->surface.width;
        d.surface_height = frame->surface.height;
        d.content_width = frame->content_width;
        d.content_height = frame->content_height;
        d.taken_at = frame->taken_at;
        // Row by row, because the stride may be larger than the visible width. A 301-pixel surface
        // gives 1204 bytes a row here, whatever padding follows them, and pixel() relies on that
        // packing.
        for (std::uint32_t y = 0; y < frame->surface.height; ++y) {
            const auto* row = frame->surface.data + frame->surface.stride * y;
            d.pixels.insert(d.pixels.end(), row, row + frame->surface.width * 4);
        }
        if (last_width < 0) {
            last_width = d.content_width;
            last_height = d.content_height;
        }
        // The frame in hand was taken from the pool before it is recreated, so the picture that
        // announces a new size still has the old surface. When a 150x100 window grows to 500x350,
        // one picture has content width 500 on a surface 150 wide, and the following ones can have
        // 500 for both.
        if (follow_resize && (d.content_width != last_width || d.content_height != last_height)) {
            EXPECT_TRUE(pool.recreate(d.content_width, d.content_height).ok());
            last_width = d.content_width;
            last_height = d.content_height;
        }
        // Sleeps before the picture is counted and without the mutex, so a test can catch the
        // handler halfway: a destruction that did not wait for it would show up as a frame added
        // later.
        std::this_thread::sleep_for(handler_delay);
        std::lock_guard lock(mutex);
        frames.push_back(std::move(d));
        changed.notify_all();
    }
    // The predicate runs with the mutex held, so it may read frames and closed directly but must
    // not call count(), which would lock the same non-recursive mutex again. Returns false if the
    // predicate still fails at the timeout.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds timeout = 3000ms) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(); });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

// Goes through the capture's steps in order: item, session at the item's own size, options, start.
// The options are set before the start so that the very first picture obeys them. Only a missing
// item gives null; a later failure is recorded in the test and the capture is still returned.
std::unique_ptr<StreamCapture> start_capture(StreamSource source, Recorder& recorder,
                                             bool cursor = false,
                                             std::chrono::nanoseconds interval = 0ns) {
    auto item = StreamCapture::create_item(source);
    EXPECT_TRUE(item.ok()) << (item.ok() ? "" : item.error().text);
    if (!item) return nullptr;
    auto capture = std::move(item).value();
    auto session =
        capture->create_session(capture->item_width(), capture->item_height(), recorder.handlers());
    EXPECT_TRUE(session.ok()) << (session.ok() ? "" : session.error().text);
    EXPECT_TRUE(capture->set_cursor_capture(cursor).ok());
    EXPECT_TRUE(capture->set_min_update_interval(interval).ok());
    EXPECT_TRUE(capture->start_capture().ok());
    return capture;
}

// X resource ids leave their top three bits clear, so narrowing the id to 32 bits loses nothing.
StreamSource window_source(::Window w) {
    return {StreamSource::Kind::Window, static_cast<std::uint32_t>(w)};
}

// B, G, R of pixel (x, y) of a packed picture; the fourth byte is left as the server wrote
// it (the session's slot makes it opaque).
std::array<int, 3> pixel(const Delivered& d, std::uint32_t x, std::uint32_t y) {
    // In a surface 301 wide, pixel (150, 100) starts at byte (100 * 301 + 150) * 4 = 121000.
    // Nothing checks the bounds, so callers must know the surface size before asking for a pixel.
    const auto* p = d.pixels.data() + (std::size_t{y} * d.surface_width + x) * 4;
    return {p[0], p[1], p[2]};
}

}  // namespace

TEST(StreamCapture, SupportedOnTheTestServer) {
    REQUIRE_DESKTOP(Display);
    EXPECT_TRUE(stream_capture_supported().ok());
}

// What is missing is said in French: the extensions the event-driven capture needs, shared
// memory, or a display to reach at all.
TEST(StreamCapture, UnsupportedDisplaysSayWhatIsMissing) {
    REQUIRE_DESKTOP(Display);
    {
        // Each case has its own scope, so its server object or environment change is undone before
        // the next case begins.
        capture_test::SizedXvfb server(320, 240, {"-extension", "DAMAGE"});
        REQUIRE_STARTED(server.ok(), "Xvfb");
        auto supported = stream_capture_supported();
        ASSERT_FALSE(supported.ok());
        // Compared word for word: a change in the wording of the message has to be made here as
        // well.
        EXPECT_EQ(supported.error(),
                  "extensions X Composite (0.2 ou plus) et Damage requises, absentes de cet "
                  "affichage");
    }
    {
        capture_test::SizedXvfb server(320, 240, {"-extension", "MIT-SHM"});
        REQUIRE_STARTED(server.ok(), "Xvfb");
        auto shots = Screenshotter::open();
        ASSERT_FALSE(shots.ok());
        EXPECT_EQ(shots.error(), "extension MIT-SHM (mémoire partagée) absente de cet affichage");
    }
    {
        // The message must quote the display name that was tried, which is why the odd number
        // comes back in it.
        test_support::ScopedEnv nowhere("DISPLAY", ":4242");
        auto supported = stream_capture_supported();
        ASSERT_FALSE(supported.ok());
        EXPECT_EQ(supported.error(), "impossible d'ouvrir l'affichage X11 « :4242 »");
    }
}

TEST(StreamCapture, MissingSourcesFailAtTheItemStep) {
    REQUIRE_DESKTOP(Display);
    // This value uses bits that X never sets in a resource id or an atom, so neither a window nor
    // a monitor can have it.
    for (auto source : {StreamSource{StreamSource::Kind::Window, 0x7ffffff0u},
                        StreamSource{StreamSource::Kind::Monitor, 0x7ffffff0u}}) {
        auto item = StreamCapture::create_item(source);
        ASSERT_FALSE(item.ok());
        // The step tells the caller how far the setup got: a source that does not exist has to
        // fail here, before any session is made.
        EXPECT_EQ(item.error().step, StreamStep::Item);
    }
}

TEST(StreamCapture, WindowPicturesAreItsBgraContent) {
    REQUIRE_DESKTOP(Display);
    PaintingWindow window(100, 100, 301, 201, 0xFF8040);
    // Parks the pointer away from the window, which ends near (400, 300) on the screen.
    window.warp_pointer(1900, 1060);
    Recorder recorder;
    auto capture = start_capture(window_source(window.id()), recorder);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->item_width(), 301u);
    EXPECT_EQ(capture->item_height(), 201u);
    EXPECT_FALSE(capture->minimized());
    ASSERT_TRUE(recorder.wait_for([&] { return !recorder.frames.empty(); }));
    // The lock is held while d refers into frames, since a push_back from the handler could move
    // the elements. Being declared after the capture, it is also released before the capture is
    // destroyed; otherwise a handler waiting for the mutex would block the join of its thread.
    std::lock_guard lock(recorder.mutex);
    const auto& d = recorder.frames.front();
    EXPECT_EQ(d.content_width, 301);
    EXPECT_EQ(d.content_height, 201);
    EXPECT_EQ(d.surface_width, 301u);
    // The first, a middle and the very last pixel of the 301x201 picture. With an odd width, a
    // wrong stride would shift the later rows. 0xFF8040 is red, green, blue, so it reads back as
    // 0x40, 0x80, 0xFF.
    for (auto [x, y] : {std::pair{0u, 0u}, {150u, 100u}, {300u, 200u}}) {
        EXPECT_EQ(pixel(d, x, y), (std::array<int, 3>{0x40, 0x80, 0xFF})) << x << "," << y;
    }
}

// Under a real window manager (openbox) the window is reparented into a decorated frame: it is
// still listed and captured as itself, at its own size, without the frame.
TEST(StreamCapture, ADecoratedWindowIsListedAndCapturedWithoutItsFrame) {
    REQUIRE_DESKTOP(Display);
    capture_test::SizedXvfb server(1024, 768);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    desktop_fixtures::WindowManager manager(std::getenv("DISPLAY"));
    REQUIRE_STARTED(manager.running(), "openbox");
    PaintingWindow window(100, 100, 301, 201, 0xFF8040);
    ::Display* dpy = window.display();
    // True once the window has a parent other than the root and is viewable, which in X also
    // requires its ancestors to be mapped. Waiting for both keeps the listing and the capture
    // below from running halfway through the reparenting.
    auto framed = [&] {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, window.id(), &root, &parent, &children, &count)) return false;
        // Only the parent matters here, but Xlib allocates the list of children and leaves it to
        // the caller to free. It is null when there are none.
        if (children) XFree(children);
        XWindowAttributes attrs;
        return parent != root && XGetWindowAttributes(dpy, window.id(), &attrs) &&
               attrs.map_state == IsViewable;
    };
    ASSERT_TRUE(desktop_fixtures::eventually(framed, 10s)) << "openbox did not frame the window";

    auto sources = list_screen_sources();
    ASSERT_TRUE(sources.ok()) << sources.error().text;
    // Points into the list held by sources, so it is valid only as long as that result is.
    const TopLevelWindow* listed = nullptr;
    for (const auto& w : sources->windows)
        if (w.id == window.id()) listed = &w;
    ASSERT_NE(listed, nullptr) << "the client window is not listed";
    ASSERT_TRUE(listed->bounds);
    // The client's own size; a frame with a title bar or borders would make these numbers larger.
    EXPECT_EQ(listed->bounds->width, 301u);
    EXPECT_EQ(listed->bounds->height, 201u);

    Recorder recorder;
    auto capture = start_capture(window_source(window.id()), recorder);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->item_width(), 301u);
    EXPECT_EQ(capture->item_height(), 201u);
    ASSERT_TRUE(recorder.wait_for([&] { return !recorder.frames.empty(); }));
    std::lock_guard lock(recorder.mutex);
    const auto& d = recorder.frames.front();
    EXPECT_EQ(d.content_width, 301);
    EXPECT_EQ(d.content_height, 201);
    ASSERT_EQ(d.surface_width, 301u);
    // The corners are the window's own colour: no title bar, no border.
    for (auto [x, y] : {std::pair{0u, 0u}, {300u, 0u}, {0u, 200u}, {150u, 100u}, {300u, 200u}})
        EXPECT_EQ(pixel(d, x, y), (std::array<int, 3>{0x40, 0x80, 0xFF})) << x << "," << y;
}

TEST(StreamCapture, ResizedWindowIsFollowedFromTheNextPicture) {
    REQUIRE_DESKTOP(Display);
    PaintingWindow window(50, 50, 400, 300, 0x00FF00);
    Recorder recorder;
    auto capture = start_capture(window_source(window.id()), recorder);
    ASSERT_TRUE(recorder.wait_for([&] { return !recorder.frames.empty(); }));

    // Shrinks first, so that the later growth starts from a pool known to be 150 wide. The wait
    // looks at the surface and not the content, because the content size changes one picture
    // earlier.
    window.resize(150, 100);
    ASSERT_TRUE(recorder.wait_for([&] {
        return !recorder.frames.empty() && recorder.frames.back().surface_width == 150;
    })) << "the pool follows a smaller window";

    window.resize(500, 350);
    window.fill(0x0000FF);
    // The repaint may land after the first full-size picture: wait for the painted one.
    ASSERT_TRUE(recorder.wait_for([&] {
        // The width is tested before the pixel is read: pixel (499, 349) lies outside the 150-wide
        // pictures that may still be last in the list. Blue, 0x0000FF, reads back as 0xFF, 0, 0.
        return !recorder.frames.empty() && recorder.frames.back().surface_width == 500 &&
               pixel(recorder.frames.back(), 499, 349) == std::array<int, 3>{0xFF, 0, 0};
    }));
    std::lock_guard lock(recorder.mutex);
    // The picture that reported the larger content came from the smaller pool.
    bool cropped_seen = false;
    // The handler keeps every picture, so the one from the moment of the change can still be found
    // after the final size has arrived.
    for (const auto& d : recorder.frames) {
        if (d.content_width == 500 && d.surface_width == 150) cropped_seen = true;
    }
    EXPECT_TRUE(cropped_seen);
    EXPECT_EQ(recorder.frames.back().surface_height, 350u);
}

TEST(StreamCapture, MinimumIntervalCapsTheDeliveryRate) {
    REQUIRE_DESKTOP(Display);
    struct Case {
        std::chrono::milliseconds interval;
        // An interval of 100 ms gives ten pictures a second, plus or minus one depending on where
        // the second begins. Without an interval the painting sets the pace at about 60, and the
        // wide bounds leave room for a loaded machine.
        std::size_t at_least, at_most;  // deliveries in one second of 60 fps painting
    } cases[] = {{100ms, 9, 11}, {0ms, 35, 70}};
    for (const auto& c : cases) {
        PaintingWindow window(10, 10, 200, 200, 0x101010);
        Recorder recorder;
        window.start_painting(60);
        auto capture = start_capture(window_source(window.id()), recorder, false, c.interval);
        // The second is counted from after the first picture, so the time taken to start the
        // capture does not lower the figure.
        ASSERT_TRUE(recorder.wait_for([&] { return !recorder.frames.empty(); }));
        auto before = recorder.count();
        std::this_thread::sleep_for(1s);
        auto delivered = recorder.count() - before;
        EXPECT_GE(delivered, c.at_least) << c.interval.count() << " ms";
        EXPECT_LE(delivered, c.at_most) << c.interval.count() << " ms";
    }
}

// Updates laid on a reader's clock are taken at the start of each of its intervals, one per
// interval, whatever the phase of the painting: a reader ticking on that clock then always
// finds the picture of the interval before, finished well before its next tick.
TEST(StreamCapture, AlignedUpdatesAreTakenEarlyInEachIntervalOfTheReadersClock) {
    REQUIRE_DESKTOP(Display);
    constexpr auto kInterval = 50ms;
    PaintingWindow window(10, 10, 320, 240, 0x101010);
    window.start_painting(60);
    Recorder recorder;
    auto item = StreamCapture::create_item(window_source(window.id()));
    ASSERT_TRUE(item.ok());
    auto capture = std::move(item).value();
    // The steps are written out instead of using start_capture, because the updates have to be
    // aligned between making the session and starting it.
    ASSERT_TRUE(capture->create_session(320, 240, recorder.handlers()).ok());
    const auto origin = std::chrono::steady_clock::now() + 37ms;  // any phase
    ASSERT_TRUE(capture->align_updates(origin, kInterval).ok());
    ASSERT_TRUE(capture->start_capture().ok());
    std::this_thread::sleep_for(1s);
    // Ends the event thread before the pictures are examined, so the list is final. It has to come
    // before the lock: a handler waiting for the mutex would never finish while this thread waited
    // for it.
    capture.reset();

    std::lock_guard lock(recorder.mutex);
    // One second holds twenty intervals of 50 ms, of which about nineteen follow the origin;
    // sixteen leaves some room for a slow start.
    ASSERT_GE(recorder.frames.size(), 16u);
    // Lower than any interval number that can occur, so the first picture compared passes.
    std::int64_t last_interval = -1000;
    // Counts pictures taken in the first quarter of their interval; four in five must be. With 20
    // pictures 19 are compared, so at least 16 have to be early.
    std::size_t early = 0;
    for (std::size_t i = 1; i < recorder.frames.size(); ++i) {  // the first one is immediate
        const auto since = recorder.frames[i].taken_at - origin;
        // Whole intervals since the origin. A picture 111 ms after it gives k = 2 and lies 11 ms
        // into that interval, which is early, as a quarter of 50 ms is 12 in whole milliseconds;
        // at 113 ms it would not be.
        const std::int64_t k = since / kInterval;
        EXPECT_GT(k, last_interval) << "two updates in one interval, picture " << i;
        last_interval = k;
        if (since - k * kInterval < kInterval / 4) ++early;
    }
    // A late wake-up under load may push a few past the first quarter, not most of them.
    EXPECT_GE(early * 10, (recorder.frames.size() - 1) * 8) << early;
}

TEST(StreamCapture, CursorIsDrawnOnlyWhenAskedFor) {
    // Its own server: tests beside it move the shared display's pointer.
    capture_test::SizedXvfb server(800, 600);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    for (bool cursor : {true, false}) {
        PaintingWindow window(300, 300, 200, 200, 0x00FF00);
        // Moved before the capture starts, because the check below uses the first picture. Screen
        // position (400, 400) is (100, 100) inside the window.
        window.warp_pointer(400, 400);  // the middle of the window
        Recorder recorder;
        auto capture = start_capture(window_source(window.id()), recorder, cursor);
        ASSERT_TRUE(recorder.wait_for([&] { return !recorder.frames.empty(); }));
        std::lock_guard lock(recorder.mutex);
        const auto& d = recorder.frames.front();
        // Looks at a 40x40 square around the pointer, where the window itself is plain green, so a
        // pixel of another colour can only come from the cursor.
        int not_green = 0;
        for (std::uint32_t y = 80; y < 120; ++y) {
            for (std::uint32_t x = 80; x < 120; ++x) {
                if (pixel(d, x, y) != std::array<int, 3>{0, 0xFF, 0}) ++not_green;
            }
        }
        if (cursor) {
            EXPECT_GT(not_green, 10);
        } else {
            EXPECT_EQ(not_green, 0);
        }
    }
}

TEST(StreamCapture, DestroyedWindowClosesOnceAndDeliversNothingMore) {
    REQUIRE_DESKTOP(Display);
    PaintingWindow window(20, 20, 120, 90, 0x808080);
    Recorder recorder;
    auto capture = start_capture(window_source(window.id()), recorder);
    ASSERT_TRUE(recorder.wait_for([&] { return !recorder.frames.empty(); }));
    window.destroy();
    ASSERT_TRUE(recorder.wait_for([&] { return recorder.closed > 0; }));
    // Counted after the closed handler has run. The pause then gives a late picture or a second
    // closing the time to show up in the checks below.
    auto frames = recorder.count();
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.closed, 1);
    EXPECT_EQ(recorder.frames.size(), frames);
}

TEST(StreamCapture, DestructionJoinsTheEventThreadFirst) {
    REQUIRE_DESKTOP(Display);
    PaintingWindow window(20, 20, 120, 90, 0x808080);
    window.start_painting(60);
    Recorder recorder;
    recorder.handler_delay = 30ms;  // destruction lands inside a handler
    auto capture = start_capture(window_source(window.id()), recorder);
    // Painting at 60 a second brings a change about every 17 ms, faster than the 30 ms handler, so
    // by the third picture another one is nearly sure to be in progress.
    ASSERT_TRUE(recorder.wait_for([&] { return recorder.frames.size() >= 3; }));
    capture.reset();
    // A handler still running after the reset would add its picture within its 30 ms delay, well
    // inside the 150 ms waited before counting again.
    auto frames = recorder.count();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(recorder.count(), frames);
}

TEST(StreamCapture, MonitorRectangleAndItsRemoval) {
    capture_test::SizedXvfb server(1024, 768);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    {
        auto dpy = DisplayConnection::open();
        ASSERT_TRUE(dpy.ok());
        // The geometry is width/mm x height/mm + x + y: a monitor 400x300 pixels in size at (200,
        // 100), tied to no output. The window below covers exactly that rectangle, so pixel (0, 0)
        // of the monitor is also the window's.
        ASSERT_EQ(std::system("xrandr --setmonitor cap-test 400/100x300/80+200+100 none"), 0);
        PaintingWindow window(200, 100, 400, 300, 0x0000FF);
        XSync(*dpy, False);
        ::Atom id = XInternAtom(*dpy, "cap-test", False);
        // RandR names monitors by atom, and the atom's value serves as the monitor's id, here and
        // in the capture source below.
        auto found = find_monitor(*dpy, static_cast<std::uint32_t>(id));
        ASSERT_TRUE(found.ok() && found->has_value());

        Recorder recorder;
        auto capture =
            start_capture({StreamSource::Kind::Monitor, static_cast<std::uint32_t>(id)}, recorder);
        ASSERT_TRUE(capture);
        EXPECT_EQ(capture->item_width(), 400u);
        EXPECT_EQ(capture->item_height(), 300u);
        // Paints again so that the running capture has a change to deliver, even if its first
        // picture was taken before the window was painted.
        window.fill(0x0000FF);
        ASSERT_TRUE(recorder.wait_for([&] {
            return !recorder.frames.empty() &&
                   pixel(recorder.frames.back(), 0, 0) == std::array<int, 3>{0xFF, 0, 0};
        }));

        // The window is still there; only the monitor goes, and that alone must reach the closed
        // handler.
        ASSERT_EQ(std::system("xrandr --delmonitor cap-test"), 0);
        EXPECT_TRUE(recorder.wait_for([&] { return recorder.closed == 1; }));
    }
}

TEST(Screenshot, WindowAndMonitorShotsAreOpaqueRgba) {
    capture_test::SizedXvfb server(640, 480);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    // Covers the whole screen, so the window shot and the monitor shot must have the same size and
    // colour. The pointer is put in the far corner, away from the centre pixel that is checked.
    PaintingWindow window(0, 0, 640, 480, 0xFF8040);
    window.warp_pointer(639, 479);
    auto shots = Screenshotter::open();
    ASSERT_TRUE(shots.ok()) << shots.error();
    auto display = DisplayConnection::open();
    ASSERT_TRUE(display.ok());
    auto monitors = list_monitors(*display);
    ASSERT_TRUE(monitors.ok() && !monitors->empty());

    std::vector<std::uint8_t> window_pixels, monitor_pixels;
    auto by_window = shots->window(window.id(), window_pixels);
    auto by_monitor = shots->monitor(monitors->front().id, monitor_pixels);
    for (auto [shot, pixels] :
         {std::pair{&by_window, &window_pixels}, {&by_monitor, &monitor_pixels}}) {
        ASSERT_TRUE(shot->ok()) << shot->error();
        EXPECT_EQ((*shot)->width, 640u);
        EXPECT_EQ((*shot)->height, 480u);
        ASSERT_EQ(pixels->size(), 640u * 480u * 4u);
        // The centre pixel, at byte (240 * 640 + 320) * 4 = 615680. Screenshots are RGBA, unlike
        // the stream's pictures, so 0xFF8040 reads in its written order, followed by an opaque
        // alpha.
        const auto* p = pixels->data() + (240 * 640 + 320) * 4;
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<int, 4>{0xFF, 0x80, 0x40, 0xFF}));
    }
    auto missing = shots->window(0x7ffffff0, window_pixels);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "fenêtre 0x7ffffff0 introuvable");
    // Partly off the screen: the visible part as painted, the rest black.
    PaintingWindow straddling(-100, 400, 200, 50, 0x00FF00);
    // The window starts at x = -100, so its columns 0 to 99 are off the screen. Column 50 must
    // therefore be black, while column 150, at screen x 50, keeps its green; both must be opaque.
    auto partial = shots->window(straddling.id(), window_pixels);
    ASSERT_TRUE(partial.ok()) << partial.error();
    ASSERT_EQ(partial->width, 200u);
    auto at = [&](std::size_t x, std::size_t y) {
        const auto* p = window_pixels.data() + (y * 200 + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(50, 25), (std::array<int, 4>{0, 0, 0, 0xFF}));
    EXPECT_EQ(at(150, 25), (std::array<int, 4>{0, 0xFF, 0, 0xFF}));

    // The last argument leaves the window unmapped: it exists, so the error has to differ from the
    // one for an unknown id.
    PaintingWindow hidden(10, 10, 50, 50, 0, false);
    auto unmapped = shots->window(hidden.id(), window_pixels);
    ASSERT_FALSE(unmapped.ok());
    EXPECT_NE(unmapped.error().find("non affichée"), std::string::npos);
}

TEST(StreamCapture, TakenFrameSharesWhatTheWholeGrabShowsAndKeepsItWhileHeld) {
    // Its own server: tests beside it move the shared display's pointer.
    capture_test::SizedXvfb server(1920, 1080);
    REQUIRE_STARTED(server.ok(), "a private Xvfb");
    // Odd width (the last row is copied short).
    PaintingWindow window(10, 10, 301, 1000, 0x336699);
    // Three areas of different colour, so rows copied to the wrong place would be noticed: the
    // base colour down to row 699, orange from 700, and a green square at (100, 950) within the
    // orange.
    window.fill_rect(0, 700, 301, 300, 0xFF8040);
    window.fill_rect(100, 950, 50, 50, 0x00FF00);
    window.warp_pointer(170, 880);  // the cursor drawn into the copy
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> failure;
    std::vector<std::uint8_t> copied, mapped;
    std::uint64_t stride = 0;
    bool seen = false;
    std::optional<recorder_support::SharedView> held;
    StreamHandlers handlers{[&](FramePool& pool) {
                                std::lock_guard lock(mutex);
                                // Only the first picture is taken; later calls return at once and
                                // leave the results alone.
                                if (seen) return;
                                seen = true;
                                auto frame = pool.take_next_frame();
                                if (!frame) {
                                    failure = frame.error();
                                } else {
                                    recorder_support::ImageSource& s = frame->surface;
                                    stride = s.stride();
                                    auto c = s.share();
                                    // Grabbed after the share: it must not land on it.
                                    auto m = s.map();
                                    if (!c) failure = c.error();
                                    if (!m) failure = m.error();
                                    // Moved out of the handler on purpose: the test reads this
                                    // view after the frame it came from has gone.
                                    if (c) held = std::move(c).value();
                                    // The mapped picture is copied at once, while the frame is
                                    // still alive, and compared with the shared one later.
                                    if (m) mapped.assign(m->data, m->data + m->stride * m->height);
                                }
                                done.notify_all();
                            },
                            nullptr};
    auto item = StreamCapture::create_item(window_source(window.id()));
    ASSERT_TRUE(item.ok()) << item.error().text;
    auto capture = std::move(item).value();
    ASSERT_TRUE(capture->create_session(301, 1000, std::move(handlers)).ok());
    ASSERT_TRUE(capture->set_cursor_capture(true).ok());
    ASSERT_TRUE(capture->start_capture().ok());
    std::unique_lock lock(mutex);
    // Waiting on seen also covers a handler that ran before this wait began, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(done.wait_for(lock, 3s, [&] { return seen; }));
    ASSERT_FALSE(failure) << *failure;
    ASSERT_TRUE(held);
    ASSERT_EQ(held->view.stride, 301u * 4);
    ASSERT_EQ(held->view.height, 1000u);
    ASSERT_NE(held->view.data, mapped.data());
    copied.assign(held->view.data, held->view.data + held->view.stride * held->view.height);
    ASSERT_EQ(stride, 301u * 4);
    ASSERT_EQ(mapped.size(), stride * 1000);
    int cursor_pixels = 0;
    for (std::uint32_t y = 0; y < 1000; ++y) {
        // The final pixel of the last row, (300, 999), is left out of the comparison.
        const std::uint32_t width = y + 1 < 1000 ? 301 : 300;
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto* c = copied.data() + stride * y + x * 4;
            const auto* m = mapped.data() + stride * y + x * 4;
            ASSERT_EQ((std::array<int, 3>{c[0], c[1], c[2]}),
                      (std::array<int, 3>{m[0], m[1], m[2]}))
                << x << "," << y;
            // The pointer at screen (170, 880) is (160, 870) in the window, inside this box and on
            // plain orange, so any other colour here belongs to the cursor. The green square
            // starts at row 950, below the box.
            if (y >= 850 && y < 900 && x >= 140 && x < 180 &&
                std::array<int, 3>{c[0], c[1], c[2]} != std::array<int, 3>{0x40, 0x80, 0xFF})
                ++cursor_pixels;
        }
    }
    EXPECT_GT(cursor_pixels, 10);
    // The middle of the green square, near the bottom of the picture, shows that the shared copy
    // holds the right content there and does not merely agree with the mapped one.
    const auto* green = copied.data() + stride * 975 + 125 * 4;
    EXPECT_EQ((std::array<int, 3>{green[0], green[1], green[2]}), (std::array<int, 3>{0, 0xFF, 0}));
}
