// MIT-SHM images: segment created, attached on both sides, marked for removal at once so
// that nothing leaks if the process dies.
#include "platform/x11/shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace platform::x11 {

using recorder_support::err;

// Our side of the segment: the X server's side is detached with the image, ours only once
// nobody reads the pixels any more.
struct ShmImage::Mapping {
    void* address = nullptr;
    // Shares still held; each one let go counts down with release ordering.
    std::atomic<std::size_t> shares{0};
    ~Mapping() { shmdt(address); }
};

std::shared_ptr<const void> ShmImage::share() const {
    if (!mapping_) return {};
    mapping_->shares.fetch_add(1, std::memory_order_relaxed);
    auto kept = mapping_;
    return std::shared_ptr<const void>(kept->address, [kept](const void*) {
        kept->shares.fetch_sub(1, std::memory_order_release);
    });
}

bool ShmImage::in_use() const {
    return mapping_ && mapping_->shares.load(std::memory_order_acquire) > 0;
}

recorder_support::Result<ShmImage, std::string> ShmImage::create(::Display* dpy, Visual* visual,
                                                                 int depth, std::uint32_t width,
                                                                 std::uint32_t height) {
    if (!XShmQueryExtension(dpy))
        return err(std::string("extension MIT-SHM (mémoire partagée) absente de cet affichage"));
    if (width == 0 || height == 0) return err(std::string("image vide"));
    ShmImage img;
    img.dpy_ = dpy;
    img.info_ = std::make_unique<XShmSegmentInfo>();
    img.image_ = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                 img.info_.get(), width, height);
    if (img.image_ == nullptr)
        return err(fmt::format("XShmCreateImage {}x{} refusé", width, height));
    if (img.image_->bits_per_pixel != 32) {
        return err(fmt::format("profondeur {} non prise en charge ({} bits par pixel)", depth,
                               img.image_->bits_per_pixel));
    }
    std::size_t bytes = static_cast<std::size_t>(img.image_->bytes_per_line) * height;
    img.info_->shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (img.info_->shmid < 0) return err(fmt::format("shmget : {}", std::strerror(errno)));
    void* addr = shmat(img.info_->shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        int e = errno;
        shmctl(img.info_->shmid, IPC_RMID, nullptr);
        img.info_->shmid = -1;
        return err(fmt::format("shmat : {}", std::strerror(e)));
    }
    img.mapping_ = std::make_shared<Mapping>();
    img.mapping_->address = addr;
    img.info_->shmaddr = static_cast<char*>(addr);
    img.image_->data = img.info_->shmaddr;
    img.info_->readOnly = False;
    {
        ErrorTrap trap(dpy);
        XShmAttach(dpy, img.info_.get());
        auto failed = trap.check();
        shmctl(img.info_->shmid, IPC_RMID, nullptr);  // goes once both sides detach
        if (failed) return err("XShmAttach : " + failed->text);
    }
    img.attached_ = true;
    img.capacity_width_ = width;
    img.capacity_height_ = height;
    return img;
}

ShmImage::ShmImage(ShmImage&& o) noexcept
    : dpy_(o.dpy_),
      image_(std::exchange(o.image_, nullptr)),
      info_(std::move(o.info_)),
      mapping_(std::move(o.mapping_)),
      attached_(std::exchange(o.attached_, false)),
      capacity_width_(o.capacity_width_),
      capacity_height_(o.capacity_height_) {}

ShmImage& ShmImage::operator=(ShmImage&& o) noexcept {
    if (this != &o) {
        release();
        dpy_ = o.dpy_;
        image_ = std::exchange(o.image_, nullptr);
        info_ = std::move(o.info_);
        mapping_ = std::move(o.mapping_);
        attached_ = std::exchange(o.attached_, false);
        capacity_width_ = o.capacity_width_;
        capacity_height_ = o.capacity_height_;
    }
    return *this;
}

ShmImage::~ShmImage() {
    release();
}

void ShmImage::release() {
    if (attached_) {
        if (!connection_lost(dpy_)) {
            XShmDetach(dpy_, info_.get());
            XSync(dpy_, False);
        }
        attached_ = false;
    }
    if (info_) info_->shmaddr = nullptr;
    mapping_.reset();
    if (image_ != nullptr) {
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }
}

std::uint8_t* ShmImage::pixels() const {
    return image_ ? reinterpret_cast<std::uint8_t*>(image_->data) : nullptr;
}

recorder_support::Result<recorder_support::ImageView, std::string> ShmImage::grab(
    ::Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height) {
    if (image_ == nullptr) return err(std::string("image non créée"));
    if (width == 0 || height == 0 || width > capacity_width_ || height > capacity_height_) {
        return err(fmt::format("zone {}x{} hors de l'image {}x{}", width, height, capacity_width_,
                               capacity_height_));
    }
    // The server packs rows by the requested width; grab into a header of that size.
    image_->width = static_cast<int>(width);
    image_->height = static_cast<int>(height);
    image_->bytes_per_line = static_cast<int>(width * 4);
    // No error trap here: its syncs would triple the round trips of every picture. A failed
    // request (drawable gone, area outside it) makes the call return false.
    if (!XShmGetImage(dpy_, drawable, image_, x, y, AllPlanes)) {
        return err(std::string("XShmGetImage a échoué (source disparue ou hors limites)"));
    }
    return recorder_support::ImageView{pixels(), std::uint64_t{width} * 4, width, height};
}

}  // namespace platform::x11
