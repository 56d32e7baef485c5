// Named threads with the program's stack size: 2 MiB unless MW_MIN_STACK says otherwise.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "recorder_support/result.h"

namespace recorder_support {

inline constexpr std::size_t kDefaultStackSize = 2 * 1024 * 1024;
// Below this our threads overflow (the engine did at 32 KiB and recorded at 64 KiB).
inline constexpr std::size_t kLeastUsableStackSize = 256 * 1024;

// The stack size of every named thread: MW_MIN_STACK (decimal bytes) when it is a number,
// else 2 MiB. Read once per process.
std::size_t thread_stack_size();

// The size that a MW_MIN_STACK value (or none) gives: 2 MiB when it is absent or no number,
// never less than minimum_stack_size().
std::size_t stack_size_from_setting(const char* value);

// The smallest stack a thread gets: the system's minimum, and at least kLeastUsableStackSize.
std::size_t minimum_stack_size();

// A joinable thread; destroying a thread that is still joinable joins it.
class NamedThread {
  public:
    NamedThread() = default;
    NamedThread(NamedThread&& o) noexcept;
    NamedThread& operator=(NamedThread&& o) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    ~NamedThread();

    bool joinable() const { return joinable_; }
    void join();
    // Lets the thread run on alone; nobody waits for it.
    void detach();
    const std::string& name() const { return name_; }

  private:
    friend Result<NamedThread, std::string> spawn_named(std::string name,
                                                        std::function<void()> body);
    pthread_t handle_{};
    bool joinable_ = false;
    std::string name_;
};

// What becomes of an exception escaping a named thread's body, called on that thread while
// the exception is being handled: error reporting sends it as a fatal report.
using ThreadFaultHook = void (*)(const std::string& thread, std::exception_ptr fault);
// Replaces the error line of such an exception; nullptr puts the line back.
void set_thread_fault_hook(ThreadFaultHook hook);

// Starts `body` on a new thread called `name` (the system sees at most 15 characters; logs
// keep the whole name). An exception escaping the body goes to the fault hook, or is logged
// without one, and ends that thread only.
// The error is the system's text when the thread cannot be created.
Result<NamedThread, std::string> spawn_named(std::string name, std::function<void()> body);

// The name given to the calling thread by spawn_named, or "main".
const std::string& current_thread_name();

}  // namespace recorder_support
