/*
 * Catches the ways a program dies and turns them into reports. install_crash_handler() fills the
 * globals first and registers the hooks afterwards, because a handler may run as soon as it is
 * registered. A fatal signal goes straight to a file; on_terminate() tries the client first and
 * falls back to the file; on_thread_fault() queues its report and returns. g_crashing lets the
 * first of the signal and terminate paths do its work, once per process. In a later run
 * send_pending_crashes() picks up the files left behind.
 */
#include "recorder_reports/crash_handler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

#include "crash_file.h"
#include "recorder_support/env.h"
#include "recorder_support/log.h"
#include "recorder_support/thread.h"
#include "stack_trace.h"
#include "throw_stack.h"

namespace recorder_reports {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr std::string_view kLogTarget = "recorder_reports::crash";
// A fault writes a few kilobytes; a longer file is damaged and read only this far.
constexpr std::size_t kMaxCrashFileBytes = 1 << 20;

// Prepared before any fault: a handler only reads them.
char g_crash_path[4096];
// Room for the longest g_crash_path, 4095 characters, plus .tmp and the closing zero.
char g_crash_temp[4096 + 8];
std::atomic<bool> g_crashing{false};
std::shared_ptr<Client> g_client;

void write_signal_file(int signal, void* fault_address) {
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    // Written under a temporary name and renamed at the end, so that send_pending_crashes() does
    // not meet a half-written file under the final one.
    int fd = ::open(g_crash_temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    {
        // The inner block ends the writer before fsync, since its destructor writes out the last
        // buffered bytes.
        CrashFileWriter out(fd);
        out.text("kind", "signal");
        out.number("time", static_cast<std::int64_t>(::time(nullptr)));
        out.number("signal", signal);
        out.hex("address", reinterpret_cast<std::uintptr_t>(fault_address));
        for (int i = 0; i < n; ++i) out.frame(frames[i]);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(g_crash_temp, g_crash_path);
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
    // Only the first faulting thread writes; the handler is reset to the default already.
    if (!g_crashing.exchange(true) && g_crash_path[0] != 0)
        write_signal_file(signal, info ? info->si_addr : nullptr);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

Exception describe_current_exception() {
    Exception ex;
    std::exception_ptr current = std::current_exception();
    if (!current) {
        ex.type = "std::terminate";
        ex.value = "std::terminate appelé hors de toute exception";
        return ex;
    }
    // Asked of the C++ runtime, because a thrown value need not derive from std::exception: throw
    // 42 gets a type here but no value from the rethrow below.
    if (auto* type = abi::__cxa_current_exception_type()) ex.type = demangle(type->name());
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        ex.value = e.what();
    } catch (...) {
    }
    if (ex.type.empty()) ex.type = "exception";
    return ex;
}

void write_exception_file(const Exception& ex) {
    int fd = ::open(g_crash_temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    {
        CrashFileWriter out(fd);
        out.text("kind", "exception");
        out.number("time", static_cast<std::int64_t>(::time(nullptr)));
        out.text("type", ex.type.c_str());
        out.text("value", ex.value.value_or("").c_str());
        void* frames[kMaxFrames];
        int n = backtrace(frames, kMaxFrames);
        for (int i = 0; i < n; ++i) out.frame(frames[i]);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(g_crash_temp, g_crash_path);
}

[[noreturn]] void on_terminate() {
    if (!g_crashing.exchange(true)) {
        Exception ex = describe_current_exception();
        ex.frames = current_frames(1);
        Event event;
        event.level = "fatal";
        event.logger = "trevalon";
        event.message = "arrêt du programme sur une exception non rattrapée";
        // Copied, not moved: write_exception_file() may still need it.
        event.exceptions.push_back(ex);
        // Shared with the callback, which may still run after flush() has given up waiting.
        auto settled = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<Client> client = g_client;
        // On the sending thread flush() would wait for the very event being handled, so a failure
        // there goes straight to the file.
        if (client && !client->on_sending_thread()) {
            client->capture(std::move(event), [settled](bool ok) { *settled = ok; });
            client->flush(client->options().shutdown_timeout);
        }
        // Still false when there is no client, when the event was refused or not delivered, or
        // when the limit ran out; a later start then sends the file.
        if (!*settled && g_crash_path[0] != 0) write_exception_file(ex);
    }
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

// An exception that ended a named thread: the program goes on, the report is fatal and shows
// where the exception was thrown.
void on_thread_fault(const std::string& thread, std::exception_ptr) {
    // Reads the exception being handled on this thread, not the pointer passed in, so the hook has
    // to be called from inside its catch block.
    Exception ex = describe_current_exception();
    ex.frames = last_throw_frames(abi::__cxa_current_exception_type());
    if (ex.frames.empty()) ex.frames = current_frames(1);
    recorder_support::log::warn("recorder_support::thread", "le thread s'est arrêté sur une erreur",
                                {{"thread", thread}, {"error", ex.value.value_or(ex.type)}});
    Event event;
    event.level = "fatal";
    event.logger = "recorder_support::thread";
    event.message = "le thread s'est arrêté sur une exception non rattrapée";
    event.extra["thread"] = thread;
    event.exceptions.push_back(std::move(ex));
    if (std::shared_ptr<Client> client = g_client) client->capture(std::move(event));
}

std::string read_head(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string content(limit, '\0');
    in.read(content.data(), static_cast<std::streamsize>(limit));
    // A short read is normal: gcount() tells how much arrived, so a 3000-byte file gives 3000
    // bytes and not a megabyte padded with zeros.
    content.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return content;
}

void install_alternate_stack() {
    // Static because the kernel keeps the pointer after this call. With it on_fatal_signal() can
    // still run when the calling thread has used up its own stack.
    static std::vector<char> stack(64 * 1024);
    stack_t ss{};
    ss.ss_sp = stack.data();
    ss.ss_size = stack.size();
    ::sigaltstack(&ss, nullptr);
}

// A crash file is outside input: whatever it holds, it never stops the start-up. A damaged
// one is sent as far as it reads; one without a report is removed at once.
bool queue_crash_file(Client& client, const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const std::string shown = path.filename().string();
    std::optional<CrashFileReading> reading;
    try {
        reading = inspect_crash_file(read_head(path, kMaxCrashFileBytes));
    } catch (const std::exception& e) {
        recorder_support::log::warn(kLogTarget, "fichier de plantage illisible",
                                    {{"file", shown}, {"error", e.what()}});
    }
    std::error_code ignored;
    if (!reading || !reading->event) {
        if (reading)
            recorder_support::log::warn(kLogTarget, "fichier de plantage illisible, supprimé",
                                        {{"file", shown}});
        fs::remove(path, ignored);
        return false;
    }
    if (reading->damaged)
        recorder_support::log::warn(kLogTarget, "fichier de plantage abîmé, envoyé en partie",
                                    {{"file", shown}});
    // The callback holds its own copy of the path, since it can run long after this call. A file
    // whose report was not settled stays for a later start.
    client.capture(std::move(*reading->event), [path](bool settled) {
        std::error_code ignored;
        if (settled) fs::remove(path, ignored);
    });
    return true;
}

}  // namespace

std::optional<std::filesystem::path> default_state_dir() {
    namespace fs = std::filesystem;
    auto state = recorder_support::env_text("XDG_STATE_HOME");
    if (state && fs::path(*state).is_absolute()) return fs::path(*state) / "Morwick Companion";
    auto home = recorder_support::env_text("HOME");
    if (home && !home->empty()) return fs::path(*home) / ".local" / "state" / "Morwick Companion";
    return std::nullopt;
}

void install_crash_handler(std::shared_ptr<Client> client, const std::filesystem::path& state_dir) {
    g_client = std::move(client);
    std::error_code ec;
    std::filesystem::create_directories(state_dir, ec);
    std::string path = (state_dir / ("crash-" + std::to_string(::getpid()) + ".txt")).string();
    // When the directory cannot be made or the path is too long, both names are left unset and no
    // crash file is written; the handlers are still installed.
    if (!ec && path.size() < sizeof g_crash_path) {
        std::snprintf(g_crash_path, sizeof g_crash_path, "%s", path.c_str());
        std::snprintf(g_crash_temp, sizeof g_crash_temp, "%s.tmp", path.c_str());
    }
    // backtrace() loads its unwinder on first use; do it now, not inside a handler.
    void* warm[2];
    (void)backtrace(warm, 2);

    install_alternate_stack();
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_SIGINFO brings the fault address and SA_ONSTACK selects the alternate stack. SA_RESETHAND
    // restores the default action on entry, so a second fault of the same kind inside the handler
    // ends the process. SA_NODEFER leaves the signal unblocked, so raise() acts at once.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
    std::set_terminate(on_terminate);
    keep_throw_stacks();
    recorder_support::set_thread_fault_hook(on_thread_fault);
}

std::size_t send_pending_crashes(Client& client, const std::filesystem::path& state_dir) {
    namespace fs = std::filesystem;
    std::size_t queued = 0;
    std::error_code ec;
    for (fs::directory_iterator it(state_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // crash-812.txt passes; crash-812.txt.tmp has the extension .tmp and is passed over, so
        // unfinished writes are not sent.
        if (name.rfind("crash-", 0) != 0 || path.extension() != ".txt") continue;
        if (path.string() == g_crash_path) continue;
        if (queue_crash_file(client, path)) ++queued;
    }
    return queued;
}

}  // namespace recorder_reports
