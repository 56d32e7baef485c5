// Timed notices: short texts stacked at the bottom right for 6 seconds.
#pragma once

#include <string>
#include <vector>

#include "recorder_support/clock.h"

namespace trevalon::ui {

struct Notice {
    recorder_support::Instant pushed_at;
    std::string text;
};

inline constexpr auto kNoticeLifetime = std::chrono::seconds(6);
inline constexpr float kNoticeWidth = 380;

// Logs the text (info, trevalon::app) and appends it; never drops one.
void push_notice(std::vector<Notice>& notices, std::string text,
                 recorder_support::Instant now = recorder_support::now());

// Removes each notice pushed 6 whole seconds or more before `now`; one pushed "after" now
// (the clock went back) stays. The others keep their order.
void expire_notices(std::vector<Notice>& notices, recorder_support::Instant now);

// Expires, then draws the stack above every window with its bottom-right corner at
// (right, bottom) and asks for a frame in 1 s. Nothing at all when no notice is left.
void draw_notices(std::vector<Notice>& notices, float right, float bottom,
                  recorder_support::Instant now);

}  // namespace trevalon::ui
