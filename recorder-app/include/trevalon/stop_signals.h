// SIGINT, SIGTERM and SIGHUP as the program's own orderly stop: the signals are blocked in
// every thread and read by one thread of their own, which raises a flag that the modes' loops
// look at. A repeated signal while finishing is only noted; a third one in quick succession
// ends the process at once.
#pragma once

#include <chrono>
#include <functional>

namespace trevalon {

// Within this time of the signal before it, a third (or later) signal ends the process.
inline constexpr std::chrono::seconds kRepeatedSignalWindow{5};

// Blocks the three signals in the calling thread and starts the thread that reads them. Call
// it first in main: threads started before it keep receiving the signals. Later calls do
// nothing.
void install_stop_signals();

// The first stop signal received, 0 while none has come.
int stop_signal();

// Called on the signal thread when the first stop signal arrives (the window's wake-up);
// nullptr withdraws it. It is not called once withdrawn.
void set_stop_wake(std::function<void()> wake);

// The exit status of a run that ended without error: 0, or 128 + the stop signal that ended
// it (130, 143, 129), so that a script sees it was interrupted.
int success_exit_status();

}  // namespace trevalon
