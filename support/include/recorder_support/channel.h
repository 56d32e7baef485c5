// Multi-producer channels: unbounded, or bounded with a non-blocking try_send for
// real-time producers. A channel closes when its last sender or its receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace recorder_support {

enum class TrySend { Sent, Full, Closed };
enum class RecvStatus { Value, Timeout, Closed };

namespace detail {

// Wakes a thread waiting on one or several channels.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
    void notify() {
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        cv.notify_all();
    }
};

class WaiterList {
  public:
    void add(const std::shared_ptr<Waiter>& w) { waiters_.push_back(w); }
    void remove(const std::shared_ptr<Waiter>& w) {
        std::erase_if(waiters_, [&](const auto& x) { return x == w; });
    }
    void notify_all() {
        for (auto& w : waiters_) w->notify();
    }

  private:
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items;
    std::size_t capacity = 0;  // 0: unbounded
    // With a weight, the capacity bounds the sum of the weights held, not the item count.
    std::size_t (*weight)(const T&) = nullptr;
    std::size_t held = 0;
    std::size_t senders = 0;
    bool receiver_alive = true;
    WaiterList waiters;

    bool closed_for_receiver() const { return senders == 0; }
    bool full() const { return capacity != 0 && (weight ? held : items.size()) >= capacity; }
    void push(T value) {
        if (weight) held += weight(value);
        items.push_back(std::move(value));
    }
    T pop_front() {
        T v = std::move(items.front());
        items.pop_front();
        if (weight) held -= weight(v);
        return v;
    }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { release(); }

    // Puts a value on the channel; a bounded channel waits for room. False when the
    // receiver is gone (the value is dropped).
    bool send(T value) {
        if (!s_) return false;
        std::unique_lock lock(s_->mutex);
        s_->not_full.wait(lock, [&] { return !s_->receiver_alive || !s_->full(); });
        if (!s_->receiver_alive) return false;
        s_->push(std::move(value));
        wake(lock);
        return true;
    }

    // Never waits: Full when a bounded channel has no room, Closed when the receiver is gone.
    TrySend try_send(T value) {
        if (!s_) return TrySend::Closed;
        std::unique_lock lock(s_->mutex);
        if (!s_->receiver_alive) return TrySend::Closed;
        if (s_->full()) return TrySend::Full;
        s_->push(std::move(value));
        wake(lock);
        return TrySend::Sent;
    }

    bool is_closed() const {
        if (!s_) return true;
        std::lock_guard lock(s_->mutex);
        return !s_->receiver_alive;
    }

    // The values sent and not yet received.
    std::size_t len() const {
        if (!s_) return 0;
        std::lock_guard lock(s_->mutex);
        return s_->items.size();
    }

    // Drops this sender now (the channel closes for the receiver when it was the last).
    void reset() {
        release();
        s_.reset();
    }
    explicit operator bool() const { return s_ != nullptr; }

  private:
    void attach() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        ++s_->senders;
    }
    void release() {
        if (!s_) return;
        std::unique_lock lock(s_->mutex);
        if (--s_->senders == 0) {
            s_->waiters.notify_all();
            lock.unlock();
            s_->not_empty.notify_all();
        }
    }
    void wake(std::unique_lock<std::mutex>& lock) {
        s_->waiters.notify_all();
        lock.unlock();
        s_->not_empty.notify_one();
    }

    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Waits for a value; nothing once the channel is empty and every sender is gone.
    std::optional<T> recv() {
        if (!s_) return std::nullopt;
        std::unique_lock lock(s_->mutex);
        s_->not_empty.wait(lock, [&] { return !s_->items.empty() || s_->closed_for_receiver(); });
        return pop(lock);
    }

    std::optional<T> try_recv() {
        if (!s_) return std::nullopt;
        std::unique_lock lock(s_->mutex);
        return pop(lock);
    }

    // Waits until the deadline; `status` tells a timeout from a closed channel.
    template <class Clock, class Dur>
    std::optional<T> recv_until(std::chrono::time_point<Clock, Dur> deadline,
                                RecvStatus* status = nullptr) {
        auto set = [&](RecvStatus st) {
            if (status) *status = st;
        };
        if (!s_) {
            set(RecvStatus::Closed);
            return std::nullopt;
        }
        std::unique_lock lock(s_->mutex);
        bool ready = s_->not_empty.wait_until(
            lock, deadline, [&] { return !s_->items.empty() || s_->closed_for_receiver(); });
        if (!ready) {
            set(RecvStatus::Timeout);
            return std::nullopt;
        }
        auto v = pop(lock);
        set(v ? RecvStatus::Value : RecvStatus::Closed);
        return v;
    }

    // True when nothing is waiting and no sender is left.
    bool is_closed() const {
        if (!s_) return true;
        std::lock_guard lock(s_->mutex);
        return s_->items.empty() && s_->closed_for_receiver();
    }

    std::size_t len() const {
        if (!s_) return 0;
        std::lock_guard lock(s_->mutex);
        return s_->items.size();
    }

    // Drops the receiving end: senders see the channel closed and waiting values are freed.
    void close() {
        if (!s_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(s_->mutex);
            s_->receiver_alive = false;
            dropped.swap(s_->items);
            s_->held = 0;
        }
        s_->not_full.notify_all();
        s_.reset();
    }

    explicit operator bool() const { return s_ != nullptr; }

    // Used by select(): true when a recv would not wait.
    bool ready_locked() const { return !s_->items.empty() || s_->closed_for_receiver(); }
    detail::ChannelState<T>* state() const { return s_.get(); }

  private:
    std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
        if (s_->items.empty()) return std::nullopt;
        T v = s_->pop_front();
        bool bounded = s_->capacity != 0;
        lock.unlock();
        if (bounded) s_->not_full.notify_one();
        return v;
    }

    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->capacity = capacity == 0 ? 1 : capacity;
    return {Sender<T>(s), Receiver<T>(s)};
}

// Bounded by the sum of `weight` over the values waiting (a value is refused once it is
// reached), for values of very different sizes.
template <class T>
std::pair<Sender<T>, Receiver<T>> weighed_channel(std::size_t capacity,
                                                  std::size_t (*weight)(const T&)) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->capacity = capacity == 0 ? 1 : capacity;
    s->weight = weight;
    return {Sender<T>(s), Receiver<T>(s)};
}

// Which of two receivers is ready (has a value or is closed), or that the deadline passed.
enum class Ready { First, Second, Timeout };

// Waits until one of the receivers can be received from without waiting, or the deadline.
// The first receiver is checked first; a closed receiver counts as ready.
template <class A, class B>
Ready select_ready(Receiver<A>& a, Receiver<B>& b,
                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    auto waiter = std::make_shared<detail::Waiter>();
    auto check = [&](auto& rx) {
        auto* st = rx.state();
        if (!st) return true;
        std::lock_guard lock(st->mutex);
        return rx.ready_locked();
    };
    auto reg = [&](auto& rx, bool add) {
        auto* st = rx.state();
        if (!st) return;
        std::lock_guard lock(st->mutex);
        if (add)
            st->waiters.add(waiter);
        else
            st->waiters.remove(waiter);
    };
    reg(a, true);
    reg(b, true);
    Ready result = Ready::Timeout;
    for (;;) {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->signalled = false;
        }
        if (check(a)) {
            result = Ready::First;
            break;
        }
        if (check(b)) {
            result = Ready::Second;
            break;
        }
        std::unique_lock lock(waiter->mutex);
        if (deadline) {
            if (!waiter->cv.wait_until(lock, *deadline, [&] { return waiter->signalled; })) {
                lock.unlock();
                if (check(a))
                    result = Ready::First;
                else if (check(b))
                    result = Ready::Second;
                break;
            }
        } else {
            waiter->cv.wait(lock, [&] { return waiter->signalled; });
        }
    }
    reg(a, false);
    reg(b, false);
    return result;
}

}  // namespace recorder_support
