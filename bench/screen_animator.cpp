// Covers the whole screen with an override-redirect window and repaints all of it at a fixed
// rate (default 60 fps) with a moving gradient and moving blocks, so that every captured
// frame differs. Usage: screen_animator [fps] [seconds] [light]; runs until killed when
// seconds is 0. "light" paints a flat background with one moving square instead: the screen
// still changes every frame but costs the encoder little.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <csignal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Paints numbered frames into an image in memory shared with the X server and shows them in a
// window over the whole screen. main sets up the window and the shared segment, then loops: paint
// or paint_light draws frame n, the server copies it, and the loop sleeps until the next deadline.
// Each picture depends only on n and the screen size. The signal handler does no more than set
// this flag, which the loop tests before each frame, so that the summary and the cleanup still run
// after a signal.
volatile std::sig_atomic_t g_stop = 0;
void on_term(int) {
    g_stop = 1;
}

// stride is in bytes, while each row is written as 32-bit pixels with red in bits 16 to 23, green
// in 8 to 15 and blue in 0 to 7.
void paint(std::uint8_t* pixels, int stride, int width, int height, std::uint64_t n) {
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * stride);
        const std::uint32_t g = (static_cast<std::uint32_t>(y) + n * 2) & 0xff;
        // The row's share of the tile number is the same for every x, so it is worked out once per
        // row.
        const std::uint64_t by = (static_cast<std::uint64_t>(y) + n * 5) / 96;
        for (int x = 0; x < width; ++x) {
            const bool block = ((static_cast<std::uint64_t>(x) + n * 12) / 96 + by) % 5 == 0;
            const std::uint32_t r = block ? 240 : (static_cast<std::uint32_t>(x) + n * 4) & 0xff;
            const std::uint32_t gg = block ? 40 : g;
            const std::uint32_t b = block ? 90 : ((static_cast<std::uint32_t>(x ^ y) >> 3) & 0xff);
            row[x] = (r << 16) | (gg << 8) | b;
        }
    }
}

void paint_light(std::uint8_t* pixels, int stride, int width, int height, std::uint64_t n) {
    const int side = 200;
    // The square moves 12 pixels right and 5 down per frame and jumps back at the edge. On a
    // screen 1920 wide the remainder is by 1720: frame 143 gives 1716, frame 144 gives 1728 - 1720
    // = 8. It therefore never sticks out of the screen.
    const int left = static_cast<int>((n * 12) % static_cast<std::uint64_t>(width - side));
    const int top = static_cast<int>((n * 5) % static_cast<std::uint64_t>(height - side));
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * stride);
        const bool in_rows = y >= top && y < top + side;
        for (int x = 0; x < width; ++x)
            row[x] = in_rows && x >= left && x < left + side ? 0xF02858u : 0x404040u;
    }
}

// Keeps tv_nsec below one second, as clock_nanosleep rejects larger values. 990,000,000 +
// 16,666,666 ns becomes one more second and 6,666,666 ns.
void add_ns(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1'000'000'000L) {
        t.tv_nsec -= 1'000'000'000L;
        ++t.tv_sec;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int fps = argc > 1 ? std::atoi(argv[1]) : 60;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0.0;
    const bool light = argc > 3 && std::string_view(argv[3]) == "light";
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "screen_animator: no display\n");
        return 1;
    }
    if (!XShmQueryExtension(dpy)) {
        std::fprintf(stderr, "screen_animator: no MIT-SHM\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    const int width = DisplayWidth(dpy, screen);
    const int height = DisplayHeight(dpy, screen);

    XSetWindowAttributes attrs{};
    // Keeps the window manager from framing, moving or resizing the window. The attributes count
    // only because their bits are in the mask passed to XCreateWindow.
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(dpy, screen);
    Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0,
                               DefaultDepth(dpy, screen), InputOutput, DefaultVisual(dpy, screen),
                               CWOverrideRedirect | CWBackPixel, &attrs);
    XStoreName(dpy, win, "screen_animator");
    XMapRaised(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, nullptr);

    XShmSegmentInfo shm{};
    // This creates only the image's description, without pixel memory. Its bytes_per_line, which
    // may include padding, then gives the size of the segment.
    XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                    ZPixmap, nullptr, &shm, width, height);
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height,
                       IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    // The server must have handled the attach before the segment is marked for removal on the next
    // line.
    XSync(dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach

    // 60 fps gives 16,666,666 ns. A rate of zero or below, which atoi also returns for text that
    // is no number, falls back to 60.
    const long period = 1'000'000'000L / (fps > 0 ? fps : 60);
    // 10 seconds at 60 fps make 600 frames; the largest value stands for no limit.
    const std::uint64_t total =
        seconds > 0 ? static_cast<std::uint64_t>(seconds * (fps > 0 ? fps : 60)) : UINT64_MAX;
    std::signal(SIGTERM, on_term);
    std::signal(SIGINT, on_term);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    timespec next = start;
    std::uint64_t n = 0;
    for (; n < total && !g_stop; ++n) {
        auto* pixels = reinterpret_cast<std::uint8_t*>(image->data);
        if (light)
            paint_light(pixels, image->bytes_per_line, width, height, n);
        else
            paint(pixels, image->bytes_per_line, width, height, n);
        XShmPutImage(dpy, win, gc, image, 0, 0, 0, 0, width, height, False);
        XSync(dpy, False);  // the image memory is reused: wait until the server has read it
        // Deadlines are absolute, so painting time does not add to the period. At 60 fps, a frame
        // that takes 20 ms finds its deadline past, the sleep returns at once and later frames
        // catch up. A signal also cuts the sleep short, and the loop then sees g_stop.
        add_ns(next, period);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                        static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    std::printf("screen_animator: %llu frames in %.1f s (%.1f fps)\n",
                static_cast<unsigned long long>(n), wall, wall > 0 ? n / wall : 0.0);
    // With both sides detached, the segment marked for removal earlier is freed.
    XShmDetach(dpy, &shm);
    shmdt(shm.shmaddr);
    XCloseDisplay(dpy);
    return 0;
}
