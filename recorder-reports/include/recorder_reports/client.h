// The error-reporting client: fills and cleans each event, keeps the last breadcrumbs, and
// sends envelopes on a thread of its own ("error-reports") so that callers never wait on
// the network. Closing sends what is still waiting, waiting at most the shutdown limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recorder_reports/dsn.h"
#include "recorder_reports/event.h"

namespace recorder_reports {

struct ClientOptions {
    Dsn dsn;
    std::string release;
    std::string environment;
    // Run on every event just before it is queued; it returns the event to send.
    std::function<Event(Event)> before_send;
    std::size_t max_breadcrumbs = 100;
    std::chrono::milliseconds shutdown_timeout{2000};
};

// How a queued event ended: sent (or refused for good by the endpoint), or not sent.
using DeliveryCallback = std::function<void(bool settled)>;

class Client {
  public:
    // The sending thread starts here; nothing when it cannot be started.
    static std::shared_ptr<Client> start(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Fills id, time, release, environment, server name, user and breadcrumbs, runs the
    // hook and queues the event. Never waits; dropped once closed, when 64 events already
    // wait, or while the endpoint asked us to hold back. `done` runs on the sending thread
    // (at once on the calling thread when the event is refused here).
    void capture(Event event, DeliveryCallback done = {});
    // Kept for the next events; the oldest goes beyond the limit.
    void add_breadcrumb(Breadcrumb crumb);
    void set_user(std::optional<User> user);

    // Waits until every queued event is handled, at most `limit`; true when all were.
    bool flush(std::chrono::milliseconds limit);
    // Flushes within the shutdown limit, then stops the thread. Later calls do nothing.
    void close();

    const ClientOptions& options() const;
    // True on the client's own sending thread.
    bool on_sending_thread() const;

    struct Impl;

  private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace recorder_reports
