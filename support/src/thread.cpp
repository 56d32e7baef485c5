// Named threads: pthreads with an explicit stack size, a system name cut to 15 bytes, and a
// catch-all so that a fault ends only the thread that raised it.
#include "recorder_support/thread.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

#include "recorder_support/log.h"

namespace recorder_support {
namespace {

// A thread not started by spawn_named also reads "main", since each thread begins with this value.
thread_local std::string t_thread_name = "main";
// Atomic because the hook can be replaced while named threads are running and reading it.
std::atomic<ThreadFaultHook> g_fault_hook{nullptr};

// Carries the name and body through the single void pointer that pthread_create passes on.
struct Start {
    std::string name;
    std::function<void()> body;
};

// The system keeps at most 15 bytes; cut on a character boundary.
std::string system_name(const std::string& name) {
    // When byte 15 continues a character, the loop below steps back to that character's start: 14
    // ASCII letters followed by a two-byte letter are cut to 14 bytes.
    std::size_t n = name.size() < 15 ? name.size() : 15;
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

std::string fault_text(const std::exception_ptr& fault) {
    // Rethrowing is how the stored exception's type is recovered; one not derived from
    // std::exception has no text to show.
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "exception inconnue";
    }
}

void* thread_entry(void* arg) {
    // Takes ownership first, so the name and body are freed whichever way the body ends.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    t_thread_name = start->name;
    pthread_setname_np(pthread_self(), system_name(start->name).c_str());
    try {
        start->body();
    } catch (...) {
        // The hook is loaded once, so the test and the call use the same pointer. It must not
        // throw: nothing here catches a second exception, which would end the program.
        if (ThreadFaultHook hook = g_fault_hook.load()) {
            hook(start->name, std::current_exception());
        } else {
            log::error("recorder_support::thread", "le thread s'est arrêté sur une erreur",
                       {{"thread", start->name}, {"error", fault_text(std::current_exception())}});
        }
    }
    return nullptr;
}

}  // namespace

std::size_t minimum_stack_size() {
    long system = ::sysconf(_SC_THREAD_STACK_MIN);
    // sysconf gives -1 when it has no answer, and the compile-time constant stands in.
    std::size_t least = system > 0 ? static_cast<std::size_t>(system) : PTHREAD_STACK_MIN;
    return std::max(least, kLeastUsableStackSize);
}

std::size_t stack_size_from_setting(const char* value) {
    if (!value || !*value) return kDefaultStackSize;
    std::size_t size = 0;
    for (const char* p = value; *p; ++p) {
        // Signs, blanks and suffixes are not numbers here: "2M" gives the default, not 2.
        if (*p < '0' || *p > '9') return kDefaultStackSize;
        std::size_t digit = static_cast<std::size_t>(*p - '0');
        // Tested before multiplying, because size_t would wrap silently and could turn a huge
        // setting into a tiny stack.
        if (size > (std::numeric_limits<std::size_t>::max() - digit) / 10) return kDefaultStackSize;
        size = size * 10 + digit;
    }
    // The system refuses a smaller stack, and with it every thread; a stack it accepts but
    // that our threads overflow would end the program too.
    return std::max(size, minimum_stack_size());
}

std::size_t thread_stack_size() {
    // A function-local static is initialised once even when several threads arrive together; later
    // changes to the variable have no effect.
    static const std::size_t size = stack_size_from_setting(std::getenv("MW_MIN_STACK"));
    return size;
}

void set_thread_fault_hook(ThreadFaultHook hook) {
    g_fault_hook.store(hook);
}

const std::string& current_thread_name() {
    return t_thread_name;
}

NamedThread::NamedThread(NamedThread&& o) noexcept
    : handle_(o.handle_), joinable_(o.joinable_), name_(std::move(o.name_)) {
    // Only one object may stay joinable for a handle, or the same thread would be joined twice.
    o.joinable_ = false;
}

NamedThread& NamedThread::operator=(NamedThread&& o) noexcept {
    if (this != &o) {
        // Blocks until the thread held so far ends; overwriting its handle first would leave it
        // impossible to join.
        if (joinable_) join();
        handle_ = o.handle_;
        joinable_ = o.joinable_;
        name_ = std::move(o.name_);
        o.joinable_ = false;
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (joinable_) join();
}

void NamedThread::join() {
    if (!joinable_) return;
    // Cleared before waiting, so a later join, detach or destruction does nothing.
    joinable_ = false;
    pthread_join(handle_, nullptr);
}

void NamedThread::detach() {
    if (!joinable_) return;
    // The destructor no longer waits after this, so the body must not use anything that can be
    // destroyed before it finishes.
    joinable_ = false;
    pthread_detach(handle_);
}

Result<NamedThread, std::string> spawn_named(std::string name, std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, thread_stack_size());
    if (rc != 0) {
        pthread_attr_destroy(&attr);
        return err(std::string(std::strerror(rc)));
    }
    // The name is copied, not moved, because the NamedThread needs it too once the thread has
    // started.
    auto start = std::make_unique<Start>(Start{name, std::move(body)});
    NamedThread t;
    rc = pthread_create(&t.handle_, &attr, thread_entry, start.get());
    pthread_attr_destroy(&attr);
    // `t` is not joinable yet and `start` still owns its data, so returning here joins nothing and
    // frees the body.
    if (rc != 0) return err(std::string(std::strerror(rc)));
    // The new thread may already have run and freed this data, so it must not be read from here
    // on.
    start.release();  // owned by the thread now
    t.joinable_ = true;
    t.name_ = std::move(name);
    return t;
}

}  // namespace recorder_support
