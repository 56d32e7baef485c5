// Reports of fatal faults. A fatal signal writes its stack into a crash file with
// async-signal-safe calls only, sent on the next start; an uncaught exception (through
// std::terminate) is sent at once within the client's shutdown limit, and written to a
// crash file only when that fails. Then the default action ends the process. An exception
// that ends a named thread is sent as a fatal report with the stack of its throw, and the
// program goes on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "recorder_reports/client.h"

namespace recorder_reports {

// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state, then
// "Morwick Companion"; nothing without either.
std::optional<std::filesystem::path> default_state_dir();

// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, std::terminate and the exceptions that end a
// named thread, for the whole process.
// Crash files go to `state_dir` (created when missing).
void install_crash_handler(std::shared_ptr<Client> client, const std::filesystem::path& state_dir);

// Queues the crash files that earlier runs left in `state_dir`; a file is removed once the
// endpoint has taken (or refused for good) its report. A damaged or cut-short file is sent as
// far as it reads; one that holds no report is removed at once, with a warning. Never
// throws. Gives the number of files queued.
std::size_t send_pending_crashes(Client& client, const std::filesystem::path& state_dir);

}  // namespace recorder_reports
