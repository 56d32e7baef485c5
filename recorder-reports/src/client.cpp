/*
 * Prepares events on the calling thread and hands them through a bounded queue to one worker,
 * which turns them into envelopes and posts them. One mutex guards the queue, breadcrumbs, user
 * and state flags, and one condition variable works in both directions: new work for the worker,
 * finished work for flush(). The hook and the delivery callbacks run outside the mutex, so they
 * may call capture() or add_breadcrumb() themselves. Shutdown has a fixed order: flush, raise the
 * stop flags, wake the transport, then join.
 */
#include "recorder_reports/client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "recorder_reports/envelope.h"
#include "recorder_support/thread.h"
#include "transport.h"

namespace recorder_reports {
namespace {

constexpr std::size_t kMaxQueued = 64;
// Same text as kSdkName and kSdkVersion joined by a slash; the two places have to change together.
constexpr const char* kClientName = "morwick-companion.reports/0.4.1";

std::optional<std::string> host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0) return std::nullopt;
    return std::string(buf);
}

struct Queued {
    Event event;
    DeliveryCallback done;
};

}  // namespace

struct Client::Impl {
    ClientOptions options;
    std::string auth;
    std::string url;
    std::optional<std::string> server_name = host_name();
    Transport transport;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Queued> queue;
    std::deque<Breadcrumb> breadcrumbs;
    std::optional<User> user;
    // True from the moment an event leaves the queue until its callback has returned, so flush()
    // does not take an empty queue for finished work.
    bool in_flight = false;
    bool stopping = false;
    bool closed = false;
    std::chrono::steady_clock::time_point held_until{};
    std::atomic<bool> abort{false};
    recorder_support::NamedThread thread;
    std::atomic<pthread_t> thread_id{};

    void run() {
        thread_id = pthread_self();
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty() || abort) break;
            Queued item = std::move(queue.front());
            queue.pop_front();
            in_flight = true;
            // During a hold the event is still taken off the queue but not posted, and its
            // callback gets false. With a retry_after of 60 seconds, what is dequeued in the next
            // minute ends that way.
            bool held = std::chrono::steady_clock::now() < held_until;
            lock.unlock();
            bool settled = false;
            if (!held) {
                std::string body = make_envelope(item.event, options.dsn.text, now_seconds());
                Delivery d = transport.post(url, auth, body, abort);
                settled = d.outcome == Delivery::Outcome::Delivered ||
                          d.outcome == Delivery::Outcome::Dropped;
                if (d.outcome == Delivery::Outcome::RateLimited) {
                    std::lock_guard hold(mutex);
                    held_until = std::chrono::steady_clock::now() + d.retry_after;
                }
            }
            if (item.done) item.done(settled);
            lock.lock();
            in_flight = false;
            changed.notify_all();
        }
        // Whatever was not sent is reported as such.
        std::deque<Queued> left;
        left.swap(queue);
        lock.unlock();
        for (auto& item : left)
            if (item.done) item.done(false);
    }
};

std::shared_ptr<Client> Client::start(ClientOptions options) {
    // libcurl's global set-up has to come before its other calls and is done once per process,
    // however many clients start.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto impl = std::make_unique<Impl>();
    impl->auth = options.dsn.auth_header(kClientName);
    impl->url = options.dsn.envelope_url();
    impl->options = std::move(options);
    Impl* raw = impl.get();
    std::shared_ptr<Client> client(new Client(std::move(impl)));
    auto thread = recorder_support::spawn_named("error-reports", [raw] { raw->run(); });
    if (!thread) return nullptr;
    raw->thread = std::move(thread).value();
    return client;
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() {
    close();
}

const ClientOptions& Client::options() const {
    return impl_->options;
}

bool Client::on_sending_thread() const {
    return impl_->thread.joinable() && pthread_equal(impl_->thread_id.load(), pthread_self());
}

void Client::capture(Event event, DeliveryCallback done) {
    auto& s = *impl_;
    if (event.event_id.empty()) event.event_id = new_event_id();
    if (event.timestamp == 0) event.timestamp = now_seconds();
    event.release = s.options.release;
    event.environment = s.options.environment;
    if (!event.server_name) event.server_name = s.server_name;
    {
        std::lock_guard lock(s.mutex);
        if (!event.user) event.user = s.user;
        event.breadcrumbs.insert(event.breadcrumbs.begin(), s.breadcrumbs.begin(),
                                 s.breadcrumbs.end());
    }
    if (s.options.before_send) event = s.options.before_send(std::move(event));
    {
        std::lock_guard lock(s.mutex);
        // The check and the push share one lock, so two callers cannot both take the last of the
        // 64 places.
        bool refused = s.stopping || s.queue.size() >= kMaxQueued;
        if (!refused) {
            s.queue.push_back({std::move(event), std::move(done)});
            s.changed.notify_all();
            return;
        }
    }
    if (done) done(false);
}

void Client::add_breadcrumb(Breadcrumb crumb) {
    auto& s = *impl_;
    std::lock_guard lock(s.mutex);
    // Without this return a limit of 0 would make the loop below pop from an empty deque. With a
    // limit of 3 and three kept, one is popped and the new one makes three again.
    if (s.options.max_breadcrumbs == 0) return;
    while (s.breadcrumbs.size() >= s.options.max_breadcrumbs) s.breadcrumbs.pop_front();
    s.breadcrumbs.push_back(std::move(crumb));
}

void Client::set_user(std::optional<User> user) {
    std::lock_guard lock(impl_->mutex);
    impl_->user = std::move(user);
}

bool Client::flush(std::chrono::milliseconds limit) {
    auto& s = *impl_;
    std::unique_lock lock(s.mutex);
    // A client whose thread did not start counts as flushed, so start() can drop it without
    // waiting out the limit.
    return s.changed.wait_for(
        lock, limit, [&] { return (s.queue.empty() && !s.in_flight) || !s.thread.joinable(); });
}

void Client::close() {
    auto& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed) return;
        s.closed = true;
    }
    // On the sending thread, inside a callback, in_flight is still true, so a flush would wait for
    // itself until the limit.
    if (!on_sending_thread()) flush(s.options.shutdown_timeout);
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        // Events left after the flush are not posted: the worker sees the flag, leaves its loop
        // and gives the remaining callbacks false.
        s.abort = true;
        s.changed.notify_all();
    }
    s.transport.wake();
    if (on_sending_thread())
        s.thread.detach();
    else if (s.thread.joinable())
        s.thread.join();
}

}  // namespace recorder_reports
