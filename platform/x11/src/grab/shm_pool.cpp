// Reuse of shared-memory images whose shares have all been let go.
#include "platform/x11/shm_pool.h"

namespace platform::x11 {

using recorder_support::err;

// Lends shared-memory images of one size, visual and depth, taking an idle one before making
// another. Creation acquires an image at once so that a refusal shows early, and the next acquire
// can return that same image. The pool keeps ownership, and an image counts as idle until a share
// of it is taken.
recorder_support::Result<ShmPool, std::string> ShmPool::create(::Display* dpy, Visual* visual,
                                                               int depth, std::uint32_t width,
                                                               std::uint32_t height,
                                                               std::size_t keep) {
    ShmPool pool;
    pool.dpy_ = dpy;
    pool.visual_ = visual;
    pool.depth_ = depth;
    pool.width_ = width;
    pool.height_ = height;
    pool.keep_ = keep > 0 ? keep : 1;
    auto first = pool.acquire();
    if (!first) return err(first.error());
    return pool;
}

recorder_support::Result<ShmImage*, std::string> ShmPool::acquire() {
    if (dpy_ == nullptr) return err(std::string("image non créée"));
    // Walks backwards so that an erase does not shift indexes still to visit: with 19 images and
    // keep_ = 16, it tries 18, 17 and 16.
    for (std::size_t i = images_.size(); i-- > keep_;) {
        if (!images_[i]->in_use()) images_.erase(images_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (auto& image : images_) {
        // in_use() reads the shares with acquire: the last holder's reads come before our grab.
        if (!image->in_use()) return image.get();
    }
    auto fresh = ShmImage::create(dpy_, visual_, depth_, width_, height_);
    if (!fresh) return err(fresh.error());
    images_.push_back(std::make_unique<ShmImage>(std::move(fresh).value()));
    return images_.back().get();
}

}  // namespace platform::x11
