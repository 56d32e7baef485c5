// The start-and-stop protocol shared by "capture-video" and "capture-audio": a named thread,
// a one-slot ready handshake, a stop flag, and a join when the handle is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "recorder_capture/records.h"
#include "recorder_support/channel.h"
#include "recorder_support/result.h"
#include "recorder_support/thread.h"

namespace recorder_capture {

// The thread body's side of the handshake: report ready (or the error) exactly once.
using ReadySender = recorder_support::Sender<recorder_support::Status<CaptureError>>;

template <class Stats>
class CaptureWorker {
  public:
    using Outcome = recorder_support::Result<Stats, CaptureError>;
    // The body runs on the new thread; it reports through `ready` and then runs until `stop`.
    using Body = std::function<Outcome(const std::atomic<bool>& stop, ReadySender ready)>;

    static recorder_support::Result<CaptureWorker, CaptureError> start(std::string name,
                                                                       Body body) {
        auto shared = std::make_shared<Shared>();
        auto [ready_tx, ready_rx] =
            recorder_support::bounded_channel<recorder_support::Status<CaptureError>>(1);
        auto thread = recorder_support::spawn_named(
            std::move(name), [shared, body = std::move(body), tx = std::move(ready_tx)]() mutable {
                // A body that throws has ended too, without a result; the exception goes on
                // to the thread's own catch-all, which logs it.
                struct MarkEnded {
                    Shared& shared;
                    ~MarkEnded() {
                        std::lock_guard lock(shared.mutex);
                        shared.ended = true;
                    }
                } mark{*shared};
                Outcome outcome = body(shared->stop, std::move(tx));
                std::lock_guard lock(shared->mutex);
                shared->outcome.emplace(std::move(outcome));
            });
        if (!thread.ok()) return recorder_support::err(CaptureError{CaptureError::ThreadDied{}});
        auto reply = ready_rx.recv();
        if (!reply) {
            // Ended before reporting: leave it running on alone, never joined.
            thread->detach();
            return recorder_support::err(CaptureError{CaptureError::ThreadDied{}});
        }
        if (!reply->ok()) {
            thread->join();
            return recorder_support::err(std::move(*reply).error());
        }
        CaptureWorker w;
        w.shared_ = std::move(shared);
        w.thread_ = std::move(*thread);
        return w;
    }

    CaptureWorker() = default;
    CaptureWorker(CaptureWorker&&) noexcept = default;
    CaptureWorker& operator=(CaptureWorker&& o) noexcept {
        if (this != &o) {
            stop_and_join();
            shared_ = std::move(o.shared_);
            thread_ = std::move(o.thread_);
        }
        return *this;
    }
    ~CaptureWorker() { stop_and_join(); }

    // True once the thread's body has returned (on its own, or after stop) or thrown.
    bool ended() const {
        if (!shared_) return true;
        std::lock_guard lock(shared_->mutex);
        return shared_->ended;
    }

    // The body's result once it has ended: the stats, or the error that ended it.
    std::optional<Outcome> outcome() const {
        if (!shared_) return std::nullopt;
        std::lock_guard lock(shared_->mutex);
        return shared_->outcome;
    }

  private:
    struct Shared {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        bool ended = false;
        std::optional<Outcome> outcome;
    };

    void stop_and_join() {
        if (shared_) shared_->stop.store(true);
        thread_.join();
    }

    std::shared_ptr<Shared> shared_;
    recorder_support::NamedThread thread_;
};

}  // namespace recorder_capture
