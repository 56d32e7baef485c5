// Shared-memory images of one size whose grabs are handed on: an image is grabbed into again
// only once nobody holds what it shared, so a picture handed on is never overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/shm_image.h"

namespace platform::x11 {

class ShmPool {
  public:
    // Makes its first image at once, so that a bad size or a missing MIT-SHM shows here.
    static recorder_support::Result<ShmPool, std::string> create(::Display* dpy, Visual* visual,
                                                                 int depth, std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 std::size_t keep);

    ShmPool() = default;

    // An image nobody else holds: a kept one when one is free, else a new one. Images made
    // beyond `keep` go once they are free again.
    recorder_support::Result<ShmImage*, std::string> acquire();

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t size() const { return images_.size(); }

  private:
    ::Display* dpy_ = nullptr;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::size_t keep_ = 1;
    std::vector<std::unique_ptr<ShmImage>> images_;
};

}  // namespace platform::x11
