// What the Damage extension reports between two polling shots: whether anything was drawn
// in the rectangle of the last grab since it was made, so that a still picture is not read
// again. Every doubt (no extension, a failed grab, another place) means a real grab.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/x11/display.h"
#include "platform/x11/monitor_info.h"
#include "platform/x11/owned.h"

namespace platform::x11 {

// A grabbed source and its rectangle in root coordinates.
struct ShotPlace {
    bool window = false;  // else a monitor
    std::uint32_t id = 0;
    Rect rect;
    bool operator==(const ShotPlace&) const = default;
};

class ShotDamage {
  public:
    // Watches the root of `dpy`; watches nothing (every shot is grabbed) without Damage.
    explicit ShotDamage(::Display* dpy);
    ShotDamage(ShotDamage&&) noexcept = default;
    ShotDamage& operator=(ShotDamage&&) noexcept = default;
    ~ShotDamage();

    // Reads every event that arrived, so that none pile up. Called after a round trip of the
    // shot: the server sends what it reported before answering ahead of its reply.
    void read_events();
    // Whether `place` is the last grab's and nothing was drawn in it since.
    bool unchanged(const ShotPlace& place) const;
    // Just before a whole grab of `place`: what is drawn from now on is reported anew.
    void before_grab(const ShotPlace& place);
    // The last grab is not to be trusted.
    void forget() { last_.reset(); }

  private:
    void watch_window(::Window window);

    ::Display* dpy_ = nullptr;
    int event_base_ = -1;
    OwnedDamage root_;
    // The grabbed window's own: a window redirected by a compositor draws off the screen.
    OwnedDamage window_;
    ::Window watched_ = None;
    std::optional<ShotPlace> last_;
    bool drawn_ = false;  // in the last grab's rectangle since it was made
};

}  // namespace platform::x11
