// Connection to the default PulseAudio server on a threaded mainloop.
#include "context.h"

#include <fmt/format.h>

#include <string>

namespace platform::pulse {

using recorder_support::err;
using recorder_support::ok_unit;

namespace {

// Owns one PulseAudio connection and turns its asynchronous requests into blocking calls. State
// changes arrive on the mainloop thread, where the callbacks signal the mainloop; the waiting
// thread then rechecks its condition under the mainloop lock. Connecting and running an operation
// both rest on that same wait, which a timer bounds. Teardown stops the thread before it touches
// the context.
void on_state_change(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

void on_operation_state(pa_operation*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

// Lives on the stack of wait_locked. The timer callback sets `passed` while the mainloop thread
// holds the mainloop lock, so the flag needs no atomic.
struct Deadline {
    pa_threaded_mainloop* mainloop;
    bool passed = false;
};

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->mainloop, 0);
}

std::string connect_error(std::string_view why) {
    return fmt::format("connexion à PulseAudio impossible : {}", why);
}

}  // namespace

Context::Lock::Lock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
    pa_threaded_mainloop_lock(mainloop_);
}

Context::Lock::~Lock() {
    pa_threaded_mainloop_unlock(mainloop_);
}

recorder_support::Result<std::unique_ptr<Context>, std::string> Context::connect(
    std::string_view application_name, std::chrono::milliseconds timeout,
    std::string_view thread_name) {
    // Each early return below destroys `self`, so the destructor has to accept a mainloop or
    // context that is still null.
    std::unique_ptr<Context> self(new Context());
    self->mainloop_ = pa_threaded_mainloop_new();
    if (self->mainloop_ == nullptr) return err(connect_error("boucle principale non créée"));
    self->context_ = pa_context_new(pa_threaded_mainloop_get_api(self->mainloop_),
                                    std::string(application_name).c_str());
    if (self->context_ == nullptr) return err(connect_error("contexte non créé"));
    pa_context_set_state_callback(self->context_, on_state_change, self->mainloop_);

    // Named before it starts: once running, PulseAudio renames the calling thread instead.
    pa_threaded_mainloop_set_name(self->mainloop_, std::string(thread_name).c_str());
    if (pa_threaded_mainloop_start(self->mainloop_) < 0)
        return err(connect_error("fil de la boucle principale non démarré"));

    // The thread is running now, so the context may be touched only under the lock. Declared after
    // `self`, the lock is released first on an error return; the destructor stops the thread,
    // which must not be done with the lock held.
    Lock lock(self->mainloop_);
    if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return err(connect_error(self->last_error_text()));
    // Ends on READY or on a state that is no longer good, so a refused connection returns at once
    // instead of using up the timeout.
    bool settled = self->wait_locked(
        [&] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context_)) ||
                   pa_context_get_state(self->context_) == PA_CONTEXT_READY;
        },
        timeout);
    if (!settled)
        return err(
            connect_error(fmt::format("pas de réponse du serveur en {} ms", timeout.count())));
    if (pa_context_get_state(self->context_) != PA_CONTEXT_READY)
        return err(connect_error(self->last_error_text()));
    return self;
}

Context::~Context() {
    // Stopping joins the thread, so the calls below need no lock and no callback can run beside
    // them.
    if (mainloop_ != nullptr) pa_threaded_mainloop_stop(mainloop_);
    if (context_ != nullptr) {
        // Disconnecting changes the context's state, which would otherwise call the callback
        // again.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    // Freed last, because the context was created on this mainloop's API.
    if (mainloop_ != nullptr) pa_threaded_mainloop_free(mainloop_);
}

void Context::signal() const {
    pa_threaded_mainloop_signal(mainloop_, 0);
}

bool Context::wait_locked(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout) const {
    // A condition that already holds returns without arming a timer.
    if (done()) return true;
    Deadline deadline{mainloop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when),
                   static_cast<pa_usec_t>(std::chrono::microseconds(timeout).count()));
    // pa_threaded_mainloop_wait has no timeout of its own; this event supplies the signal that
    // ends the wait when nothing else does.
    pa_time_event* timer = api->time_new(api, &when, on_deadline, &deadline);
    while (!done() && !deadline.passed) pa_threaded_mainloop_wait(mainloop_);
    // Must go before `deadline` leaves scope, since the event holds its address.
    api->time_free(timer);
    // Evaluated once more so that a condition met just as the timer fired still counts as success.
    return done();
}

recorder_support::Status<std::string> Context::run_operation(
    const std::function<pa_operation*(pa_context*)>& start,
    std::chrono::milliseconds timeout) const {
    Lock lock(mainloop_);
    pa_operation* operation = start(context_);
    if (operation == nullptr) return err(fmt::format("PulseAudio : {}", last_error_text()));
    // Setting this after the start loses no change: the lock is held, so the mainloop thread
    // cannot process the reply in between.
    pa_operation_set_state_callback(operation, on_operation_state, mainloop_);
    bool finished = wait_locked(
        [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    // Callers pass addresses of their own locals as userdata; without the cancel, a late reply
    // would write to them after this returned.
    if (!finished) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // Read before the unref, which may free the operation.
    pa_operation_state_t state = pa_operation_get_state(operation);
    pa_operation_unref(operation);
    if (!finished) return err(fmt::format("PulseAudio : pas de réponse en {} ms", timeout.count()));
    // An operation can also end as cancelled, for instance when the connection drops, and that is
    // reported as a failure too.
    if (state != PA_OPERATION_DONE) return err(fmt::format("PulseAudio : {}", last_error_text()));
    return ok_unit();
}

std::string Context::last_error_text() const {
    const char* text = pa_strerror(pa_context_errno(context_));
    return text != nullptr ? text : "erreur inconnue";
}

}  // namespace platform::pulse
