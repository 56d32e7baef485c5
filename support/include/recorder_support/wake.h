// The callback a worker calls after each event so that the window repaints; callable from
// any thread, cheap and non-blocking. Without a window it does nothing.
#pragma once

#include <functional>

namespace recorder_support {

using WakeFn = std::function<void()>;

inline WakeFn no_wake() {
    return [] {};
}

}  // namespace recorder_support
