// The process's own connection to each display it uses, opened at the first use and held until
// the process ends. An X server resets when its last client leaves: it renumbers every atom (a
// monitor's id is its name atom) and drops the connections that arrive meanwhile. Holding one
// connection keeps the server from resetting between the short-lived connections of a capture.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/x11/display.h"
#include "recorder_support/result.h"

namespace platform::x11 {

struct KeptDisplay;

// The kept connection, lent to one caller at a time: several threads share it, and an error
// trap on it must see only its own caller's requests. Do not hold it while waiting on another
// thread that may ask for it.
class KeptDisplayLease {
  public:
    ::Display* get() const { return connection_->get(); }
    operator ::Display*() const { return connection_->get(); }
    int screen() const { return connection_->screen(); }
    ::Window root() const { return connection_->root(); }

  private:
    friend recorder_support::Result<KeptDisplayLease, DisplayOpenError> use_kept_display(
        const std::string& name);
    KeptDisplayLease(std::shared_ptr<KeptDisplay> kept, std::unique_lock<std::mutex> lock,
                     const DisplayConnection* connection)
        : kept_(std::move(kept)), lock_(std::move(lock)), connection_(connection) {}

    std::shared_ptr<KeptDisplay> kept_;
    std::unique_lock<std::mutex> lock_;
    const DisplayConnection* connection_;
};

// Makes sure the process holds its connection to `name`, opening it when it does not yet.
recorder_support::Status<DisplayOpenError> keep_display(const std::string& name);

// Lends the kept connection to `name` ($DISPLAY without one), opening it first if needed and
// again if the server it reached has gone.
recorder_support::Result<KeptDisplayLease, DisplayOpenError> use_kept_display();
recorder_support::Result<KeptDisplayLease, DisplayOpenError> use_kept_display(
    const std::string& name);

}  // namespace platform::x11
