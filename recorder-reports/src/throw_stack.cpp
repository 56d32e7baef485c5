// Every C++ throw goes through __cxa_throw: the program's own definition takes the stack,
// then hands over to the C++ runtime's (the executable's symbols come first).
#include "throw_stack.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>

#include "stack_trace.h"

namespace recorder_reports {
namespace {

constexpr int kMaxFrames = 64;

std::atomic<bool> g_keeping{false};
thread_local void* t_frames[kMaxFrames];
thread_local int t_frame_count = 0;
thread_local const std::type_info* t_type = nullptr;

}  // namespace

void keep_throw_stacks() {
    g_keeping.store(true);
}

std::vector<Frame> last_throw_frames(const std::type_info* type) {
    if (type == nullptr || t_type == nullptr || *type != *t_type) return {};
    return frames_of(t_frames, t_frame_count, 0);
}

void keep_this_throw(const std::type_info* type) {
    if (!g_keeping.load(std::memory_order_relaxed)) return;
    t_frame_count = backtrace(t_frames, kMaxFrames);
    t_type = type;
}

}  // namespace recorder_reports

// The compiler's own declaration takes the type as void*.
extern "C" [[noreturn]] void __cxa_throw(void* thrown, void* type, void (*destroy)(void*)) {
    using Throw = void (*)(void*, void*, void (*)(void*));
    static const Throw runtime = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (runtime == nullptr) std::abort();
    recorder_reports::keep_this_throw(static_cast<const std::type_info*>(type));
    runtime(thrown, type, destroy);
    __builtin_unreachable();
}
