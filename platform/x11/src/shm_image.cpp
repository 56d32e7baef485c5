// MIT-SHM images: segment created, attached on both sides, marked for removal at once so
// that nothing leaks if the process dies.
#include "platform/x11/shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace platform::x11 {

using recorder_support::err;

// Reads pixels from the X server through shared memory, in two ways. ShmImage owns one segment:
// grab fills it with a picture no larger than the created size, and the view it returns points
// into the segment, so the next grab overwrites it. ShmBands cuts a picture into bands that take
// turns in its pixmaps: check validates the size, request queues a copy, and band tells where the
// rows land once the server has done it. Both detach from the server before they unmap the memory.
recorder_support::Result<ShmImage, std::string> ShmImage::create(::Display* dpy, Visual* visual,
                                                                 int depth, std::uint32_t width,
                                                                 std::uint32_t height) {
    if (!XShmQueryExtension(dpy)) return err(std::string("extension MIT-SHM absente"));
    if (width == 0 || height == 0) return err(std::string("image vide"));
    ShmImage img;
    img.dpy_ = dpy;
    // On the heap because Xlib's image header keeps a pointer to this struct, which must stay
    // valid when the ShmImage is moved.
    img.info_ = std::make_unique<XShmSegmentInfo>();
    img.image_ = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                 img.info_.get(), width, height);
    if (img.image_ == nullptr)
        return err(fmt::format("XShmCreateImage {}x{} refusé", width, height));
    // grab computes its rows at four bytes per pixel, so any other layout is refused here. The
    // early return still frees the header, through the destructor of img.
    if (img.image_->bits_per_pixel != 32) {
        return err(fmt::format("profondeur {} non prise en charge ({} bits par pixel)", depth,
                               img.image_->bits_per_pixel));
    }
    // Uses the row length Xlib chose, so the segment holds the largest picture that grab will
    // accept.
    std::size_t bytes = static_cast<std::size_t>(img.image_->bytes_per_line) * height;
    img.info_->shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (img.info_->shmid < 0) return err(fmt::format("shmget : {}", std::strerror(errno)));
    void* addr = shmat(img.info_->shmid, nullptr, 0);
    // shmat reports failure as -1, not as null.
    if (addr == reinterpret_cast<void*>(-1)) {
        // Saved first, because shmctl may overwrite errno before the message is made.
        int e = errno;
        shmctl(img.info_->shmid, IPC_RMID, nullptr);
        img.info_->shmid = -1;
        return err(fmt::format("shmat : {}", std::strerror(e)));
    }
    img.info_->shmaddr = static_cast<char*>(addr);
    img.image_->data = img.info_->shmaddr;
    img.info_->readOnly = False;
    {
        ErrorTrap trap(dpy);
        XShmAttach(dpy, img.info_.get());
        // This check waits for the server to handle the attach. The segment is marked for removal
        // only afterwards, since an earlier mark could leave the server nothing to attach.
        auto failed = trap.check();
        shmctl(img.info_->shmid, IPC_RMID, nullptr);  // goes once both sides detach
        if (failed) return err("XShmAttach : " + failed->text);
    }
    // Set only after a successful attach, so that release sends no detach for a segment the server
    // never took.
    img.attached_ = true;
    img.capacity_width_ = width;
    img.capacity_height_ = height;
    return img;
}

// The source loses its header, segment info and attached flag, so its destructor has nothing left
// to free. Its capacity is merely copied, but grab refuses an object without a header.
ShmImage::ShmImage(ShmImage&& o) noexcept
    : dpy_(o.dpy_),
      image_(std::exchange(o.image_, nullptr)),
      info_(std::move(o.info_)),
      attached_(std::exchange(o.attached_, false)),
      capacity_width_(o.capacity_width_),
      capacity_height_(o.capacity_height_) {}

ShmImage& ShmImage::operator=(ShmImage&& o) noexcept {
    if (this != &o) {
        // The old segment has to go first: once the members are overwritten, nothing could detach
        // or unmap it.
        release();
        dpy_ = o.dpy_;
        image_ = std::exchange(o.image_, nullptr);
        info_ = std::move(o.info_);
        attached_ = std::exchange(o.attached_, false);
        capacity_width_ = o.capacity_width_;
        capacity_height_ = o.capacity_height_;
    }
    return *this;
}

ShmImage::~ShmImage() {
    release();
}

// Leaves the members in a state where a second call does nothing. It also cleans up after a create
// that stopped halfway, which is why each step has its own test.
void ShmImage::release() {
    if (attached_) {
        XShmDetach(dpy_, info_.get());
        // Waits until the server has handled the detach, before the memory and the info go.
        XSync(dpy_, False);
        attached_ = false;
    }
    if (info_ && info_->shmaddr != nullptr) {
        shmdt(info_->shmaddr);
        info_->shmaddr = nullptr;
    }
    if (image_ != nullptr) {
        // The pixels belong to the segment, so the header must not point at them when Xlib
        // destroys it.
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }
}

std::uint8_t* ShmImage::pixels() const {
    return image_ ? reinterpret_cast<std::uint8_t*>(image_->data) : nullptr;
}

recorder_support::Result<ImageView, std::string> ShmImage::grab(::Drawable drawable, int x, int y,
                                                                std::uint32_t width,
                                                                std::uint32_t height) {
    if (image_ == nullptr) return err(std::string("image non créée"));
    if (width == 0 || height == 0 || width > capacity_width_ || height > capacity_height_) {
        return err(fmt::format("zone {}x{} hors de l'image {}x{}", width, height, capacity_width_,
                               capacity_height_));
    }
    // The server packs rows by the requested width; grab into a header of that size.
    image_->width = static_cast<int>(width);
    image_->height = static_cast<int>(height);
    // For a 640-wide grab in an 800-wide image, rows are 2560 bytes long, not 3200.
    image_->bytes_per_line = static_cast<int>(width * 4);
    // No error trap here: its syncs would triple the round trips of every picture. A failed
    // request (drawable gone, area outside it) makes the call return false.
    if (!XShmGetImage(dpy_, drawable, image_, x, y, AllPlanes)) {
        return err(std::string("XShmGetImage a échoué (source disparue ou hors limites)"));
    }
    return ImageView{pixels(), std::uint64_t{width} * 4, width, height};
}

}  // namespace platform::x11

namespace platform::x11 {

namespace {
// About the size of a core's cache: a band the server just wrote is still there when copied.
constexpr std::uint64_t kBandBytes = 1 << 20;
}  // namespace

// Also runs when create gives up halfway, in which case a segment without an address has nothing
// to undo.
ShmBands::State::~State() {
    gc.reset();
    for (auto& s : segments) {
        s.pixmap.reset();  // before its segment is detached
        if (s.info.shmaddr != nullptr) {
            XShmDetach(dpy, &s.info);
            XSync(dpy, False);
            shmdt(s.info.shmaddr);
        }
    }
}

recorder_support::Result<ShmBands, std::string> ShmBands::create(::Display* dpy, int depth,
                                                                 std::uint32_t width) {
    if (!XShmQueryExtension(dpy)) return err(std::string("extension MIT-SHM absente"));
    if (XShmPixmapFormat(dpy) != ZPixmap) return err(std::string("pixmaps XShm absents"));
    if (width == 0) return err(std::string("image vide"));
    auto state = std::make_unique<State>();
    state->dpy = dpy;
    state->depth = depth;
    state->width = width;
    const std::uint64_t row_bytes = std::uint64_t{width} * 4;
    // At width 1920 a row is 7680 bytes, so a band has 136 rows. The minimum of 1 serves rows
    // longer than a whole band.
    state->rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kBandBytes / row_bytes));
    const std::size_t bytes = row_bytes * state->rows;
    ::Window root = DefaultRootWindow(dpy);
    // One trap covers the whole setup; its result is read once, after the pixmaps and the GC
    // exist.
    ErrorTrap trap(dpy);
    for (auto& s : state->segments) {
        s.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (s.info.shmid < 0) return err(fmt::format("shmget : {}", std::strerror(errno)));
        void* addr = shmat(s.info.shmid, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            int e = errno;
            shmctl(s.info.shmid, IPC_RMID, nullptr);
            return err(fmt::format("shmat : {}", std::strerror(e)));
        }
        s.info.shmaddr = static_cast<char*>(addr);
        s.info.readOnly = False;
        XShmAttach(dpy, &s.info);
        // The server must have attached before the next line marks the segment for removal.
        XSync(dpy, False);
        shmctl(s.info.shmid, IPC_RMID, nullptr);  // goes once both sides detach
        s.pixmap = OwnedPixmap(dpy, XShmCreatePixmap(dpy, root, s.info.shmaddr, &s.info, width,
                                                     state->rows, static_cast<unsigned>(depth)));
    }
    XGCValues values{};
    // Otherwise each XCopyArea would also send exposure events, which would pile up in the queue.
    values.graphics_exposures = False;
    values.subwindow_mode = IncludeInferiors;  // a window's area as the screen shows it
    state->gc = OwnedGC(dpy, XCreateGC(dpy, state->segments[0].pixmap.get(),
                                       GCGraphicsExposures | GCSubwindowMode, &values));
    if (auto failed = trap.check()) return err("pixmaps XShm : " + failed->text);
    ShmBands bands;
    bands.state_ = std::move(state);
    return bands;
}

// Height has no upper limit, since a taller picture just takes more bands; only the width is fixed
// at creation.
std::optional<std::string> ShmBands::check(std::uint32_t width, std::uint32_t height) const {
    if (!state_) return std::string("bandes non créées");
    if (width == 0 || height == 0 || width > state_->width) {
        return fmt::format("zone {}x{} hors des bandes de {} pixels", width, height, state_->width);
    }
    return std::nullopt;
}

void ShmBands::request(::Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height,
                       std::uint32_t band) const {
    // band must start inside the picture, or the unsigned subtraction below wraps round. With 136
    // rows and a height of 1080, bands 0 to 7 are valid, and band 7 starts at row 952 with 128
    // rows.
    const std::uint32_t first = band * state_->rows;
    const std::uint32_t rows = std::min(state_->rows, height - first);
    // Bands alternate between two pixmaps, so band 2 overwrites band 0, which must have been read
    // by then. The copy is only queued here.
    XCopyArea(state_->dpy, drawable, state_->segments[band % 2].pixmap.get(), state_->gc.get(), x,
              y + static_cast<int>(first), width, rows, 0, 0);
}

// Computes the place of the rows and waits for nothing: the caller must know that the server has
// finished the matching request. The view stays valid only until that pixmap is used again.
ImageView ShmBands::band(std::uint32_t band, std::uint32_t width, std::uint32_t height) const {
    const std::uint32_t first = band * state_->rows;
    // The pixmap's rows are as wide as the bands, whatever the width read.
    return ImageView{reinterpret_cast<const std::uint8_t*>(state_->segments[band % 2].info.shmaddr),
                     std::uint64_t{state_->width} * 4, width,
                     std::min(state_->rows, height - first)};
}

}  // namespace platform::x11
