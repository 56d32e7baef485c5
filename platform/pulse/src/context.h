// An owned connection to the default PulseAudio server: its own mainloop thread and a READY
// context, plus the lock-and-wait helpers every user of the connection needs.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "recorder_support/result.h"

namespace platform::pulse {

inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kOperationTimeout{5000};

// Usage:
//   auto context = Context::connect("trevalon");
//   if (!context) { /* context.error() is a French text */ }
//   (*context)->run_operation([&](pa_context* c) {
//       return pa_context_get_server_info(c, on_info, &data);   // on_info fills `data`
//   });
//
// Callbacks of PulseAudio run on the mainloop thread; code outside that thread touches the
// context and its streams only while holding `lock()`. The server is never autospawned.
// Not movable: callbacks keep its address.
class Context {
  public:
    // Holds the mainloop lock for its lifetime (never take it on the mainloop thread itself).
    class Lock {
      public:
        explicit Lock(pa_threaded_mainloop* mainloop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* mainloop_;
    };

    // Starts the mainloop thread (named `thread_name`), connects to the default server under
    // `application_name` and waits for READY. Errors: "connexion à PulseAudio impossible : …".
    static recorder_support::Result<std::unique_ptr<Context>, std::string> connect(
        std::string_view application_name, std::chrono::milliseconds timeout = kConnectTimeout,
        std::string_view thread_name = "pulse-context");

    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

    [[nodiscard]] Lock lock() const { return Lock(mainloop_); }

    // Wakes a thread blocked in `wait_locked`; call it from PulseAudio callbacks.
    void signal() const;

    // With the lock held: waits until `done()` is true or `timeout` passes (false then).
    // `done` is evaluated under the lock after every `signal()`.
    bool wait_locked(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

    // Takes the lock, starts an operation with `start` and waits for it to finish; the
    // operation's callbacks have all run when this returns. `start` returns nullptr when
    // PulseAudio refused the request. On timeout the operation is cancelled, so its callbacks
    // never run afterwards.
    recorder_support::Status<std::string> run_operation(
        const std::function<pa_operation*(pa_context*)>& start,
        std::chrono::milliseconds timeout = kOperationTimeout) const;

    // PulseAudio's text for the context's last error.
    std::string last_error_text() const;

  private:
    Context() = default;

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace platform::pulse
