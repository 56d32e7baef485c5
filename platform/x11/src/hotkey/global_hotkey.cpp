// The hotkey manager: a display connection and an event thread of its own. Every X request
// runs on that thread; register and unregister hand it a job and wait for its answer.
#include "platform/x11/global_hotkey.h"

#include <X11/XKBlib.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "hotkey/hotkey_delivery.h"
#include "hotkey/hotkey_grab.h"
#include "hotkey/hotkey_keysym.h"
#include "platform/x11/display.h"
#include "recorder_support/log.h"
#include "recorder_support/thread.h"
#include "recorder_support/unique_fd.h"

namespace platform::x11 {

namespace log = recorder_support::log;
using recorder_support::err;
using recorder_support::ok_unit;
using recorder_support::Status;
using recorder_support::Unit;

namespace {
constexpr const char* kTarget = "platform::x11::hotkey";
}

// Shared between callers and the event thread. Only jobs and stopping cross between them under the
// mutex; create() fills the pipe ends and masks before the thread starts, so those are read
// without a lock.
struct GlobalHotkeyManager::Impl {
    using Job = std::function<std::optional<std::string>()>;
    // The promise carries the answer back to the waiting caller: an empty optional for success,
    // otherwise the error text.
    struct PendingJob {
        Job run;
        std::promise<std::optional<std::string>> done;
    };

    explicit Impl(DisplayConnection connection) : dpy(std::move(connection)) {}

    // By now stop() has joined the event thread, or create() failed before one was running, so
    // nothing still polls or writes these descriptors.
    ~Impl() {
        wake_write.reset();
        wake_read.reset();
    }

    // Runs `job` on the event thread and returns its error text, if any.
    std::optional<std::string> call(Job job) {
        PendingJob pending{std::move(job), {}};
        // The future has to be taken first, as the promise moves into the queue with the job.
        auto answer = pending.done.get_future();
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(pending));
        }
        wake();
        // Blocks until run_jobs() has run the job, which is why a job may capture its caller's
        // locals by reference. Calling this on the event thread would deadlock, since that thread
        // would wait for an answer only it can give.
        return answer.get();
    }

    void wake() {
        const char byte = 1;
        // Only an interrupted write is retried. On a full pipe the non-blocking write fails with
        // EAGAIN and the loop ends; the unread bytes already there will wake the thread anyway.
        while (write(wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            // Set before the wake-up byte is written, so the woken thread finds it on its next
            // pass through run_jobs().
            stopping = true;
        }
        wake();
        if (thread.joinable()) thread.join();
    }

    // --- event thread ---

    void run() {
        for (;;) {
            if (!run_jobs()) break;
            // Xlib may already have read events into its own queue, where poll() on the socket
            // would not see them, so the queue is emptied before sleeping.
            while (!dpy.is_broken() && XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                on_event(event);
            }
            pollfd fds[2] = {{wake_read.get(), POLLIN, 0},
                             {ConnectionNumber(dpy.get()), POLLIN, 0}};
            // Once the connection is lost only the pipe is polled: a dead socket would make poll()
            // return at once, over and over. The thread stays up to answer jobs, and grab() then
            // reports the loss.
            const nfds_t count = dpy.is_broken() ? 1 : 2;
            if (poll(fds, count, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                char buffer[64];
                // Empties the pipe, so several wake-ups cost one pass; the read that finds nothing
                // fails instead of blocking. The queue is looked at only after this, so a job
                // added meanwhile is either in that batch or has left a new byte.
                while (read(wake_read.get(), buffer, sizeof buffer) > 0) {
                }
            }
        }
        if (!dpy.is_broken()) {
            for (const auto& grab : grabs) ungrab_key(dpy, grab, masks);
            XSync(dpy, False);
        }
        grabs.clear();
    }

    // False once the manager is stopping.
    bool run_jobs() {
        std::deque<PendingJob> batch;
        bool stop_now = false;
        {
            std::lock_guard lock(mutex);
            // Taking the whole queue lets the jobs run outside the lock. Those queued ahead of a
            // stop still get their answers, because the result is returned after the loop.
            batch.swap(jobs);
            stop_now = stopping;
        }
        for (auto& job : batch) job.done.set_value(job.run());
        return !stop_now;
    }

    std::optional<std::string> grab(const HotkeyCombination& combination) {
        if (dpy.is_broken()) return std::string("connexion au serveur X perdue");
        if (find(combination) != grabs.end())
            return std::string("combinaison déjà enregistrée par ce programme");
        const KeySym sym = hotkey_key_keysym(combination.key);
        const ::KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
        // XKeysymToKeycode gives 0 when no key of the current layout produces the keysym.
        if (code == 0)
            return fmt::format("touche absente de ce clavier : {}", combination.key.name());
        KeyGrab grab{combination, code, masks.x_state(combination.modifiers)};
        if (auto failure = grab_key(dpy, grab, masks)) return failure;
        // Recorded only once grab_key() has succeeded, so a refused combination can be tried again
        // without being taken for a duplicate.
        grabs.push_back(grab);
        return std::nullopt;
    }

    std::optional<std::string> ungrab(const HotkeyCombination& combination) {
        auto it = find(combination);
        if (it == grabs.end()) return std::string("combinaison non enregistrée");
        // Uses the keycode stored at registration, so the same key is released even if the layout
        // has changed since.
        ungrab_key(dpy, *it, masks);
        // Otherwise, if it were registered again, its next press would pass for auto-repeat. A key
        // still down at this point gets no Released event.
        if (held == it->combination.id()) held.reset();
        grabs.erase(it);
        return std::nullopt;
    }

    std::vector<KeyGrab>::iterator find(const HotkeyCombination& combination) {
        return std::find_if(grabs.begin(), grabs.end(),
                            [&](const KeyGrab& g) { return g.combination == combination; });
    }

    void on_event(const XEvent& event) {
        if (event.type == MappingNotify) {
            XMappingEvent mapping = event.xmapping;
            // Refreshes Xlib's cached key table, which later grabs consult. The call wants a
            // mutable event, hence the copy.
            XRefreshKeyboardMapping(&mapping);
            return;
        }
        if (event.type != KeyPress && event.type != KeyRelease) return;
        const XKeyEvent& key = event.xkey;
        if (event.type == KeyPress) {
            const unsigned state = masks.relevant(key.state);
            for (const auto& grab : grabs) {
                if (grab.keycode != key.keycode || grab.state != state) continue;
                const std::uint32_t id = grab.combination.id();
                // With detectable repeat, a held key sends press, press, press, release: the first
                // press delivers Pressed, the next two stop here, and the release delivers
                // Released.
                if (held == id) return;  // auto-repeat
                held = id;
                deliver_hotkey_event({id, HotkeyPressState::Pressed});
                return;
            }
            return;
        }
        // The modifiers may already be up at the release: match the key alone.
        for (const auto& grab : grabs) {
            // Two combinations can share a key, such as Ctrl+K and Alt+K; held tells which one was
            // pressed.
            if (grab.keycode != key.keycode || held != grab.combination.id()) continue;
            held.reset();
            deliver_hotkey_event({grab.combination.id(), HotkeyPressState::Released});
            return;
        }
    }

    DisplayConnection dpy;
    recorder_support::UniqueFd wake_read;
    recorder_support::UniqueFd wake_write;
    recorder_support::NamedThread thread;

    std::mutex mutex;
    std::deque<PendingJob> jobs;  // guarded by mutex
    bool stopping = false;        // guarded by mutex

    // Event thread only.
    ModifierMasks masks;
    std::vector<KeyGrab> grabs;
    std::optional<std::uint32_t> held;  // the combination whose key is down
};

recorder_support::Result<std::unique_ptr<GlobalHotkeyManager>, std::string>
GlobalHotkeyManager::create() {
    auto connection = DisplayConnection::open();
    if (!connection) return err(connection.error().message());
    auto impl = std::make_unique<Impl>(std::move(connection).value());
    int fds[2];
    // Non-blocking mode is what lets the event thread's drain loop end on an empty pipe.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return err(
            fmt::format("réveil du fil des raccourcis impossible : {}", std::strerror(errno)));
    impl->wake_read.reset(fds[0]);
    impl->wake_write.reset(fds[1]);
    // Held keys then repeat as presses alone, which the event thread drops.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(impl->dpy, True, &supported);
    if (!supported) log::debug(kTarget, "répétition détectable indisponible");
    impl->masks = read_modifier_masks(impl->dpy);
    XSync(impl->dpy, False);
    // Moving the unique_ptr into the manager leaves the Impl at the same address, so this pointer
    // stays valid for the thread.
    Impl* raw = impl.get();
    auto thread = recorder_support::spawn_named("hotkey-events", [raw] { raw->run(); });
    if (!thread) return err(fmt::format("fil des raccourcis impossible : {}", thread.error()));
    impl->thread = std::move(thread).value();
    return std::unique_ptr<GlobalHotkeyManager>(new GlobalHotkeyManager(std::move(impl)));
}

GlobalHotkeyManager::GlobalHotkeyManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GlobalHotkeyManager::~GlobalHotkeyManager() {
    // The thread works on the Impl through a raw pointer, so it must be joined before impl_ is
    // freed.
    impl_->stop();
}

Status<std::string> GlobalHotkeyManager::register_hotkey(const HotkeyCombination& combination) {
    if (auto failure = impl_->call([&] { return impl_->grab(combination); }))
        return err(std::move(*failure));
    return ok_unit();
}

Status<std::string> GlobalHotkeyManager::unregister_hotkey(const HotkeyCombination& combination) {
    if (auto failure = impl_->call([&] { return impl_->ungrab(combination); }))
        return err(std::move(*failure));
    return ok_unit();
}

}  // namespace platform::x11
